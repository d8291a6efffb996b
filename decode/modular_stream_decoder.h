// SPDX-License-Identifier: BSD-3-Clause
// The modular streams of one frame: the global section's tree, codes and
// full-size image, the modular DC and AC groups, the VarDCT side streams, and
// the conversion of decoded integer samples into the float planes the render
// pipeline takes.
#ifndef DECODE_MODULAR_STREAM_DECODER_H_
#define DECODE_MODULAR_STREAM_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/group_plane_pool.h"
#include "decode/ma_tree.h"
#include "decode/modular_decode.h"
#include "decode/modular_image.h"

namespace vog {

class DequantizationTables;
struct QuantTableEncoding;
struct SharedFrameState;

// Where converted samples of one group go: one float plane and the group's
// rectangle in it per pipeline channel (3 colour channels, then one per extra
// channel; any further channels are not written here).
struct GroupFloatOutput {
  ImagePlane* plane = nullptr;
  Rect rect;
};

// Takes a group's finished integer samples in place of their conversion to
// float rows: the direct output of frames whose samples reach the caller
// unchanged.
class GroupIntegerSink {
 public:
  // `image` holds the group's channels with every transform undone, each
  // clipped to the frame; its sample (0, 0) is frame pixel (rect.x0,
  // rect.y0), and `rect` is the group's rectangle in frame pixels.
  virtual Status TakeGroup(const ModularImage& image, const Rect& rect) = 0;

 protected:
  ~GroupIntegerSink() = default;
};

class ModularStreamDecoder {
 public:
  ModularStreamDecoder() = default;
  ModularStreamDecoder(const ModularStreamDecoder&) = delete;
  ModularStreamDecoder& operator=(const ModularStreamDecoder&) = delete;

  Status Init(const VogMemoryManager* manager);
  void Destroy();
  void SetFrameGrid(const FrameGrid& grid) { frame_grid_ = grid; }

  // The global tree and codes, then the global stream into the full image.
  // With `allow_partial`, running out of input leaves what was decoded and
  // is reported as STATUS_INPUT_EXHAUSTED. A full image kept for the
  // groups is cleared on `runner`'s threads (inline without one).
  Status DecodeGlobalInfo(BitReader* reader, const FrameHeader& header, bool allow_partial,
                          const ParallelRunnerHandle* runner = nullptr);

  // Frees the full image's samples when no step needs the whole image.
  void DropFullImage();
  // Frees the group planes kept for the frame's next groups.
  void ReleaseGroupPlanes() { group_planes_.Clear(); }
  // The frame has no group left to start: planes are freed as their groups
  // end, on the threads that ran them.
  void StopKeepingGroupPlanes() { group_planes_.StopKeeping(); }
  // Group planes kept now (for tests).
  size_t KeptGroupPlanes() const { return group_planes_.size(); }

  // One modular DC or AC stream covering `rect` (frame pixels), for the
  // channels whose smaller shift lies in [min_shift, max_shift]. Decoded
  // channels go into the full image while it is kept, else (with their
  // global transforms undone) through `output`, converted to float with
  // `dequant`'s DC steps for XYB frames, or as they are to `integer_sink`
  // when it is given (and `output` is null). `reader` is null when
  // zero-filling.
  // `should_run` (may be null) becomes false when the group had no channel
  // to decode and the frame's pipeline expects samples from this stream.
  // With `allow_partial`, a shortage keeps what was decoded (the rest zero)
  // and is reported as STATUS_INPUT_EXHAUSTED.
  Status DecodeGroup(const FrameHeader& header, const Rect& rect, BitReader* reader,
                     int min_shift, int max_shift, const ModularStreamNumber& stream,
                     bool zero_fill, const DequantizationTables* dequant,
                     const std::vector<GroupFloatOutput>* output, GroupIntegerSink* integer_sink,
                     bool allow_partial, bool* should_run);

  // VarDCT side streams of DC group `dc_group`: the DC (into the state's
  // DC image and DC classes) and the AC metadata (colour tiles, transform
  // types, quantization field, sharpness); the types used are ORed into
  // `used_transforms`.
  Status DecodeVarDctDc(const FrameHeader& header, size_t dc_group, BitReader* reader,
                        SharedFrameState* state);
  Status DecodeAcMetadata(const FrameHeader& header, size_t dc_group, BitReader* reader,
                          SharedFrameState* state, uint32_t* used_transforms);

  // Takes the full image for the end of the frame (moved with `in_place`,
  // else cloned) with its transforms undone. Call only while UsesFullImage.
  ValueOrStatus<ModularImage> TakeFullImage(bool in_place, const ParallelRunnerHandle* runner);

  // Converts the channels of `image` inside `rect` (frame pixels; the image
  // covers the rectangle when it is a group image, the frame when it is the
  // full image) into `output`.
  Status ImageToFloatRows(const FrameHeader& header, const ModularImage& image,
                          const DequantizationTables* dequant,
                          const std::vector<GroupFloatOutput>& output, const Rect& rect) const;

  // Property 1 of stream `number` in this frame.
  uint32_t StreamIndex(const ModularStreamNumber& number) const;
  // The blocks of DC group `dc_group`, clipped to the frame.
  Rect DcGroupBlocks(size_t dc_group) const;

  bool UsesFullImage() const { return use_full_image_; }
  const ModularImage& full_image() const { return full_image_; }
  const FrameGrid& frame_grid() const { return frame_grid_; }
  const ModularGlobalCode GlobalCode() const { return {&tree_, &code_, &context_map_}; }
  const ModularGroupHeader& global_header() const { return global_header_; }

 private:
  // A VarDCT side stream of a DC group, transforms undone, no partial input.
  Status DecodeSideStream(ModularStreamKind kind, size_t dc_group, BitReader* reader,
                          ModularImage* image) const;

  const VogMemoryManager* memory_manager_ = nullptr;
  ModularImage full_image_ = ModularImage::ConstructEmpty(nullptr);
  std::vector<ModularTransform> global_transforms_;
  FrameGrid frame_grid_;
  bool do_colour_ = false;
  bool have_something_ = false;
  bool use_full_image_ = true;
  bool all_same_shift_ = true;
  MaTree tree_;
  EntropyCodeSet code_;
  ContextMap context_map_;
  ModularGroupHeader global_header_;
  // Planes of group images, shared by the group tasks of the frame.
  GroupPlanePool group_planes_;
};

// A raw quantization table of width × height per channel, decoded with the
// frame's global code when `decoder` is given, else as a self-contained
// stream.
Status DecodeQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                        BitReader* reader, QuantTableEncoding* encoding, size_t table_index,
                        const ModularStreamDecoder* decoder);

// Custom floats of `bits` bits with `exponent_bits` exponent bits (sign,
// exponent, mantissa) to single precision; 32-bit patterns are copied.
// STATUS_ERROR for 32 bits without 8 exponent bits and for exponents below
// the single-precision range.
Status IntToFloat(const int32_t* in, float* out, size_t count, uint32_t bits,
                  uint32_t exponent_bits);

}  // namespace vog

#endif  // DECODE_MODULAR_STREAM_DECODER_H_
