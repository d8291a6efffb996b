// SPDX-License-Identifier: BSD-3-Clause
// The edge-preserving filter's sharpness search and the trial render it
// scores.
#include "encode_lossy/filter_sharpness_search.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/colour_encoding.h"
#include "core/image_pack.h"
#include "core/image_ops.h"
#include "encode_lossy/own_colour_coding.h"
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

// What the squared errors of each channel count in a block's error: in
// XYB, X about 12 times and B a fifth as much as Y; in the image's own
// colours, the squares of the channels' error scales against Y's.
struct ChannelErrorWeights {
  double w[3];
};

ChannelErrorWeights ChannelErrorWeightsOf(ColourTransform transform) {
  if (transform == ColourTransform::kXyb) return {{12.339445295782363, 1.0, 0.2}};
  float scales[3];
  OwnColourErrorScales(transform, scales);
  ChannelErrorWeights weights;
  for (size_t c = 0; c < 3; ++c) {
    const double relative = static_cast<double>(scales[c]) / static_cast<double>(scales[1]);
    weights.w[c] = relative * relative;
  }
  return weights;
}

// The error of one block of a frame of width × height, with the rows of the
// reference and the render from `reference_row(c, y)` and
// `rendered_row(c, y)` (frame coordinates), so that a block can be scored
// from whole images or from the bands and strips that hold it with the
// same sums.
template <class ReferenceRow, class RenderedRow>
float BlockFilterErrorOf(const ReferenceRow& reference_row, const RenderedRow& rendered_row,
                         const ImagePlane& weights, const ChannelErrorWeights& channels,
                         uint64_t width, uint64_t height, size_t block_row, size_t block_column) {
  const uint64_t y_end = std::min<uint64_t>(8 * uint64_t{block_row} + 8, height);
  const uint64_t x_end = std::min<uint64_t>(8 * uint64_t{block_column} + 8, width);
  float errors[3] = {0.0f, 0.0f, 0.0f};
  for (uint64_t y = 8 * uint64_t{block_row}; y < y_end; ++y) {
    const float* weight_row = weights.Row<float>(y);
    for (size_t c = 0; c < 3; ++c) {
      const float* in = reference_row(c, y);
      const float* out = rendered_row(c, y);
      for (uint64_t x = 8 * uint64_t{block_column}; x < x_end; ++x) {
        const float m = weight_row[x];
        const float diff = in[x] - out[x];
        errors[c] = fmaf(m * m * diff, diff, errors[c]);
      }
    }
  }
  return static_cast<float>(fma(channels.w[0], static_cast<double>(errors[0]),
                                fma(channels.w[2], static_cast<double>(errors[2]),
                                    channels.w[1] * static_cast<double>(errors[1]))));
}

// The reference rows of the two group rows whose rows a render in group-row
// order may still complete: the one being rendered and the one above it.
class ReferenceStrips {
 public:
  ReferenceStrips(uint64_t width, uint64_t height, uint64_t strip_rows)
      : width_(width), height_(height), strip_rows_(strip_rows) {}

  // Reads the rows of strip `index` in place of strip index − 2, whose
  // memory goes back first.
  Status Load(const ReferenceRowReader& reader, uint64_t index) {
    const uint64_t y0 = index * strip_rows_;
    if (y0 >= height_) return VOG_FAILURE("reference strip %llu past the frame",
                                          static_cast<unsigned long long>(index));
    const uint64_t rows = std::min(strip_rows_, height_ - y0);
    Strip& strip = strips_[index % 2];
    strip.index = UINT64_MAX;
    strip.rows = ThreePlaneImage();
    VOG_ASSIGN_OR_RETURN(strip.rows, reader(y0, rows));
    if (strip.rows.xsize() < width_ || strip.rows.ysize() < rows) {
      return VOG_FAILURE("reference rows of %ux%u for %llux%llu", strip.rows.xsize(),
                         strip.rows.ysize(), static_cast<unsigned long long>(width_),
                         static_cast<unsigned long long>(rows));
    }
    strip.index = index;
    return STATUS_OK;
  }

