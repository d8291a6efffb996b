// The edge-preserving filter's sharpness search and the trial render it
// scores.
#include "encode_lossy/filter_sharpness_search.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/colour_encoding.h"
#include "core/image_pack.h"
#include "core/image_ops.h"
#include "encode_lossy/trial_render.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/image_output_target.h"
#include "render/output_colour_decisions.h"

namespace vog {
namespace {

// The value every block gets when no search runs.
constexpr uint8_t kDefaultSharpness = 4;
constexpr size_t kMaxCandidates = 3;
// Sharpness values 0..7.
constexpr size_t kNumSharpness = 8;

struct Candidates {
  uint8_t values[kMaxCandidates];
  size_t count;
  // The position of each sharpness value in `values`; values not tried
  // count as the first, 0.
  size_t index[kNumSharpness];
};

Candidates CandidatesFor(float distance) {
  Candidates candidates = distance > 4.5f ? Candidates{{0, 4, 0}, 2, {}}
                                          : Candidates{{0, 2, 7}, 3, {}};
  for (size_t v = 0; v < kNumSharpness; ++v) candidates.index[v] = 0;
  for (size_t i = 0; i < candidates.count; ++i) candidates.index[candidates.values[i]] = i;
  return candidates;
}


// The error of one block, with the rendered rows from `rendered_row(c, y)`
// (frame coordinates), so that a block can be scored from the whole render
// or from the band of rows that holds it with the same sums.
template <class RenderedRow>
float BlockFilterErrorOf(const ThreePlaneImage& reference, const RenderedRow& rendered_row,
                         const ImagePlane& weights, size_t block_row, size_t block_column) {
  const uint64_t y_end = std::min<uint64_t>(8 * uint64_t{block_row} + 8, reference.ysize());
  const uint64_t x_end = std::min<uint64_t>(8 * uint64_t{block_column} + 8, reference.xsize());
  float errors[3] = {0.0f, 0.0f, 0.0f};
  for (uint64_t y = 8 * uint64_t{block_row}; y < y_end; ++y) {
    const float* weight_row = weights.Row<float>(y);
    for (size_t c = 0; c < 3; ++c) {
      const float* in = reference.Row<float>(c, y);
      const float* out = rendered_row(c, y);
      for (uint64_t x = 8 * uint64_t{block_column}; x < x_end; ++x) {
        const float m = weight_row[x];
        const float diff = in[x] - out[x];
        errors[c] = fmaf(m * m * diff, diff, errors[c]);
      }
    }
  }
  return static_cast<float>(fma(12.339445295782363, static_cast<double>(errors[0]),
                                fma(0.2, static_cast<double>(errors[2]),
                                    static_cast<double>(errors[1]))));
}

// Scores the blocks of a render from its rows as the pipeline hands them
// out (in any order, from any thread): the rows of a band of 8 are kept
// until the band is complete, its blocks are scored, and its memory goes
// back. Only the bands still being rendered are held, a few group rows
// where the whole render would be an image of the frame's size.
class BandedBlockErrors {
 public:
  BandedBlockErrors(const VogMemoryManager* manager, const ThreePlaneImage& reference,
                    const ImagePlane& weights, ImagePlane* errors)
      : manager_(manager),
        reference_(reference),
        weights_(weights),
        errors_(errors),
        width_(reference.xsize()),
        height_(reference.ysize()),
        num_bands_((reference.ysize() + 7) / 8) {}

  Status Init() {
    if (errors_->xsize() < (width_ + 7) / 8 || errors_->ysize() < num_bands_) {
      return VOG_FAILURE("error plane smaller than the frame's blocks");
    }
    bands_.reset(new (std::nothrow) Band[num_bands_]);
    if (bands_ == nullptr) return VOG_FAILURE("out of memory for the render's bands");
    return STATUS_OK;
  }

  ImageOutputCallbacks Callbacks() {
    ImageOutputCallbacks callbacks;
    // The run opaque is this object, for every loop the pipeline prepares.
    callbacks.init = [](void* opaque, size_t, size_t) { return opaque; };
    callbacks.run = [](void* opaque, size_t, size_t x, size_t y, size_t num_pixels,
                       const void* pixels) {
      static_cast<BandedBlockErrors*>(opaque)->Take(x, y, num_pixels,
                                                    static_cast<const float*>(pixels));
    };
    callbacks.init_opaque = this;
    return callbacks;
  }

  // Fails when a band could not be held or the render did not cover every
  // pixel exactly once.
  Status Finish() const {
    if (failed_.load()) return VOG_FAILURE("the render's rows could not be scored");
    for (size_t b = 0; b < num_bands_; ++b) {
      if (bands_[b].taken.load() != BandPixels(b)) {
        return VOG_FAILURE("band %zu of the render incomplete", b);
      }
    }
    return STATUS_OK;
  }

