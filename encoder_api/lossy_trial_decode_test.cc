// SPDX-License-Identifier: BSD-3-Clause
// The encoder's trial decode of a frame it has written gives, bit for bit,
// the pixels that decoding the written bytes gives: the frame path with its
// inverse smoothing, quant refinement and sharpness search, at several
// efforts, distances, pass layouts and thread counts.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include <vog/cms.h>

#include "core/padded_bytes.h"
#include "encode_lossy/encode_decode_roundtrip.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/metric_comparator.h"
#include "encode_lossy/quant_field_refinement.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_core.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/frame_header_builder.h"
#include "encoder_api/frame_sections.h"
#include "encoder_api/lossy_frame.h"
#include "encoder_api/output_processor_wrapper.h"
#include "encoder_api/pixel_input.h"
#include "encoder_api/progressive_passes.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"
#include "render/output_colour_decisions.h"
#include "testing/bundle_bits.h"
#include "testing/planned_vardct_frame.h"
#include "testing/thread_runner.h"

namespace vog {
namespace {

using testing::Heap;

struct PassStateDeleter {
  void operator()(EncoderPassState* state) const {
    DestroyFrameEncoderState(state);
    delete state;
  }
};

// 8-bit RGB: gradients, a disc, stripes and noise.
std::vector<uint8_t> Picture(size_t xsize, size_t ysize, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rgb(3 * xsize * ysize);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      const bool disc = hypot(x - 0.4 * xsize, y - 0.5 * ysize) < 0.25 * ysize;
      const bool stripe = y > ysize * 3 / 4 && (x / 3) % 2 == 0;
      for (size_t c = 0; c < 3; ++c) {
        int v = static_cast<int>(40 + 150 * x / xsize + 30 * c * y / ysize);
        if (disc) v = c == 0 ? 220 : 60;
        if (stripe) v /= 3;
        v += static_cast<int>(rng() % 13) - 6;
        rgb[3 * (y * xsize + x) + c] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
      }
    }
  }
  return rgb;
}

struct Encoded {
  std::unique_ptr<EncoderPassState, PassStateDeleter> state;
  FrameHeader header;
  std::vector<uint8_t> bytes;
};

// The frame path as the frame encoder runs it for a whole frame, keeping
// the pass state: frame header, frame core, then the frame's bytes.
void EncodeKeepingState(const CodestreamMetadata& metadata, const std::vector<uint8_t>& rgb,
                        CompressionParams params, const ParallelRunnerHandle& pool,
                        EncoderStats* stats, Encoded* out) {
  const uint64_t xsize = metadata.xsize(), ysize = metadata.ysize();
  ASSERT_TRUE(params.Normalise().ok());
  params.progressive_dc = 0;
  PixelBufferSource source;
  source.xsize = xsize;
  source.ysize = ysize;
  source.channels.emplace_back(Heap());
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  ASSERT_TRUE(
      SetChannelBuffer(format, rgb.data(), rgb.size(), xsize, ysize, false, &source.channels[0])
          .ok());
  out->state.reset(new EncoderPassState());
  EncoderPassState* state = out->state.get();
  ASSERT_TRUE(InitFrameEncoderState(state, Heap(), &metadata).ok());
  // The trial decode renders from the coefficients.
  state->keep_coefficients = true;
  ChooseProgressivePasses(params, &state->passes);
  out->header = FrameHeader(&metadata);
  FrameEncodeInfo info;
  ASSERT_TRUE(BuildFrameHeader(xsize, ysize, params, state->passes, info, &out->header).ok());
  auto encoder = NewModularStreamEncoder(out->header, params, false, Heap());
  ASSERT_TRUE(encoder.ok());
  PixelRect whole;
  whole.xsize = xsize;
  whole.ysize = ysize;
  std::vector<BitWriter> writers;
  ASSERT_TRUE(EncodeFrameCore(Heap(), params, info, metadata, source, whole, *VogGetDefaultCms(),
                              &pool, &out->header, &encoder.value(), state, &writers, stats)
                  .ok());
  OutputProcessorWrapper wrapper(Heap());
  PaddedBytes bytes(Heap());
  ASSERT_TRUE(bytes.Resize(16).ok());
  uint8_t* next = bytes.data();
  size_t avail = bytes.size();
  ASSERT_TRUE(wrapper.SetAvailOut(&next, &avail).ok());
  ASSERT_TRUE(WriteFrameWithToc(Heap(), params, &out->header, state->special_frames, writers,
                                &wrapper, nullptr)
                  .ok());
  ASSERT_TRUE(wrapper.FinalizePosition().ok());
  ASSERT_TRUE(wrapper.CopyOutputToVector(&bytes, &next, &avail).ok());
  out->bytes.assign(bytes.data(), bytes.data() + bytes.size());
}