  // Whether the strip of row y is held.
  bool Holds(uint64_t y) const { return strips_[(y / strip_rows_) % 2].index == y / strip_rows_; }
  // Gives the memory of rows [y0, y1), of one held strip, back: nothing
  // reads them again.
  void Release(uint64_t y0, uint64_t y1) {
    const uint64_t index = y0 / strip_rows_;
    Strip& strip = strips_[index % 2];
    if (strip.index != index) return;
    ReleaseRows(&strip.rows, y0 - index * strip_rows_, y1 - index * strip_rows_);
  }
  // Row y of channel c; its strip must be held.
  const float* Row(size_t c, uint64_t y) const {
    const uint64_t index = y / strip_rows_;
    return strips_[index % 2].rows.Row<float>(c, y - index * strip_rows_);
  }

 private:
  struct Strip {
    uint64_t index = UINT64_MAX;
    ThreePlaneImage rows;
  };
  const uint64_t width_, height_, strip_rows_;
  Strip strips_[2];
};

// Scores the blocks of a render from its rows as the pipeline hands them
// out (in any order, from any thread). Each band of 8 rows is cut into
// segments `segment_width` wide (a group's width): a segment's rows are kept
// until it is complete, its blocks are scored, and its memory goes back;
// once a band's segments are all scored, its reference rows go back too.
// Only the segments still being rendered are held, about a group's worth
// where the whole render would be an image of the frame's size.
class BandedBlockErrors {
 public:
  BandedBlockErrors(const VogMemoryManager* manager, ReferenceStrips* reference,
                    const ImagePlane& weights, const ChannelErrorWeights& channels, uint64_t width,
                    uint64_t height, uint64_t segment_width, ImagePlane* errors)
      : manager_(manager),
        reference_(reference),
        weights_(weights),
        channels_(channels),
        errors_(errors),
        width_(width),
        height_(height),
        segment_width_(segment_width),
        num_bands_((height + 7) / 8),
        num_columns_((width + segment_width - 1) / segment_width) {}

  Status Init() {
    if (errors_->xsize() < (width_ + 7) / 8 || errors_->ysize() < num_bands_) {
      return VOG_FAILURE("error plane smaller than the frame's blocks");
    }
    if (segment_width_ == 0 || segment_width_ % 8 != 0) {
      return VOG_FAILURE("segments of %llu columns", (unsigned long long)segment_width_);
    }
    segments_.reset(new (std::nothrow) Segment[num_bands_ * num_columns_]);
    scored_.reset(new (std::nothrow) std::atomic<uint64_t>[num_bands_]);
    if (segments_ == nullptr || scored_ == nullptr) {
      return VOG_FAILURE("out of memory for the render's bands");
    }
    for (size_t b = 0; b < num_bands_; ++b) scored_[b].store(0);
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

  // Fails when a segment could not be held or the render did not cover
  // every pixel exactly once.
  Status Finish() const {
    if (failed_.load()) return VOG_FAILURE("the render's rows could not be scored");
    for (size_t b = 0; b < num_bands_; ++b) {
      for (size_t column = 0; column < num_columns_; ++column) {
        if (segments_[b * num_columns_ + column].taken.load() != SegmentPixels(b, column)) {
          return VOG_FAILURE("band %zu of the render incomplete", b);
        }
      }
    }
    return STATUS_OK;
  }

 private:
  struct Segment {
    std::atomic<uint64_t> taken{0};
    // 3 channels × 8 rows of the segment's width, allocated at its first
    // run.
    AlignedBuffer rows;
  };

  uint64_t SegmentX0(size_t column) const { return column * segment_width_; }
  uint64_t SegmentWidth(size_t column) const {
    return std::min(segment_width_, width_ - SegmentX0(column));
  }
  uint64_t SegmentPixels(size_t band, size_t column) const {
    return std::min<uint64_t>(8, height_ - 8 * band) * SegmentWidth(column);
  }

  float* SegmentRows(Segment* segment, size_t column) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (segment->rows.empty()) {
      auto rows = AllocateAlignedBuffer(manager_, 3 * 8 * SegmentWidth(column) * sizeof(float), 0);
      if (!rows.ok()) return nullptr;
      segment->rows = std::move(rows).value();
    }
    return segment->rows.As<float>();
  }