 private:
  struct Band {
    std::atomic<uint64_t> taken{0};
    // 3 channels × 8 rows of the frame's width, allocated at the band's
    // first run.
    AlignedBuffer rows;
  };

  uint64_t BandPixels(size_t band) const {
    return std::min<uint64_t>(8, height_ - 8 * band) * width_;
  }

  float* BandRows(Band* band) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (band->rows.empty()) {
      auto rows = AllocateAlignedBuffer(manager_, 3 * 8 * width_ * sizeof(float), 0);
      if (!rows.ok()) return nullptr;
      band->rows = std::move(rows).value();
    }
    return band->rows.As<float>();
  }

  // One run of interleaved X, Y, B floats of row y from column x.
  void Take(size_t x, size_t y, size_t num_pixels, const float* pixels) {
    if (y >= height_ || x >= width_ || failed_.load(std::memory_order_relaxed)) return;
    const size_t n = std::min<size_t>(num_pixels, width_ - x);
    const size_t b = y / 8;
    Band* band = &bands_[b];
    float* rows = BandRows(band);
    if (rows == nullptr) {
      failed_.store(true);
      return;
    }
    for (size_t c = 0; c < 3; ++c) {
      float* row = rows + (c * 8 + y % 8) * width_ + x;
      for (size_t i = 0; i < n; ++i) row[i] = pixels[3 * i + c];
    }
    // The run that completes the band scores it; the others' rows are seen
    // through the counter's ordering.
    const uint64_t taken = band->taken.fetch_add(n, std::memory_order_acq_rel) + n;
    const uint64_t total = BandPixels(b);
    if (taken > total) failed_.store(true);
    if (taken != total) return;
    const auto rendered_row = [&](size_t c, uint64_t row_y) {
      return rows + (c * 8 + row_y % 8) * width_;
    };
    float* out = errors_->Row<float>(b);
    for (size_t bx = 0; bx < (width_ + 7) / 8; ++bx) {
      out[bx] = BlockFilterErrorOf(reference_, rendered_row, weights_, b, bx);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    band->rows.Free();
  }

  const VogMemoryManager* manager_;
  const ThreePlaneImage& reference_;
  const ImagePlane& weights_;
  ImagePlane* errors_;
  const uint64_t width_, height_;
  const size_t num_bands_;
  std::unique_ptr<Band[]> bands_;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
};

// The decoder pass state and pipeline of a trial render of the encoder's
// frame: into `output`, or through `callbacks` as rows of three floats.
Status RenderEncodedFrameTo(const FrameHeader& header, EncoderPassState* state,
                            const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                            const ParallelRunnerHandle& pool, ImagePack* output,
                            const ImageOutputCallbacks* callbacks);

}  // namespace

float BlockFilterError(const ThreePlaneImage& reference, const ThreePlaneImage& rendered,
                       const ImagePlane& weights, size_t block_row, size_t block_column) {
  const auto rendered_row = [&](size_t c, uint64_t y) { return rendered.Row<float>(c, y); };
  return BlockFilterErrorOf(reference, rendered_row, weights, block_row, block_column);
}

Status RenderBlockFilterErrors(const FrameHeader& header, EncoderPassState* state,
                               const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                               const ThreePlaneImage& reference, const ImagePlane& weights,
                               const ParallelRunnerHandle& pool, ImagePlane* errors) {
  const FrameGrid& grid = state->frame_grid;
  if (reference.xsize() != grid.xsize_upsampled || reference.ysize() != grid.ysize_upsampled ||
      weights.xsize() < reference.xsize() || weights.ysize() < reference.ysize() ||
      weights.element_size() != sizeof(float)) {
    return VOG_FAILURE("reference or weights of another size than the render");
  }
  BandedBlockErrors scorer(state->memory_manager, reference, weights, errors);
  VOG_RETURN_IF_ERROR(scorer.Init());
  const ImageOutputCallbacks callbacks = scorer.Callbacks();
  VOG_RETURN_IF_ERROR(
      RenderEncodedFrameTo(header, state, coefficients, pool, nullptr, &callbacks));
  return scorer.Finish();
}

namespace {

Status RenderEncodedFrameTo(const FrameHeader& header, EncoderPassState* state,
                            const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                            const ParallelRunnerHandle& pool, ImagePack* output,
                            const ImageOutputCallbacks* callbacks) {
  if (state->metadata == nullptr) return VOG_FAILURE("render without image metadata");
  // The pipeline renders the pass state's frame at its own upsampled size:
  // the header must upsample as that frame does.
  const FrameGrid& grid = state->frame_grid;
  const uint64_t up = std::max<uint32_t>(header.upsampling, 1);
  if ((grid.xsize_upsampled + up - 1) / up != grid.xsize ||
      (grid.ysize_upsampled + up - 1) / up != grid.ysize) {
    return VOG_FAILURE("a header of upsampling %u for the pass state's frame", header.upsampling);
  }
  const VogMemoryManager* manager = state->memory_manager;
  // The render stays in XYB, draws the features the pass state holds and
  // has no extra channels.
  CodestreamMetadata metadata = *state->metadata;
  metadata.image_metadata.num_extra_channels = 0;
  metadata.image_metadata.extra_channel_info.clear();
  FrameHeader render_header = header;
  render_header.metadata = &metadata;
  render_header.flags &= ~(kFrameFlagPatches | kFrameFlagSplines);
  if (!state->patches.empty()) render_header.flags |= kFrameFlagPatches;
  if (!state->splines.empty()) render_header.flags |= kFrameFlagSplines;
  render_header.colour_transform = ColourTransform::kNone;
  render_header.extra_channel_upsampling.clear();
  render_header.extra_channel_blending_info.clear();

  DecoderPassState decoder;
  VOG_RETURN_IF_ERROR(ConstructDecoderPassState(&decoder, manager));
  VOG_RETURN_IF_ERROR(SetOutputColourFromMetadata(&decoder.output_colour, metadata));
  // Linear output for an XYB image. An image coded in its own colours keeps
  // its own encoding: another would add a conversion (or need a
  // colour-management module) and take the render out of the coded space.
  if (metadata.image_metadata.xyb_encoded) {
    VOG_RETURN_IF_ERROR(SetRequestedOutputColour(
        &decoder.output_colour,
        LinearColourEncodings(metadata.image_metadata.colour_encoding.IsGrey())));
  }
  decoder.shared = state;
  VOG_RETURN_IF_ERROR(InitDecoderPassState(&decoder, render_header));
  AttachEncoderFrame(state, &decoder);
  if (callbacks != nullptr) {
    // Three floats per pixel as the pipeline's last stage has them, the
    // frame upright.
    decoder.width = grid.xsize_upsampled;
    decoder.height = grid.ysize_upsampled;
    decoder.main_output.callbacks = *callbacks;
    decoder.main_output.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  }
  VOG_RETURN_IF_ERROR(
      decoder.BuildRenderPipeline(render_header, metadata, output, kPipelineRenderNoise));
  VOG_RETURN_IF_ERROR(RenderGroupsFromCoefficients(render_header, coefficients, 0,
                                                   /*add_noise=*/true, pool, &decoder));
  decoder.render_pipeline.reset();
  return STATUS_OK;
}

}  // namespace

ValueOrStatus<ThreePlaneImage> RenderEncodedFrame(
    const FrameHeader& header, EncoderPassState* state,
    const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
    const ParallelRunnerHandle& pool, ThreePlaneImage reuse) {
  if (state->metadata == nullptr) return VOG_FAILURE("render without image metadata");
  ImagePack output(state->memory_manager, &state->metadata->image_metadata);
  // The pipeline's output stage keeps planes of the render's size.
  if (reuse.xsize() != 0 && reuse.ysize() != 0) {
    VOG_RETURN_IF_ERROR(output.SetColourImage(
        std::move(reuse), state->metadata->image_metadata.colour_encoding));
  }
  VOG_RETURN_IF_ERROR(RenderEncodedFrameTo(header, state, coefficients, pool, &output, nullptr));
  if (!output.HasColour()) return VOG_FAILURE("the render wrote no image");
  return std::move(output.colour());
}

bool SearchesFilterSharpness(const FrameHeader& header, const LossyParams& params) {
  // An upsampled frame renders at a size other than the reference's (the
  // working image at the coded size), so there is nothing to score it
  // against: it keeps the default too.
  return params.distance >= 0.5f && params.speed_tier <= 4 &&
         header.restoration_filter.epf_iters != 0 && header.upsampling <= 1;
}

Status ChooseFilterSharpness(const FrameHeader& header, EncoderPassState* state,
                             const ThreePlaneImage& reference, const ParallelRunnerHandle& pool) {
  const LossyParams& params = state->params;
  ImagePlane& sharpness = state->epf_sharpness;
  if (sharpness.element_size() != 1) return VOG_FAILURE("sharpness plane of wider samples");
  if (!SearchesFilterSharpness(header, params)) return FillBytePlane(kDefaultSharpness, &sharpness);
  const FrameGrid& grid = state->frame_grid;
  const uint64_t bw = grid.xsize_blocks, bh = grid.ysize_blocks;
  if (sharpness.xsize() < bw || sharpness.ysize() < bh) {
    return VOG_FAILURE("sharpness plane smaller than the frame's blocks");
  }
  // Every block's pixels inside the reference are scored.
  const uint64_t width = std::min<uint64_t>(reference.xsize(), 8 * bw);
  const uint64_t height = std::min<uint64_t>(reference.ysize(), 8 * bh);
  const ImagePlane& masking = state->pixel_masking;
  if (width < grid.xsize || height < grid.ysize || masking.xsize() < width ||
      masking.ysize() < height || masking.element_size() != sizeof(float)) {
    return VOG_FAILURE("reference or masking smaller than the frame");
  }

  const Candidates candidates = CandidatesFor(params.distance);
  std::vector<ImagePlane> errors(candidates.count);
  for (size_t i = 0; i < candidates.count; ++i) {
    VOG_RETURN_IF_ERROR(FillBytePlane(candidates.values[i], &sharpness));
    VOG_ASSIGN_OR_RETURN(errors[i], CreateFloatPlane(state->memory_manager, bw, bh));
    VOG_RETURN_IF_ERROR(RenderBlockFilterErrors(header, state, state->coefficients, reference,
                                                masking, pool, &errors[i]));
  }

  const float c = std::min(params.distance, 5.0f);
  // Sharpness 0 (no filtering) is preferred slightly, and so are the
  // neighbours' values.
  const float zero_weight = fmaf(-0.007620387f, c, 0.9966394f);
  const float neighbour_weight = static_cast<float>(1.0 + static_cast<double>(-0.00832248f * c));
  uint32_t counts[9][kNumSharpness] = {};
  uint32_t totals[9];
  std::fill_n(totals, 9, 1u);
  auto context_of = [&](uint8_t top, uint8_t left) {
    return candidates.index[top & 7] * 3 + candidates.index[left & 7];
  };

  for (uint64_t by = 0; by < bh; ++by) {
    uint8_t* row = sharpness.Row<uint8_t>(by);
    const uint8_t* above = by == 0 ? nullptr : sharpness.Row<uint8_t>(by - 1);
    for (uint64_t bx = 0; bx < bw; ++bx) {
      const uint8_t top = above == nullptr ? 0 : above[bx];
      const uint8_t left = bx == 0 ? 0 : row[bx - 1];
      size_t best = 0;
      float best_error = 0.0f;
      for (size_t i = 0; i < candidates.count; ++i) {
        float e = errors[i].Row<float>(by)[bx];
        if (candidates.values[i] == 0) e *= zero_weight;
        if (i == 0 || e < best_error) {
          best = i;
          best_error = e;
        }
      }
      const float top_error = errors[candidates.index[top & 7]].Row<float>(by)[bx];
      const float left_error = errors[candidates.index[left & 7]].Row<float>(by)[bx];
      uint8_t chosen;
      if (neighbour_weight * std::min(top_error, left_error) > best_error) {
        chosen = candidates.values[best];
      } else {
        chosen = top_error < left_error ? top : left;
      }
      row[bx] = chosen;
      const size_t context = context_of(top, left);
      ++counts[context][chosen & 7];
      ++totals[context];
    }
  }

  // Again, now scoring each candidate by how often blocks of the same
  // neighbourhood chose it.
  const float zero_bonus = powf(0.97f, c);
  const float k = fmaf(c, 0.10599497f, 0.059588213f);
  for (uint64_t by = 0; by < bh; ++by) {
    uint8_t* row = sharpness.Row<uint8_t>(by);
    const uint8_t* above = by == 0 ? nullptr : sharpness.Row<uint8_t>(by - 1);
    for (uint64_t bx = 0; bx < bw; ++bx) {
      const uint8_t top = above == nullptr ? 0 : above[bx];
      const uint8_t left = bx == 0 ? 0 : row[bx - 1];
      const size_t context = context_of(top, left);
      size_t best = 0;
      float best_score = 0.0f;
      for (size_t i = 0; i < candidates.count; ++i) {
        const uint8_t v = candidates.values[i];
        const float share = k * static_cast<float>(counts[context][v]) /
                            static_cast<float>(totals[context]);
        float score = errors[i].Row<float>(by)[bx] / (log1pf(share) + 1.2475446f);
        if (v == 0) score *= zero_bonus;
        if (i == 0 || score < best_score) {
          best = i;
          best_score = score;
        }
      }
      row[bx] = candidates.values[best];
    }
  }
  return STATUS_OK;
}

}  // namespace vog
