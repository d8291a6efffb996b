// SPDX-License-Identifier: BSD-3-Clause
// The frame decoder's part in rebuilding a JPEG file: the JpegData takes the
// frame's size, component layout and quantization tables.
#include <string.h>

#include <algorithm>

#include "frame_decode/frame_decoder.h"
#include "frame_decode/jpeg_block_writer.h"
#include "frame_decode/varblock_reconstruction.h"

namespace vog {
namespace {

// Fits a decoded frame to the JpegData in output_ in three steps that share its component list.
// One step sizes the components and allocates their coefficients uninitialized, so the clearing
// step has to run after it and write zeros wherever no finished group stored blocks. The third
// copies the frame's raw DCT8 tables into the JPEG's own tables, choosing each by the component's
// quant_idx. Frame data is indexed by colour channel and JpegData by component, and this helper
// maps the first to the second.
size_t JpegComponentOf(const FrameHeader& header, size_t num_components, size_t c) {
  return JpegComponentOfChannel(header.colour_transform, num_components, c);
}

}  // namespace

// Shifts are read by channel c while the mapped component receives the result. A failure part way
// leaves the size and any earlier components already set.
Status FrameDecoder::PrepareJpegComponents() {
  JpegData* jpeg = output_->jpeg_data.get();
  if (frame_header_.IsModular()) return VOG_FAILURE("a modular frame cannot rebuild a JPEG file");
  const size_t num_components = jpeg->components.size();
  if (num_components != 1 && num_components != 3) {
    return VOG_FAILURE("JPEG data of %zu components", num_components);
  }
  if (metadata_->image_metadata.xyb_encoded) {
    return VOG_FAILURE("an XYB-encoded image cannot rebuild a JPEG file");
  }
  // Both sizes are checked before they are narrowed to 32 bits, which would otherwise wrap
  // silently.
  if (frame_grid_.xsize > UINT32_MAX || frame_grid_.ysize > UINT32_MAX) {
    return VOG_FAILURE("frame too large for a JPEG file");
  }
  jpeg->width = static_cast<uint32_t>(frame_grid_.xsize);
  jpeg->height = static_cast<uint32_t>(frame_grid_.ysize);
  const ChromaSubsampling& cs = frame_header_.chroma_subsampling;
  for (size_t c = 0; c < num_components; ++c) {
    JpegComponent& component = jpeg->components[JpegComponentOf(frame_header_, num_components, c)];
    const uint64_t width = frame_grid_.xsize_blocks >> cs.HShift(c);
    const uint64_t height = frame_grid_.ysize_blocks >> cs.VShift(c);
    if (width > UINT32_MAX || height > UINT32_MAX) return VOG_FAILURE("JPEG component too large");
    component.width_in_blocks = static_cast<uint32_t>(width);
    component.height_in_blocks = static_cast<uint32_t>(height);
    // JPEG sampling factors grow with resolution while shifts grow with subsampling, hence the
    // difference from the largest shift. With a largest shift of 1, an unshifted channel gets 1 <<
    // 1 = 2 and a channel shifted by 1 gets 1 << 0 = 1.
    component.h_samp_factor = 1u << (cs.max_hshift - cs.HShift(c));
    component.v_samp_factor = 1u << (cs.max_vshift - cs.VShift(c));
    // Every block is stored by the group it lies in (ClearUndecodedJpegGroups
    // zeroes those of groups that never came).
    VOG_RETURN_IF_ERROR(
        component.AllocateCoefficientsForOverwrite(pass_state_->memory_manager()));
  }
  return STATUS_OK;
}

// A group counts as finished only with all its passes decoded; one with fewer passes, or beyond
// the end of decoded_passes_, is zeroed whole.
Status FrameDecoder::ClearUndecodedJpegGroups() {
  JpegData* jpeg = output_->jpeg_data.get();
  const size_t num_components = jpeg->components.size();
  const ChromaSubsampling& cs = frame_header_.chroma_subsampling;
  for (size_t g = 0; g < frame_grid_.num_groups; ++g) {
    // A group stores its blocks when it is drawn, after its last pass.
    if (g < decoded_passes_.size() && decoded_passes_[g] >= frame_header_.passes.num_passes) {
      continue;
    }
    const Rect r = GroupBlockRect(frame_grid_, g);
    for (size_t c = 0; c < num_components; ++c) {
      JpegComponent& component =
          jpeg->components[JpegComponentOf(frame_header_, num_components, c)];
      if (!component.has_coefficients()) continue;
      const size_t hs = cs.HShift(c), vs = cs.VShift(c);
      const uint64_t x0 = std::min<uint64_t>(r.x0 >> hs, component.width_in_blocks);
      // The end rounds up so that a partly covered subsampled block is included, and the clamp
      // keeps it inside the row. With hs = 1, x0 = 32 and xsize = 5, blocks 16 up to (32 + 5 + 1)
      // >> 1 = 19, exclusive, are cleared.
      const uint64_t x1 = std::min<uint64_t>((r.x0 + r.xsize + (1u << hs) - 1) >> hs,
                                             component.width_in_blocks);
      const uint64_t y0 = std::min<uint64_t>(r.y0 >> vs, component.height_in_blocks);
      const uint64_t y1 = std::min<uint64_t>((r.y0 + r.ysize + (1u << vs) - 1) >> vs,
                                             component.height_in_blocks);
      for (uint64_t y = y0; y < y1; ++y) {
        // Blocks lie row by row, 64 coefficients each. Clearing one row segment at a time spares
        // neighbouring groups' blocks in the same row.
        memset(component.coefficients() + (y * component.width_in_blocks + x0) * 64, 0,
               (x1 - x0) * 64 * sizeof(int16_t));
      }
    }
  }
  return STATUS_OK;
}

// The colour transform and subsampling reach the output before any check, so they are set even
// when this fails.
Status FrameDecoder::TakeJpegQuantTables() {
  JpegData* jpeg = output_->jpeg_data.get();
  output_->colour_transform = frame_header_.colour_transform;
  output_->chroma_subsampling = frame_header_.chroma_subsampling;
  const QuantTableEncoding& encoding = pass_state_->shared->dequant.encoding(0);
  if (!IsJpegQuantTableEncoding(encoding)) {
    return VOG_FAILURE("the DCT8 table of a JPEG frame is not a JPEG table");
  }
  if (frame_header_.colour_transform == ColourTransform::kXyb) {
    return VOG_FAILURE("an XYB frame cannot rebuild a JPEG file");
  }
  const size_t num_components = jpeg->components.size();
  // With at most three channels the highest index read below is 2 * 64 + 63 = 191, the last of the
  // 192 values.
  if (num_components > 3 || encoding.raw.values.size() != 192) {
    return VOG_FAILURE("JPEG frame tables do not match its %zu components", num_components);
  }
  std::vector<bool> used(jpeg->quant.size(), false);
  for (size_t c = 0; c < num_components; ++c) {
    // A grey file takes its table from channel 1, the luma channel, although its only component is
    // number 0.
    const size_t source = num_components == 1 ? 1 : c;
    const uint32_t t =
        jpeg->components[JpegComponentOf(frame_header_, num_components, c)].quant_idx;
    if (t >= jpeg->quant.size()) {
      return VOG_FAILURE("JPEG component uses quantization table %u of %zu", t,
                         jpeg->quant.size());
    }
    for (size_t x = 0; x < 8; ++x) {
      for (size_t y = 0; y < 8; ++y) {
        // Transposes from the varblock layout to natural order: raw position 8 (y = 1, x = 0)
        // lands in values[1]. A negative raw value wraps to a huge unsigned one, which the range
        // check at the end rejects.
        jpeg->quant[t].values[x * 8 + y] =
            static_cast<uint32_t>(encoding.raw.values[source * 64 + y * 8 + x]);
      }
    }
    used[t] = true;
  }
  for (size_t i = 0; i < jpeg->quant.size(); ++i) {
    if (used[i]) continue;
    if (i == 0) return VOG_FAILURE("JPEG quantization table 0 is not used");
    // Going upwards lets a run of unused tables repeat the last used one: if only table 0 is used,
    // table 1 copies it and table 2 copies table 1. Table 0 has no predecessor, so it must be
    // used.
    jpeg->quant[i].values = jpeg->quant[i - 1].values;
  }
  // The DQT segment holds each value in 8 or 16 bits: a larger one would be
  // written cut short, giving another file than the one stored.
  for (const JpegQuantTable& table : jpeg->quant) {
    // Filled-in tables are checked too, each against its own precision, so a copied value of 300
    // fails in a table of precision 0.
    const uint32_t largest = table.precision == 0 ? 255 : 65535;
    for (uint32_t value : table.values) {
      if (value < 1 || value > largest) {
        return VOG_FAILURE("JPEG quantization value %u for a table of precision %u", value,
                           table.precision);
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
