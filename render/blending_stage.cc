// SPDX-License-Identifier: BSD-3-Clause
// Blending of a frame onto the reference slots, row by row, and the
// background of the image parts the frame does not cover.
#include "render/blending_stage.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "render/list_resize.h"
#include "render/output_colour_info.h"
#include "render/stage_factories.h"

namespace vog {
namespace {

// A slot without an image and one whose image has no samples count as the same case: callers then
// use zeros as the background.
bool IsEmpty(const ImagePack* pack) {
  return pack == nullptr || pack->xsize() == 0 || pack->ysize() == 0;
}

// A stored background must cover the image from its origin. Blended rows
// read its colour and extra-channel planes, so those are checked too.
bool BackgroundFits(const ImagePack& pack, size_t width, size_t height, bool colour,
                    size_t extra) {
  if (pack.xsize() < width || pack.ysize() < height) return false;
  // Rows are later read with image coordinates used directly as plane coordinates, so a moved
  // origin would shift every background sample.
  if (pack.origin_x0 != 0 || pack.origin_y0 != 0) return false;
  if (colour) {
    if (!pack.HasColour() || pack.colour().xsize() < width || pack.colour().ysize() < height) {
      return false;
    }
  } else {
    if (extra >= pack.extra_channels().size()) return false;
    const ImagePlane& plane = pack.extra_channels()[extra];
    if (plane.xsize() < width || plane.ysize() < height) return false;
  }
  return true;
}

}  // namespace

// The new frame is the top layer here, so blending and weighted adding map to the "above"
// variants, whose weight is the foreground's alpha.
PatchBlendMode PatchModeFromBlendMode(BlendMode mode) {
  switch (mode) {
    case BlendMode::kReplace: return PATCH_BLEND_REPLACE;
    case BlendMode::kAdd: return PATCH_BLEND_ADD;
    case BlendMode::kBlend: return PATCH_BLEND_BLEND_ABOVE;
    case BlendMode::kAlphaWeightedAdd: return PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE;
    case BlendMode::kMultiply: return PATCH_BLEND_MUL;
  }
  // Reached only by a value outside the named modes; it falls back to replacing.
  return PATCH_BLEND_REPLACE;
}

// A constructor cannot return a status, so the first problem found goes into `readiness_` and ends
// the setup. IsInitialized reports it and ProcessRow returns it before touching any row. The stage
// keeps a reference to `shared` and plain pointers into its slots and the header's metadata, so
// these must outlive it.
BlendingStage::BlendingStage(const FrameHeader& header, const SharedFrameState& shared,
                             bool image_is_own_encoding)
    : RenderStage(0, 0, 0, 0),
      shared_(shared),
      background_(nullptr),
      image_width_(header.metadata != nullptr ? header.metadata->xsize() : 0),
      image_height_(header.metadata != nullptr ? header.metadata->ysize() : 0),
      extra_infos_(header.metadata != nullptr ? &header.metadata->image_metadata.extra_channel_info
                                              : nullptr) {
  origin_.x0 = header.x0;
  origin_.y0 = header.y0;
  if (header.metadata == nullptr || header.blending_info.source >= kNumReferenceSlots) {
    readiness_ = VOG_FAILURE("blending without metadata or with slot %u", header.blending_info.source);
    return;
  }
  const size_t num_extra = header.metadata->image_metadata.num_extra_channels;
  if (header.extra_channel_blending_info.size() < num_extra) {
    readiness_ = VOG_FAILURE("extra-channel blending missing");
    return;
  }
  // The slot numbers must be stored and range-checked before the first ExtraBackground call, which
  // indexes the slots with them unchecked.
  extra_sources_.resize(num_extra);
  for (size_t k = 0; k < num_extra; ++k) {
    extra_sources_[k] = header.extra_channel_blending_info[k].source;
    if (extra_sources_[k] >= kNumReferenceSlots) {
      readiness_ = VOG_FAILURE("extra channel %zu blends onto slot %u", k, extra_sources_[k]);
      return;
    }
  }
  const ReferenceSlot& slot = shared.reference_slots[header.blending_info.source];
  background_ = slot.image.get();
  bool need_zero_row = IsEmpty(background_);
  if (!need_zero_row && slot.saved_before_colour_transform) {
    readiness_ = VOG_FAILURE("blending onto a frame saved before its colour transform");
    return;
  }
  for (size_t k = 0; k < num_extra; ++k) need_zero_row |= IsEmpty(ExtraBackground(k));
  // One row of zeros stands in for every channel whose slot is empty. ProcessRow clips its sample
  // count to the image width, so the row is long enough for any call, and it is only read.
  if (need_zero_row) zero_row_.assign(image_width_ + kRowXOffset, 0.0f);
  if (!IsEmpty(background_) &&
      !BackgroundFits(*background_, image_width_, image_height_, true, 0)) {
    readiness_ = VOG_FAILURE("blending background smaller than the image or moved");
    return;
  }
  for (size_t k = 0; k < num_extra; ++k) {
    const ImagePack* pack = ExtraBackground(k);
    if (!IsEmpty(pack) && !BackgroundFits(*pack, image_width_, image_height_, false, k)) {
      readiness_ = VOG_FAILURE("extra channel %zu background smaller than the image", k);
      return;
    }
  }
  if (header.metadata->image_metadata.xyb_encoded && !image_is_own_encoding) {
    readiness_ = VOG_FAILURE("blending of an XYB image needs its own output encoding");
    return;
  }
  colour_blending_.mode = PatchModeFromBlendMode(header.blending_info.mode);
  colour_blending_.alpha_channel = header.blending_info.alpha_channel;
  colour_blending_.clamp = header.blending_info.clamp;
  extra_blendings_.resize(num_extra);
  for (size_t k = 0; k < num_extra; ++k) {
    const BlendingInfo& info = header.extra_channel_blending_info[k];
    extra_blendings_[k].mode = PatchModeFromBlendMode(info.mode);
    extra_blendings_[k].alpha_channel = info.alpha_channel;
    extra_blendings_[k].clamp = info.clamp;
  }
}

const ImagePack* BlendingStage::ExtraBackground(size_t k) const {
  return shared_.reference_slots[extra_sources_[k]].image.get();
}

void BlendingStage::GetImageDimensions(size_t* full_width, size_t* full_height,
                                       FrameOrigin* origin) const {
  *full_width = image_width_;
  *full_height = image_height_;
  *origin = origin_;
}

// Blends one frame row in place: the input rows are both the foreground and the result. `xpos` and
// `ypos` are frame coordinates; adding the origin gives the image position, and samples outside
// the image stay as they were.
Status BlendingStage::ProcessRow(const StageRows& input, const StageRows& output, size_t xextra,
                                 size_t xsize, size_t xpos, size_t ypos, size_t thread) {
  (void)output;
  (void)xextra;
  (void)thread;
  VOG_RETURN_IF_ERROR(readiness_);
  // Signed 64-bit arithmetic, because the origin may be negative and the sum must not wrap.
  int64_t bx = int64_t{origin_.x0} + static_cast<int64_t>(xpos);
  const int64_t by = int64_t{origin_.y0} + static_cast<int64_t>(ypos);
  const int64_t width = static_cast<int64_t>(image_width_);
  int64_t count = static_cast<int64_t>(xsize);
  if (bx + count <= 0 || origin_.x0 >= width || by < 0 ||
      by >= static_cast<int64_t>(image_height_)) {
    return STATUS_OK;
  }
  int64_t offset = 0;
  // Skips the samples left of the image. With origin -10, `xpos` 0 and 30 samples, `offset`
  // becomes 10, `count` 20 and `bx` 0.
  if (bx < 0) {
    offset = -bx;
    count += bx;
    bx = 0;
  }
  // The maximum covers a run that starts beyond the right edge: width 100, origin 90 and `xpos` 20
  // give `bx` 110 and a difference of -10, which becomes 0.
  if (bx + count > width) count = std::max<int64_t>(width - bx, 0);
  if (count <= 0) return STATUS_OK;
  const size_t num_extra = extra_sources_.size();
  const size_t channels = std::min(input.per_channel() == 0 ? 0 : 3 + num_extra, 3 + num_extra);
  // Row pointers stay on the stack for the usual channel counts; frames with
  // more extra channels take lists whose allocation failure is a status (no
  // exception may leave a runner thread).
  constexpr size_t kStackChannels = 64;
  const float* bg_stack[kStackChannels];
  float* fg_stack[kStackChannels];
  std::vector<const float*> bg_list;
  std::vector<float*> fg_list;
  const float** bg = bg_stack;
  float** fg = fg_stack;
  // 61 extra channels make 64 rows and still fit on the stack; 62 need the lists.
  if (channels > kStackChannels) {
    VOG_RETURN_IF_ERROR(ResizeList(&bg_list, channels));
    VOG_RETURN_IF_ERROR(ResizeList(&fg_list, channels));
    bg = bg_list.data();
    fg = fg_list.data();
  }
  for (size_t c = 0; c < channels; ++c) {
    // The foreground advances by `offset` and the background by `bx`, so index 0 of both pointers
    // is the same image column.
    fg[c] = input.Row(c, border_y()) + kRowXOffset + offset;
    const ImagePack* pack = c < 3 ? background_ : ExtraBackground(c - 3);
    if (IsEmpty(pack)) {
      // No `bx` is added here: all samples are zero, and the row has room for `count` samples only
      // from its start.
      bg[c] = zero_row_.data();
    } else if (c < 3) {
      bg[c] = pack->colour().Row<float>(c, static_cast<size_t>(by)) + bx;
    } else {
      bg[c] = pack->extra_channels()[c - 3].Row<float>(static_cast<size_t>(by)) + bx;
    }
  }
  // Passing `fg` as the output too is allowed because BlendRows reads the inputs a result depends
  // on before overwriting them. Its x0 is 0 since the pointers are already advanced.
  return BlendRows(bg, fg, fg, 0,
                   static_cast<size_t>(count), colour_blending_, extra_blendings_, *extra_infos_);
}

// Fills a run outside the frame with the unblended background, whatever the blend mode. Here
// `xpos` and `ypos` are image coordinates, and the run must end within the image width.
// `readiness_` is not consulted, so call this only on a stage whose IsInitialized succeeded.
void BlendingStage::ProcessPaddingRow(const StageRows& rows, size_t xsize, size_t xpos,
                                      size_t ypos) {
  for (size_t c = 0; c < 3 + extra_sources_.size(); ++c) {
    float* out = rows.Row(c, 0) + kRowXOffset;
    const ImagePack* pack = c < 3 ? background_ : ExtraBackground(c - 3);
    if (IsEmpty(pack)) {
      memset(out, 0, xsize * sizeof(float));
    } else {
      const ImagePlane& plane = c < 3 ? pack->colour().Plane(c) : pack->extra_channels()[c - 3];
      memcpy(out, plane.Row<float>(ypos) + xpos, xsize * sizeof(float));
    }
  }
}

// Only a failed allocation of the stage object is reported here. A header or background the
// constructor refuses still yields a stage, so the caller has to ask IsInitialized.
StageOrStatus CreateBlendingStage(const FrameHeader& header, const SharedFrameState& shared,
                                  const OutputColourInfo& output_colour,
                                  const ColourEncoding& frame_encoding) {
  (void)frame_encoding;
  std::unique_ptr<RenderStage> stage(
      new (std::nothrow) BlendingStage(header, shared, output_colour.output_is_own_encoding));
  if (stage == nullptr) return VOG_FAILURE("blending stage allocation");
  return stage;
}

}  // namespace vog