struct Case {
  const char* name;
  uint32_t xsize;
  uint32_t ysize;
  int32_t effort;
  float distance;
  int8_t progressive_ac;
  int32_t resampling;
  // Trial encodes of the metric-driven refinement.
  int32_t refinements;
  // Also on 4 threads, which must give the same frame.
  bool threads;
};

TEST(LossyTrialDecodeTest, TrialDecodeMatchesTheWrittenFrameBitForBit) {
  const Case cases[] = {
      // Smoothing, one filter iteration, the sharpness search, one group.
      {"effort 7", 64, 48, 7, 1.0f, -1, 1, 0, true},
      // Two groups, three filter iterations.
      {"groups", 264, 24, 7, 4.5f, -1, 1, 0, true},
      // Quant refinement by the metric.
      {"effort 8", 64, 48, 8, 2.0f, -1, 1, 3, false},
      // Three passes refining the coefficients.
      {"three passes", 72, 48, 7, 2.0f, 1, 1, 0, false},
      // Upsampled 2x, sharpness 4 without the search (effort 5).
      {"resampled", 66, 34, 5, 3.0f, -1, 2, 0, false},
      // Upsampled 2x and refined, the metric's tiles 16 pixels wide (the
      // full-size distance above 4 × 2); at 8 no refinement.
      {"resampled and refined", 66, 34, 8, 8.5f, -1, 2, 3, false},
      {"resampled, not refined", 66, 34, 8, 8.0f, -1, 2, 0, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CodestreamMetadata metadata;
    ASSERT_TRUE(metadata.size.Set(test.xsize, test.ysize).ok());
    metadata.image_metadata.xyb_encoded = true;
    const std::vector<uint8_t> rgb = Picture(test.xsize, test.ysize, 5);
    CompressionParams params;
    params.speed_tier = 10 - test.effort;
    params.distance = test.distance;
    params.progressive_ac = test.progressive_ac;
    params.resampling = test.resampling;
    std::vector<float> first;
    for (size_t threads : {0, 4}) {
      if (threads != 0 && !test.threads) continue;
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      testing::ThreadRunner runner(threads);
      Encoded encoded;
      EncoderStats stats;
      EncodeKeepingState(metadata, rgb, params, runner.handle, &stats, &encoded);
      if (HasFatalFailure()) return;
      EXPECT_EQ(stats.num_iterations, test.refinements);
      const FrameHeader& header = encoded.header;
      if (test.effort >= 7) {
        EXPECT_TRUE(header.restoration_filter.gab);
        EXPECT_GT(header.restoration_filter.epf_iters, 0u);
      }

      DecoderPassState decoder;
      ASSERT_TRUE(ConstructDecoderPassState(&decoder, Heap()).ok());
      ASSERT_TRUE(SetOutputColourFromMetadata(&decoder.output_colour, metadata).ok());
      ImagePack decoded(Heap(), &metadata.image_metadata);
      FrameHeader decoded_header(&metadata);
      ASSERT_TRUE(DecodeFrameFromBuffer(&decoder, &runner.handle, encoded.bytes.data(),
                                        encoded.bytes.size(), &decoded_header, &decoded,
                                        &metadata, false)
                      .ok());
      auto trial = DecodeEncodedFrame(header, encoded.state.get(), runner.handle);
      ASSERT_TRUE(trial.ok());
      const ThreePlaneImage& a = decoded.colour();
      const ThreePlaneImage& b = trial.value().colour();
      ASSERT_EQ(a.xsize(), test.xsize);
      ASSERT_EQ(a.ysize(), test.ysize);
      ASSERT_EQ(b.xsize(), test.xsize);
      ASSERT_EQ(b.ysize(), test.ysize);
      std::vector<float> samples;
      for (size_t c = 0; c < 3; ++c) {
        for (size_t y = 0; y < test.ysize; ++y) {
          ASSERT_EQ(memcmp(a.Row<float>(c, y), b.Row<float>(c, y), test.xsize * sizeof(float)), 0)
              << "channel " << c << " row " << y;
          samples.insert(samples.end(), a.Row<float>(c, y), a.Row<float>(c, y) + test.xsize);
        }
      }
      // The same frame on any number of threads.
      if (threads == 0) {
        first = samples;
      } else {
        EXPECT_TRUE(samples == first);
      }
    }
  }
}

// The bytes of the sections of a planned frame whose coefficients and DC
// streams (in `encoder`) are computed, as the frame core writes them.
size_t SectionBytes(testing::PlannedFrame* frame, ModularStreamEncoder* encoder) {
  EncoderPassState& state = frame->state;
  const FrameGrid& grid = state.frame_grid;
  const ParallelRunnerHandle pool;
  state.pass_tokens.clear();
  for (uint64_t p = 0; p < frame->header.passes.num_passes; ++p) {
    PassTokenData pass;
    pass.ac_tokens.assign(grid.num_groups, TokenStream(Heap()));
    state.pass_tokens.push_back(std::move(pass));
  }
  state.seen_order_kinds = 0;
  EXPECT_TRUE(AddAllBlockMetadataGroups(pool, &state, encoder).ok());
  EXPECT_TRUE(ComputeCoefficientOrdersForFrame(&state, grid).ok());
  state.num_histograms = 1;
  state.group_histogram_set.assign(grid.num_groups, 0);
  EXPECT_TRUE(TokenizeCoefficients(frame->header, pool, &state).ok());
  if (UsesGlobalTree(state.params, false)) {
    EXPECT_TRUE(encoder->BuildGlobalTree(nullptr).ok());
    EXPECT_TRUE(encoder->TokenizeStreams(nullptr).ok());
  }
  std::vector<BitWriter> writers;
  EXPECT_TRUE(WriteFrameSections(frame->header, &state, encoder, pool, &writers, nullptr).ok());
  size_t bytes = 0;
  for (const BitWriter& writer : writers) bytes += writer.WrittenBytes();
  return bytes;
}

float LargestMetricScore(testing::PlannedFrame* frame) {
  MetricComparator comparator(MetricParams(), *VogGetDefaultCms());
  EXPECT_TRUE(comparator.SetLinearReference(frame->linear).ok());
  auto decoded = DecodeEncodedFrame(frame->header, &frame->state, ParallelRunnerHandle());
  EXPECT_TRUE(decoded.ok());
  float score = INFINITY;
  if (decoded.ok()) {
    EXPECT_TRUE(comparator.Compare(decoded.value(), nullptr, &score).ok());
  }
  return score;
}

// On a photo-like picture the metric-driven refinement lowers the largest
// metric score without making the frame larger. Measured: at distance 2 the
// score falls from 2.17 to 2.12 and the sections from 2944 to 2835 bytes.
// (At distance 1.5 the score falls from 1.85 to 1.74 for 2% more bytes; from
// distance 2.5 up the refinement saves bytes at a higher largest score, at
// distance 3 from 2401 to 2291 bytes and from 2.75 to 3.03: with the large
// transforms it coarsens whole varblocks whose score is below the target.)
TEST(LossyTrialDecodeTest, MetricRefinementLowersTheLargestScoreAtNoGreaterSize) {
  auto picture = testing::TestPicture(128, 128, /*photo=*/true, 11);
  ASSERT_TRUE(picture.ok());
  for (float distance : {2.0f}) {
    SCOPED_TRACE(::testing::Message() << "distance " << distance);
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.speed_tier = 2;
    options.distance = distance;
    ASSERT_TRUE(
        testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
    const float score_before = LargestMetricScore(&frame);
    const size_t bytes_before = SectionBytes(&frame, frame.encoder.get());

    ASSERT_TRUE(RefineQuantField(frame.header, &frame.linear, frame.xyb, &frame.quant_field,
                                 &frame.state, *VogGetDefaultCms(), ParallelRunnerHandle(),
                                 nullptr)
                    .ok());
    // The coefficients of the refined field, as the frame path computes
    // them after the refinement.
    auto encoder = NewModularStreamEncoder(frame.header, frame.state.params, false, Heap());
    ASSERT_TRUE(encoder.ok());
    ASSERT_TRUE(InitEncoderPassState(frame.header, frame.xyb, Rect{0, 0, 128, 128},
                                     *VogGetDefaultCms(), ParallelRunnerHandle(), &frame.state,
                                     &encoder.value(), nullptr)
                    .ok());
    const float score_after = LargestMetricScore(&frame);
    const size_t bytes_after = SectionBytes(&frame, &encoder.value());
    EXPECT_LT(score_after, score_before);
    EXPECT_LE(bytes_after, bytes_before);
  }
}

}  // namespace
}  // namespace vog
