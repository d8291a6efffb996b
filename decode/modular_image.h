// SPDX-License-Identifier: BSD-3-Clause
// The integer image of modular coding: channels of signed 32-bit samples with
// their sizes and subsampling shifts, and the transforms still to be undone.
#ifndef DECODE_MODULAR_IMAGE_H_
#define DECODE_MODULAR_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/fields.h"
#include "core/image_plane.h"
#include "core/status.h"
#include "decode/group_plane_pool.h"

namespace vog {

// One step of the squeeze transform: halves num_c channels from begin_c on.
struct SqueezeStep : public HeaderBundle {
  SqueezeStep() = default;
  SqueezeStep(bool horizontal_step, bool in_place_step, uint32_t begin, uint32_t count)
      : horizontal(horizontal_step), in_place(in_place_step), begin_c(begin), num_c(count) {}
  Status VisitFields(FieldVisitor* visitor) override;

  bool horizontal = false;
  // Residual channels go right after the squeezed run (else at the end).
  bool in_place = false;
  uint32_t begin_c = 0;
  uint32_t num_c = 2;

  // True when the run does not lie inside a list of channel_count channels.
  bool CheckRange(size_t channel_count) const;
};

enum class ModularTransformKind : uint32_t {
  kRct = 0,
  kPalette = 1,
  kSqueeze = 2,
};

// A transform the encoder applied, with the fields of every kind; only those
// of `kind` are meaningful. Member initialisers hold the coded defaults.
struct ModularTransform : public HeaderBundle {
  Status VisitFields(FieldVisitor* visitor) override;

  ModularTransformKind kind = ModularTransformKind::kRct;
  uint32_t begin_c = 0;
  uint32_t rct_type = 6;
  uint32_t num_c = 3;
  uint32_t nb_colors = 256;
  uint32_t nb_deltas = 0;
  uint32_t predictor = 0;
  // Empty means the default steps, filled in when the transform is applied.
  std::vector<SqueezeStep> steps;
  // Not coded: how the encoder builds a palette (colours sorted by
  // brightness and frequency; colours approximated).
  bool ordered_palette = false;
  bool lossy_palette = false;

  static ModularTransform Construct(ModularTransformKind kind) {
    ModularTransform transform;
    transform.kind = kind;
    return transform;
  }
};

struct ModularChannel {
  // 32-bit samples; its size may differ from w × h until the channel is shrunk.
  ImagePlane plane;
  uint64_t w = 0;
  uint64_t h = 0;
  // log2 of the subsampling relative to the image; -1 marks a palette channel.
  int32_t hshift = 0;
  int32_t vshift = 0;

  int32_t* Row(size_t y) { return plane.Row<int32_t>(y); }
  const int32_t* Row(size_t y) const { return plane.Row<int32_t>(y); }
  // Distance between rows in samples.
  size_t stride() const { return plane.PixelsPerRow(); }
  bool SameGeometry(const ModularChannel& other) const {
    return w == other.w && h == other.h && hshift == other.hshift && vshift == other.vshift;
  }
};

// A channel's geometry without samples (no plane), for channel lists whose
// samples live elsewhere or come later.
ModularChannel ModularChannelShape(uint64_t w, uint64_t h, int32_t hshift, int32_t vshift);
// A channel of w × h samples; the samples are not initialised.
ValueOrStatus<ModularChannel> CreateModularChannel(const VogMemoryManager* manager, uint64_t w,
                                                   uint64_t h, int32_t hshift, int32_t vshift);
// Gives the channel a new plane of w × h when the plane's size differs; the
// samples are not kept.
Status ShrinkModularChannel(const VogMemoryManager* manager, ModularChannel* channel);

// A channel of w × h samples for `image`, through its plane pool when it
// has one; the samples are not initialised.
struct ModularImage;
ValueOrStatus<ModularChannel> CreateImageChannel(const ModularImage& image, uint64_t w, uint64_t h,
                                                 int32_t hshift, int32_t vshift);
// Gives a channel's plane back to `image`'s pool (else frees it).
void ReleaseImageChannel(const ModularImage& image, ModularChannel&& channel);

struct ModularImage {
  // Meta channels (palettes) first, then the coded channels.
  std::vector<ModularChannel> channels;
  // In order of application by the encoder; undone from the back.
  std::vector<ModularTransform> transforms;
  uint64_t w = 0;
  uint64_t h = 0;
  int32_t bitdepth = 8;
  size_t nb_meta_channels = 0;
  const VogMemoryManager* memory_manager = nullptr;
  // Where the planes of a group image come from and go back to while its
  // transforms are undone; null: straight from and to `memory_manager`.
  GroupPlanePool* plane_pool = nullptr;

  static ValueOrStatus<ModularImage> Construct(const VogMemoryManager* manager, uint64_t w,
                                               uint64_t h, int32_t bitdepth,
                                               size_t channel_count);
  // No channels, size 0 and bit depth 8.
  static ModularImage ConstructEmpty(const VogMemoryManager* manager);
  // Moves every field, leaving `other` empty.
  static ModularImage Move(ModularImage&& other) { return std::move(other); }
  // Copies every field and the samples. Fails when a channel's plane is not
  // yet shrunk to its w × h.
  ValueOrStatus<ModularImage> Clone() const;
};

}  // namespace vog

#endif  // DECODE_MODULAR_IMAGE_H_
