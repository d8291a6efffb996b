// SPDX-License-Identifier: BSD-3-Clause
// The coefficient source over an encoder's per-pass coefficient images.
#include "frame_decode/encoder_coefficient_source.h"

#include <stdint.h>

#include "frame_decode/varblock_reconstruction.h"

namespace vog {
namespace {

// Samples of one group's row in a pass image: the coefficients of 32 × 32
// blocks, the most a 256 × 256 group holds.
constexpr size_t kGroupRowSamples = 65536;

class EncoderCoefficientSource : public CoefficientSource {
 public:
  EncoderCoefficientSource(const FrameHeader& header,
                           const std::vector<MemoryManagerPtr<AcCoefficientImage>>& passes,
                           size_t row)
      : header_(header), passes_(passes), row_(row) {}

  void StartRow(size_t by) override { by_ = by; }

  Status LoadBlock(size_t bx, size_t by, uint8_t type, size_t size, size_t log2_covered,
                   int32_t* const destinations[3]) override {
    (void)type, (void)log2_covered;
    if (by != by_) return VOG_FAILURE("varblock of row %zu read in row %zu", by, by_);
    // The encoder lays out every varblock's coefficients one after the
    // other, in the order the reconstruction asks for them.
    if (size > kGroupRowSamples - offset_) return VOG_FAILURE("group coefficients overflow");
    for (size_t c = 0; c < 3; ++c) {
      // A subsampled channel has coefficients only at the blocks of its own
      // grid, as a decoder reads them.
      const size_t hs = header_.chroma_subsampling.HShift(c);
      const size_t vs = header_.chroma_subsampling.VShift(c);
      if (((bx >> hs) << hs) != bx || ((by >> vs) << vs) != by) continue;
      int32_t* out = destinations[c];
      for (size_t p = 0; p < passes_.size(); ++p) {
        const int32_t* in =
            static_cast<const int32_t*>(passes_[p]->ConstRow(c, row_, offset_));
        const uint32_t multiplier = 1u << header_.passes.shift[p];
        for (size_t k = 0; k < size; ++k) {
          // Unsigned arithmetic wraps as a decoder's 32-bit accumulation does,
          // without the undefined overflow of signed values.
          out[k] = static_cast<int32_t>(static_cast<uint32_t>(out[k]) +
                                        static_cast<uint32_t>(in[k]) * multiplier);
        }
      }
    }
    offset_ += size;
    return STATUS_OK;
  }

 private:
  const FrameHeader& header_;
  const std::vector<MemoryManagerPtr<AcCoefficientImage>>& passes_;
  size_t row_;
  size_t by_ = 0;
  size_t offset_ = 0;
};

}  // namespace

Status DecodeGroupFromEncoderCoefficients(
    const FrameHeader& header, const std::vector<MemoryManagerPtr<AcCoefficientImage>>& passes,
    size_t group, DecoderPassState* state, GroupDecodeCache* cache,
    const PipelineGroupInput& input) {
  return DecodeGroupFromEncoderCoefficients(header, passes, group, group, state, cache, input);
}

Status DecodeGroupFromEncoderCoefficients(
    const FrameHeader& header, const std::vector<MemoryManagerPtr<AcCoefficientImage>>& passes,
    size_t group, size_t row, DecoderPassState* state, GroupDecodeCache* cache,
    const PipelineGroupInput& input) {
  if (header.IsModular()) return VOG_FAILURE("coefficients for a modular frame");
  const size_t num_passes = header.passes.num_passes;
  if (passes.size() != num_passes || num_passes == 0 || num_passes > Passes::kMaxPasses) {
    return VOG_FAILURE("%zu coefficient images for %zu passes", passes.size(), num_passes);
  }
  for (size_t p = 0; p < num_passes; ++p) {
    const AcCoefficientImage* image = passes[p].get();
    if (image == nullptr || image->SampleType() != AcCoefficientImage::kInt32Samples) {
      return VOG_FAILURE("pass %zu holds no 32-bit coefficients", p);
    }
    if (header.passes.shift[p] > 3) {
      return VOG_FAILURE("shift %u of pass %zu", header.passes.shift[p], p);
    }
    if (image->xsize() < kGroupRowSamples || image->ysize() <= row) {
      return VOG_FAILURE("pass %zu has no coefficients of group %zu", p, group);
    }
  }
  // Coefficients that accumulate in the pass state would be added to what
  // an earlier frame left there.
  if (state->coefficients != nullptr && !state->coefficients->IsEmpty()) {
    return VOG_FAILURE("a pass state that accumulates coefficients");
  }
  VOG_RETURN_IF_ERROR(PrepareGroupDecodeCache(cache, state->memory_manager(), num_passes,
                                              state->used_transforms.load()));
  EncoderCoefficientSource source(header, passes, row);
  return DecodeGroupBlocks(header, &source, cache, state, group, input, GroupDrawMode::kDraw);
}

}  // namespace vog
