// SPDX-License-Identifier: BSD-3-Clause
// Groups decoded from per-pass coefficients in memory give the pixels that
// decoding the written frame gives, bit for bit, on any number of threads.
#include "encode_lossy/trial_render.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>


#include "core/ac_coefficient_image.h"
#include "core/image_pack.h"
#include "decode/transform_type.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/encoder_coefficient_source.h"
#include "frame_decode/frame_decoder.h"
#include "testing/thread_runner.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::Heap;

CodestreamMetadata Metadata(uint32_t xsize, uint32_t ysize) {
  CodestreamMetadata m;
  // EXPECT is used here because ASSERT returns without a value, which a function returning
  // metadata cannot do.
  EXPECT_TRUE(m.size.Set(xsize, ysize).ok());
  // Together with ColourTransform::kNone in Header, this keeps XYB conversion out of the
  // comparison.
  m.image_metadata.xyb_encoded = false;
  return m;
}

struct Layout {
  uint32_t xsize;
  uint32_t ysize;
  uint32_t passes;
  uint8_t max_type;
  bool gab;
  uint32_t epf_iters;
  uint32_t seed;
};

FrameHeader Header(const CodestreamMetadata* metadata, const Layout& layout) {
  FrameHeader header(metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.colour_transform = ColourTransform::kNone;
  // This assignment replaces all flags, so the noise flag is off and the tests can render with
  // `add_noise` false.
  header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
  header.restoration_filter.gab = layout.gab;
  header.restoration_filter.epf_iters = layout.epf_iters;
  header.passes.num_passes = layout.passes;
  // Coarse passes first, the last one unshifted.
  for (uint32_t p = 0; p < layout.passes; ++p) {
    // Three passes get the shifts 2, 1, 0; two get 1, 0; a single pass gets 0.
    header.passes.shift[p] = p + 1 == layout.passes ? 0 : layout.passes - 1 - p;
  }
  return header;
}

// The frame's per-pass values as an encoder keeps them: one 32-bit image
// per pass, a row of 65536 per group.
std::vector<MemoryManagerPtr<AcCoefficientImage>> PassImages(
    const testing::VarDctTestFrame& frame, size_t num_groups) {
  std::vector<MemoryManagerPtr<AcCoefficientImage>> images;
  for (const std::vector<std::vector<int32_t>>& pass : frame.pass_coefficients) {
    // A group covers up to 256 by 256 pixels, and 256 × 256 = 65536 gives one coefficient per
    // pixel in each channel.
    auto made = CreateAcCoefficientImage(Heap(), 65536, num_groups);
    EXPECT_TRUE(made.ok());
    MemoryManagerPtr<AcCoefficientImage> image = std::move(made).value();
    // The copies below may be shorter than a row; whatever they leave uncovered must read as zero
    // coefficients.
    image->ZeroFill();
    for (size_t g = 0; g < num_groups; ++g) {
      for (size_t c = 0; c < 3; ++c) {
        // The frame lists its vectors by group and then channel: group 2, channel 1 is at 3 × 2 +
        // 1 = 7. Each vector must hold at most 65536 values to stay within its row.
        const std::vector<int32_t>& values = pass[3 * g + c];
        memcpy(image->MutableRow(c, g, 0), values.data(), values.size() * sizeof(int32_t));
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Colour samples that differ in value or bits between two images.
size_t DifferingSamples(const ThreePlaneImage& a, const ThreePlaneImage& b) {
  // Images of different sizes cannot be compared row by row; SIZE_MAX makes the caller's check
  // against 0 fail.
  if (a.xsize() != b.xsize() || a.ysize() != b.ysize()) return SIZE_MAX;
  size_t differing = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < a.ysize(); ++y) {
      // A row counts once however many of its samples differ. Comparing bytes also tells 0.0f from
      // -0.0f, which == would not.
      differing += memcmp(a.Row<float>(c, y), b.Row<float>(c, y), a.xsize() * sizeof(float)) != 0;
    }
  }
  return differing;
}

TEST(TrialRenderTest, GroupsFromPassCoefficientsMatchTheDecodedFrameBitForBit) {
  // Widths above 256 start a second column of groups and heights above 256 a second row, so
  // 264x260 has 2 × 2 groups, three of them only a few pixels wide or high.
  const Layout layouts[] = {
      {24, 16, 1, DCT16X16, false, 0, 1},             // one section
      {72, 70, 1, kNumTransformTypes - 1, true, 0, 2},  // every type, ragged edges, smoothing
      {300, 20, 1, DCT32X32, false, 1, 3},             // two groups, one filter iteration
      {40, 36, 2, DCT32X32, false, 0, 4},              // two passes summed with their shifts
      {264, 260, 3, DCT32X32, true, 3, 5},             // four groups, three passes, all filters
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout.xsize << "x" << layout.ysize << " passes "
                                      << layout.passes << " epf " << layout.epf_iters);
    const CodestreamMetadata metadata = Metadata(layout.xsize, layout.ysize);
    const FrameHeader header = Header(&metadata, layout);
    testing::VarDctTestOptions options;
    options.seed = layout.seed;
    options.max_type = layout.max_type;
    testing::VarDctTestFrame frame;
    ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &frame));

    DecoderPassState written;
    ASSERT_TRUE(ConstructDecoderPassState(&written, Heap()).ok());
    // The same encoding on both sides asks for no colour change on output.
    written.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
    written.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
    ImagePack expected(Heap(), &metadata.image_metadata);
    FrameHeader decoded_header(&metadata);
    // This gives both the expected pixels and, in `written`, the side information the trial reads.
    // The trial also uses the header as read back from the bytes, so the two renders cannot differ
    // by their headers.
    ASSERT_TRUE(DecodeFrameFromBuffer(&written, nullptr, frame.bytes.data(), frame.bytes.size(),
                                      &decoded_header, &expected, &metadata, false)
                    .ok());
    // The grid belongs to the shared state of `written`, which therefore has to stay alive through
    // all the trials below.
    const FrameGrid& grid = written.shared->frame_grid;
    const std::vector<MemoryManagerPtr<AcCoefficientImage>> passes =
        PassImages(frame, grid.num_groups);

    for (size_t threads : {0, 1, 4}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      testing::ThreadRunner runner(threads);
      // A second decoder over the first one's side information (as the
      // encoder's trial decodes read the encoder's).
      DecoderPassState trial;
      // Each thread count gets a new decoder and output image, so pixels of an earlier run cannot
      // hide a group that was not rendered.
      ASSERT_TRUE(ConstructDecoderPassState(&trial, Heap()).ok());
      trial.output_colour = written.output_colour;
      trial.shared = written.shared;
      ASSERT_TRUE(InitDecoderPassState(&trial, decoded_header).ok());
      // The mask is set after InitDecoderPassState and before rendering, as in AttachEncoderFrame;
      // here it is derived from the map decoded from the bytes.
      trial.used_transforms.store(UsedTransformMask(trial.shared->transform_types, grid));
      ImagePack rendered(Heap(), &metadata.image_metadata);
      ASSERT_TRUE(trial.BuildRenderPipeline(decoded_header, metadata, &rendered, 0).ok());
      // No extra channels and no noise: the pipeline must have exactly three channels.
      ASSERT_TRUE(
          RenderGroupsFromCoefficients(decoded_header, passes, 0, false, runner.handle, &trial)
              .ok());
      EXPECT_EQ(DifferingSamples(expected.colour(), rendered.colour()), 0u);
    }
  }
}