  // One run of interleaved X, Y, B floats of row y from column x, cut at the
  // segments' edges.
  void Take(size_t x, size_t y, size_t num_pixels, const float* pixels) {
    if (y >= height_ || x >= width_ || failed_.load(std::memory_order_relaxed)) return;
    size_t n = std::min<size_t>(num_pixels, width_ - x);
    while (n != 0) {
      const size_t column = x / segment_width_;
      const size_t part = std::min<size_t>(n, SegmentX0(column) + SegmentWidth(column) - x);
      TakeInSegment(column, x, y, part, pixels);
      x += part;
      pixels += 3 * part;
      n -= part;
    }
  }

  void TakeInSegment(size_t column, size_t x, size_t y, size_t n, const float* pixels) {
    const size_t b = y / 8;
    Segment* segment = &segments_[b * num_columns_ + column];
    float* rows = SegmentRows(segment, column);
    if (rows == nullptr) {
      failed_.store(true);
      return;
    }
    const uint64_t x0 = SegmentX0(column), w = SegmentWidth(column);
    for (size_t c = 0; c < 3; ++c) {
      float* row = rows + (c * 8 + y % 8) * w + (x - x0);
      for (size_t i = 0; i < n; ++i) row[i] = pixels[3 * i + c];
    }
    // The run that completes the segment scores it; the others' rows are
    // seen through the counter's ordering.
    const uint64_t taken = segment->taken.fetch_add(n, std::memory_order_acq_rel) + n;
    const uint64_t total = SegmentPixels(b, column);
    if (taken > total) failed_.store(true);
    if (taken != total) return;
    // A band lies inside one strip: strips are whole bands tall.
    if (!reference_->Holds(8 * b)) {
      failed_.store(true);
      return;
    }
    const auto reference_row = [&](size_t c, uint64_t row_y) { return reference_->Row(c, row_y); };
    // Rows of the segment, indexed from frame column 0.
    const auto rendered_row = [&](size_t c, uint64_t row_y) {
      return rows + (c * 8 + row_y % 8) * w - x0;
    };
    float* out = errors_->Row<float>(b);
    for (size_t bx = x0 / 8; bx < (x0 + w + 7) / 8; ++bx) {
      out[bx] = BlockFilterErrorOf(reference_row, rendered_row, weights_, channels_, width_,
                                   height_, b, bx);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      segment->rows.Free();
    }
    // The run that scores a band's last segment has seen the others scored.
    if (scored_[b].fetch_add(1, std::memory_order_acq_rel) + 1 == num_columns_) {
      reference_->Release(8 * b, std::min<uint64_t>(8 * b + 8, height_));
    }
  }

  const VogMemoryManager* manager_;
  ReferenceStrips* reference_;
  const ImagePlane& weights_;
  const ChannelErrorWeights channels_;
  ImagePlane* errors_;
  const uint64_t width_, height_, segment_width_;
  const size_t num_bands_, num_columns_;
  std::unique_ptr<Segment[]> segments_;
  // Segments scored per band.
  std::unique_ptr<std::atomic<uint64_t>[]> scored_;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
};

// Called before each group row of a render in group-row order, with its
// index.
using GroupRowHook = std::function<Status(uint64_t group_row)>;

// The decoder pass state and pipeline of a trial render of the encoder's
// frame: into `output`, or through `callbacks` as rows of three floats.
// With `before_group_row` the groups are rendered one group row after
// another, the hook called before each; otherwise all at once.
Status RenderEncodedFrameTo(const FrameHeader& header, EncoderPassState* state,
                            const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                            const ParallelRunnerHandle& pool, ImagePack* output,
                            const ImageOutputCallbacks* callbacks,
                            const GroupRowHook* before_group_row);

}  // namespace

