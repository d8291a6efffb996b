// SPDX-License-Identifier: BSD-3-Clause
// The VarDCT coefficient path of a frame from pixels.
#include "encoder_api/lossy_frame.h"

#include <algorithm>
#include <vector>

#include "core/huge_pages.h"
#include "core/image_ops.h"
#include "decode/transform_type.h"
#include "encode_entropy/ac_tokenize.h"
#include "encode_entropy/coefficient_order_writer.h"
#include "encode_lossy/filter_sharpness_search.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/lossy_heuristics.h"

namespace vog {

// The steps run in a fixed order because each builds on `state` as the one before left it: the
// heuristics fill it, the pass state is computed from it and `xyb`, and the sharpness search and
// block metadata come last. The first failure returns at once, so after an error `state` may be
// half filled and `xyb` may already have lost rows.
Status EncodeLossyFrame(const FrameHeader& header, const LinearRowReader* linear,
                        ThreePlaneImage* perceptual, ThreePlaneImage* xyb, const Rect& rect,
                        const ReferenceRowReader& read_reference, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, ModularStreamEncoder* encoder,
                        EncoderPassState* state, EncoderStats* stats) {
  // Only whole 8×8 blocks are accepted: 48×40 passes, 50×40 fails. The origin of `rect` is not
  // checked here.
  if (rect.xsize % 8 != 0 || rect.ysize % 8 != 0) {
    return VOG_FAILURE("frame rectangle of %llux%llu pixels",
                       static_cast<unsigned long long>(rect.xsize),
                       static_cast<unsigned long long>(rect.ysize));
  }
  VOG_RETURN_IF_ERROR(
      RunLossyHeuristics(header, state, encoder, linear, perceptual, xyb, rect, cms, pool, stats));
  // The coefficients hold what the rest of the frame needs of the working
  // image: its rows go back as soon as their coefficients are computed, so
  // that the two are never both whole, and the pixels the sharpness search
  // scores against are read again, a group row at a time, instead of being
  // kept beside the working image all along.
  const WorkingRowsRead release_rows = [xyb](uint64_t y0, uint64_t y1) {
    // The callback changes the same image that InitEncoderPassState receives as a const reference,
    // so rows reported here must not be read again.
    ReleaseRows(xyb, y0, y1);
  };
  VOG_RETURN_IF_ERROR(
      InitEncoderPassState(header, *xyb, rect, cms, pool, state, encoder, stats, release_rows));
  *xyb = ThreePlaneImage();
  // The search takes its pixels from `read_reference`, not from `xyb`, which is why it can run
  // after the image has been emptied.
  VOG_RETURN_IF_ERROR(ChooseFilterSharpness(header, state, read_reference, pool));
  return AddAllBlockMetadataGroups(pool, state, encoder);
}

// Finds the order buckets in use over the whole block grid, makes room for them, then derives each
// pass's orders into its own slice of one shared array. In streaming mode nothing is sized here,
// so the caller must have set `coefficient_order_size` and `coefficient_orders` beforehand.
Status ComputeCoefficientOrdersForFrame(EncoderPassState* state, const FrameGrid& grid) {
  // Tiers outside 0 to 9 are clamped, so -1 counts as 0.
  const int32_t tier = std::min(std::max(state->params.speed_tier, 0), 9);
  const UsedOrderBuckets used = FindUsedOrderKinds(
      tier, state->transform_types, Rect{0, 0, grid.xsize_blocks, grid.ysize_blocks});
  const size_t num_passes = state->coefficients.size();
  state->used_orders.resize(num_passes, 0);
  if (!state->streaming_mode) {
    // Room for the orders of the buckets the frame uses, not for every
    // bucket's (1.5 MiB a pass).
    uint32_t types = 0;
    // Turns the mask of buckets into a mask of transform types: with `used.used` at binary 101,
    // each type whose bucket is 0 or 2 gets its bit.
    for (uint8_t t = 0; t < kNumTransformTypes; ++t) {
      if (((used.used >> kOrderBucket[t]) & 1) != 0) types |= 1u << t;
    }
    state->coefficient_order_size = CoefficientOrderEnd(types);
    state->coefficient_orders.resize(num_passes * state->coefficient_order_size);
  }
  // A size of zero needs its own test, since zero entries would satisfy the second comparison.
  if (state->coefficient_order_size == 0 ||
      state->coefficient_orders.size() < num_passes * state->coefficient_order_size) {
    return VOG_FAILURE("no room for the coefficient orders of %zu passes", num_passes);
  }
  for (size_t p = 0; p < num_passes; ++p) {
    // A fresh copy for each pass, because the call receives a pointer to it and could otherwise
    // carry one pass's changes into the next.
    uint32_t custom = used.custom;
    VOG_RETURN_IF_ERROR(DeriveCoefficientOrders(
        tier, *state->coefficients[p], state->transform_types, grid.group_dim / 8,
        &state->used_orders[p], state->seen_order_kinds, used.used, &custom,
        state->coefficient_orders.data() + p * state->coefficient_order_size));
  }
  // Merged only after the loop, so that every pass is derived against the kinds of earlier calls,
  // not those of this one.
  state->seen_order_kinds |= used.used;
  return STATUS_OK;
}

// Needs the coefficient orders to be in place already. Each task writes only the token lists of
// its own group, so tasks share no output.
Status TokenizeCoefficients(const FrameHeader& header, const ParallelRunnerHandle& pool,
                            EncoderPassState* state, bool release_coefficients) {
  const FrameGrid& grid = state->frame_grid;
  const VogMemoryManager* manager = state->memory_manager;
  const size_t group_blocks = grid.group_dim / 8;
  const size_t num_passes = state->coefficients.size();
  // The tasks index the token lists by pass and group without further checks, so both dimensions
  // must match before any task starts.
  if (state->pass_tokens.size() != num_passes) return VOG_FAILURE("pass tokens of another layout");
  for (PassTokenData& pass : state->pass_tokens) {
    if (pass.ac_tokens.size() != grid.num_groups) return VOG_FAILURE("token lists per group");
  }
  std::vector<ThreePlaneImage> scratch;
  return RunTasksWithInit(
      pool, static_cast<uint32_t>(grid.num_groups),
      [&](size_t threads) -> Status {
        // One set of scratch planes per thread, not per group: a thread reuses its set for each
        // group it handles.
        scratch.clear();
        for (size_t t = 0; t < threads; ++t) {
          VOG_ASSIGN_OR_RETURN(ThreePlaneImage planes,
                               CreateThreePlaneImageOf(manager, group_blocks, group_blocks, 4));
          scratch.push_back(std::move(planes));
        }
        return STATUS_OK;
      },
      [&](uint32_t g, size_t thread) -> Status {
        const Rect blocks = [&] {
          Rect r;
          // With 38×33 blocks, 32 blocks to a group side and 2 groups across, group 3 starts at
          // block (32, 32) and is cut to 6×1.
          r.x0 = (g % grid.xsize_groups) * group_blocks;
          r.y0 = (g / grid.xsize_groups) * group_blocks;
          r.xsize = std::min<uint64_t>(group_blocks, grid.xsize_blocks - r.x0);
          r.ysize = std::min<uint64_t>(group_blocks, grid.ysize_blocks - r.y0);
          return r;
        }();
        for (size_t p = 0; p < num_passes; ++p) {
          const AcCoefficientImage& image = *state->coefficients[p];
          // The rows are cast to `int32_t` below, so samples of another width would be misread.
          if (image.SampleType() != AcCoefficientImage::kInt32Samples) {
            return VOG_FAILURE("pass %zu keeps no 32-bit coefficients", p);
          }
          const int32_t* rows[3];
          for (size_t c = 0; c < 3; ++c) {
            // A group's coefficients for one channel lie in a single row, with the group index as
            // the row number.
            rows[c] = static_cast<const int32_t*>(image.ConstRow(c, g, 0));
          }
          VOG_RETURN_IF_ERROR(MakeCoefficientTokens(
              state->coefficient_orders.data() + p * state->coefficient_order_size, blocks, rows,
              state->transform_types, header.chroma_subsampling, &scratch[thread],
              &state->pass_tokens[p].ac_tokens[g], state->quant_dc, state->raw_quant_field,
              state->block_context_map));
        }
        // Waits until every pass of the group has its tokens. Only this group's rows are released,
        // so tasks still reading other groups keep their samples.
        if (release_coefficients) {
          for (size_t p = 0; p < num_passes; ++p) {
            AcCoefficientImage& image = *state->coefficients[p];
            for (size_t c = 0; c < 3; ++c) {
              ReleasePages(image.MutableRow(c, g, 0), image.PixelsPerRow() * sizeof(int32_t));
            }
          }
        }
        return STATUS_OK;
      });
}

}  // namespace vog