TEST(TrialRenderTest, RefusesCoefficientsThatDoNotFitTheFrame) {
  // At 40x36 the frame is a single group, so group 0 with one-row images is the valid case and two
  // passes are what the header expects.
  const Layout layout = {40, 36, 2, DCT16X16, false, 0, 6};
  const CodestreamMetadata metadata = Metadata(layout.xsize, layout.ysize);
  const FrameHeader header = Header(&metadata, layout);
  testing::VarDctTestFrame frame;
  testing::VarDctTestOptions options;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &frame));
  DecoderPassState state;
  ASSERT_TRUE(ConstructDecoderPassState(&state, Heap()).ok());
  state.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
  state.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
  ImagePack output(Heap(), &metadata.image_metadata);
  FrameHeader decoded_header(&metadata);
  ASSERT_TRUE(DecodeFrameFromBuffer(&state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                    &decoded_header, &output, &metadata, false)
                  .ok());
  DecoderPassState trial;
  ASSERT_TRUE(ConstructDecoderPassState(&trial, Heap()).ok());
  trial.output_colour = state.output_colour;
  trial.shared = state.shared;
  ASSERT_TRUE(InitDecoderPassState(&trial, decoded_header).ok());
  trial.used_transforms.store(UsedTransformMask(trial.shared->transform_types,
                                                trial.shared->frame_grid));
  ImagePack rendered(Heap(), &metadata.image_metadata);
  ASSERT_TRUE(trial.BuildRenderPipeline(decoded_header, metadata, &rendered, 0).ok());
  // The group decoder is called directly below, so the test does the per-thread preparation that
  // RenderGroupsFromSource would do, in the same order: pipeline, caches, then input buffers.
  ASSERT_TRUE(trial.render_pipeline->PrepareForThreads(1, false).ok());
  auto caches = AllocateGroupDecodeCaches(Heap(), 1);
  ASSERT_TRUE(caches.ok());
  // All attempts share these buffers. Done() is not called on them, so only the status of each
  // decode is tested, not its pixels.
  const PipelineGroupInput input = trial.render_pipeline->GetInputBuffers(0, 0);

  std::vector<MemoryManagerPtr<AcCoefficientImage>> one_pass = PassImages(frame, 1);
  // What remains is a valid image; only the number of passes is wrong.
  one_pass.pop_back();
  std::vector<MemoryManagerPtr<AcCoefficientImage>> narrow;
  for (size_t p = 0; p < 2; ++p) {
    // The count of passes and the row length are right here, which leaves the sample width as the
    // only reason to refuse.
    auto made = CreateAcCoefficientImage16(Heap(), 65536, 1);
    ASSERT_TRUE(made.ok());
    narrow.push_back(std::move(made).value());
  }
  std::vector<MemoryManagerPtr<AcCoefficientImage>> short_rows;
  for (size_t p = 0; p < 2; ++p) {
    // The frame's 5 × 5 blocks of 64 coefficients are 1600 values and would fit in 4096, yet the
    // row must have the full group length.
    auto made = CreateAcCoefficientImage(Heap(), 4096, 1);
    ASSERT_TRUE(made.ok());
    short_rows.push_back(std::move(made).value());
  }
  // One pass for a header of two; 16-bit values; rows shorter than a group.
  for (const auto* passes : {&one_pass, &narrow, &short_rows}) {
    EXPECT_FALSE(DecodeGroupFromEncoderCoefficients(decoded_header, *passes, 0, &trial,
                                                    &caches.value()[0], input)
                     .ok());
  }
  // A group the images have no row for.
  const std::vector<MemoryManagerPtr<AcCoefficientImage>> passes = PassImages(frame, 1);
  // With one row per image, row 0 is the last one, so group 1 must be refused rather than read
  // past the end.
  EXPECT_FALSE(DecodeGroupFromEncoderCoefficients(decoded_header, passes, 1, &trial,
                                                  &caches.value()[0], input)
                   .ok());
  // The same decoder, cache and buffers accept matching images, which shows that the refusals
  // above came from the coefficients and not from the setup.
  EXPECT_TRUE(DecodeGroupFromEncoderCoefficients(decoded_header, passes, 0, &trial,
                                                 &caches.value()[0], input)
                  .ok());
}

}  // namespace
}  // namespace vog