float BlockFilterError(const ThreePlaneImage& reference, const ThreePlaneImage& rendered,
                       const ImagePlane& weights, size_t block_row, size_t block_column,
                       ColourTransform transform) {
  const auto reference_row = [&](size_t c, uint64_t y) { return reference.Row<float>(c, y); };
  const auto rendered_row = [&](size_t c, uint64_t y) { return rendered.Row<float>(c, y); };
  return BlockFilterErrorOf(reference_row, rendered_row, weights, ChannelErrorWeightsOf(transform),
                            reference.xsize(), reference.ysize(), block_row, block_column);
}

Status RenderBlockFilterErrors(const FrameHeader& header, EncoderPassState* state,
                               const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                               const ReferenceRowReader& reference, const ImagePlane& weights,
                               const ParallelRunnerHandle& pool, ImagePlane* errors) {
  const FrameGrid& grid = state->frame_grid;
  const uint64_t width = grid.xsize_upsampled, height = grid.ysize_upsampled;
  if (weights.xsize() < width || weights.ysize() < height ||
      weights.element_size() != sizeof(float)) {
    return VOG_FAILURE("weights of another size than the render");
  }
  // A group renders as this many rows and columns of the frame, a whole
  // number of blocks.
  const uint64_t strip_rows = grid.group_dim * std::max<uint32_t>(header.upsampling, 1);
  ReferenceStrips strips(width, height, strip_rows);
  BandedBlockErrors scorer(state->memory_manager, &strips, weights,
                           ChannelErrorWeightsOf(header.colour_transform), width, height,
                           strip_rows, errors);
  VOG_RETURN_IF_ERROR(scorer.Init());
  const ImageOutputCallbacks callbacks = scorer.Callbacks();
  const GroupRowHook read_strip = [&](uint64_t group_row) {
    return strips.Load(reference, group_row);
  };
  VOG_RETURN_IF_ERROR(
      RenderEncodedFrameTo(header, state, coefficients, pool, nullptr, &callbacks, &read_strip));
  return scorer.Finish();
}

namespace {

Status RenderEncodedFrameTo(const FrameHeader& header, EncoderPassState* state,
                            const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                            const ParallelRunnerHandle& pool, ImagePack* output,
                            const ImageOutputCallbacks* callbacks,
                            const GroupRowHook* before_group_row) {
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
  if (before_group_row == nullptr) {
    VOG_RETURN_IF_ERROR(RenderGroupsFromCoefficients(render_header, coefficients, 0,
                                                     /*add_noise=*/true, pool, &decoder));
  } else {
    for (uint64_t row = 0; row < grid.ysize_groups; ++row) {
      VOG_RETURN_IF_ERROR((*before_group_row)(row));
      VOG_RETURN_IF_ERROR(RenderGroupsFromCoefficients(
          render_header, coefficients, 0, /*add_noise=*/true, pool, &decoder,
          row * grid.xsize_groups, (row + 1) * grid.xsize_groups));
    }
  }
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
  VOG_RETURN_IF_ERROR(
      RenderEncodedFrameTo(header, state, coefficients, pool, &output, nullptr, nullptr));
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
                             const ReferenceRowReader& reference,
                             const ParallelRunnerHandle& pool) {
  const LossyParams& params = state->params;
  ImagePlane& sharpness = state->epf_sharpness;
  if (sharpness.element_size() != 1) return VOG_FAILURE("sharpness plane of wider samples");
  if (!SearchesFilterSharpness(header, params)) return FillBytePlane(kDefaultSharpness, &sharpness);
  const FrameGrid& grid = state->frame_grid;
  const uint64_t bw = grid.xsize_blocks, bh = grid.ysize_blocks;
  if (sharpness.xsize() < bw || sharpness.ysize() < bh) {
    return VOG_FAILURE("sharpness plane smaller than the frame's blocks");
  }
  const ImagePlane& masking = state->pixel_masking;
  if (masking.xsize() < grid.xsize || masking.ysize() < grid.ysize ||
      masking.element_size() != sizeof(float)) {
    return VOG_FAILURE("masking smaller than the frame");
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
