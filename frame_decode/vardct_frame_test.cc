// SPDX-License-Identifier: BSD-3-Clause
// VarDCT frames written field by field decode to the pixels that a plain
// reconstruction of their quantized coefficients gives: varblock placement,
// coefficient contexts and orders, passes, dequantization and transforms.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <vog/thread_parallel_runner.h>

#include "core/bit_reader.h"
#include "core/image_pack.h"
#include "decode/dct.h"
#include "decode/transform_type.h"
#include "decode/varblock_transform.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"
#include "testing/diagnostic_capture.h"
#include "testing/reciprocal_estimate.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::Heap;

CodestreamMetadata VarDctMetadata(uint32_t xsize, uint32_t ysize) {
  CodestreamMetadata m;
  EXPECT_TRUE(m.size.Set(xsize, ysize).ok());
  m.image_metadata.xyb_encoded = false;
  return m;
}

FrameHeader VarDctHeader(const CodestreamMetadata* metadata, uint32_t passes) {
  FrameHeader header(metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.colour_transform = ColourTransform::kNone;
  header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
  header.restoration_filter.gab = false;
  header.restoration_filter.epf_iters = 0;
  header.passes.num_passes = passes;
  if (passes > 1) {
    // The first pass codes the coarse values, the last the fine ones.
    for (uint32_t p = 0; p < passes; ++p) header.passes.shift[p] = p + 1 == passes ? 0 : 2 - p;
  }
  return header;
}

struct Decoded {
  explicit Decoded(const CodestreamMetadata& metadata) : output(Heap(), &metadata.image_metadata) {
    EXPECT_TRUE(ConstructDecoderPassState(&state, Heap()).ok());
    state.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
    state.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
  }
  DecoderPassState state;
  ImagePack output;
};

float AdjustedValue(int32_t x, size_t c, const float* biases) {
  if (x == 0) return 0.0f;
  if (x == 1 || x == -1) return x > 0 ? biases[c] : -biases[c];
  return static_cast<float>(x) - biases[3] / static_cast<float>(x);
}

// The frame's colour channels rebuilt from its coefficients, the decoded DC
// and the frame's tables, block-padded.
std::vector<std::vector<float>> Reconstruct(const testing::VarDctTestFrame& frame,
                                            const FrameHeader& header,
                                            const SharedFrameState& shared) {
  const FrameGrid& grid = shared.frame_grid;
  const size_t width = 8 * grid.xsize_blocks;
  std::vector<std::vector<float>> pixels(3, std::vector<float>(width * 8 * grid.ysize_blocks));
  const float* biases = header.metadata->transform_data.opsin_inverse_matrix.quant_biases;
  const float x_multiplier = powf(0.8f, static_cast<float>(header.x_qm_scale) - 2.0f);
  const float b_multiplier = powf(0.8f, static_cast<float>(header.b_qm_scale) - 2.0f);
  const size_t group_blocks = grid.group_dim / 8;
  std::vector<float> coefficients(3 * 65536);
  std::vector<float> scratch(kVarblockScratchFloats);
  for (size_t g = 0; g < grid.num_groups; ++g) {
    const size_t x0 = (g % grid.xsize_groups) * group_blocks;
    const size_t y0 = (g / grid.xsize_groups) * group_blocks;
    size_t offset = 0;
    for (size_t y = y0; y < std::min<size_t>(grid.ysize_blocks, y0 + group_blocks); ++y) {
      for (size_t x = x0; x < std::min<size_t>(grid.xsize_blocks, x0 + group_blocks); ++x) {
        const uint8_t cell = frame.types.Row(y)[x];
        if (!IsFirstBlock(cell)) continue;
        const uint8_t type = CellType(cell);
        const size_t size = CoefficientCount(type);
        const float s = shared.quantizer.inverse_global_scale() /
                        static_cast<float>(frame.quant.Row<int32_t>(y)[x]);
        const float scales[3] = {s * x_multiplier, s, s * b_multiplier};
        for (size_t c = 0; c < 3; ++c) {
          const float* m = shared.dequant.Multipliers(type, c);
          for (size_t k = 0; k < size; ++k) {
            coefficients[c * size + k] =
                AdjustedValue(frame.coefficients[c][g][offset + k], c, biases) * m[k] * scales[c];
          }
        }
        const float x_factor = shared.cmap.XFactor(0), b_factor = shared.cmap.BFactor(0);
        for (size_t k = 0; k < size; ++k) {
          coefficients[k] += x_factor * coefficients[size + k];
          coefficients[2 * size + k] += b_factor * coefficients[size + k];
        }
        for (size_t c = 0; c < 3; ++c) {
          const ImagePlane& dc = shared.dc->Plane(c);
          LowestFrequenciesFromDc(type, dc.Row<float>(y) + x, dc.PixelsPerRow(),
                                  &coefficients[c * size], scratch.data());
          TransformToPixels(type, &coefficients[c * size],
                            StridedBlock{width, &pixels[c][8 * y * width + 8 * x]}, scratch.data());
        }
        offset += size;
      }
    }
  }
  return pixels;
}

// Colour samples that differ between two decodes of one frame.
size_t DifferingSamples(const ImagePack& a, const ImagePack& b) {
  size_t differing = 0;
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& pa = a.colour().Plane(c);
    const ImagePlane& pb = b.colour().Plane(c);
    if (pa.xsize() != pb.xsize() || pa.ysize() != pb.ysize()) return SIZE_MAX;
    for (size_t y = 0; y < pa.ysize(); ++y) {
      for (size_t x = 0; x < pa.xsize(); ++x) {
        differing += pa.Row<float>(y)[x] != pb.Row<float>(y)[x];
      }
    }
  }
  return differing;
}

struct Shape {
  uint32_t xsize;
  uint32_t ysize;
  uint32_t passes;
  uint8_t max_type;
  uint32_t seed;
};

void ExpectReconstruction(const Shape& shape, const ImagePack& output,
                          const testing::VarDctTestFrame& frame, const FrameHeader& header,
                          const SharedFrameState& shared) {
  const std::vector<std::vector<float>> expected = Reconstruct(frame, header, shared);
  const size_t width = 8 * shared.frame_grid.xsize_blocks;
  // The decoder's dequantization uses the processor's reciprocal estimate:
  // 1e-3 covers x86's (and exact division), a coarser one (Arm's 8 bits)
  // widens it in proportion.
  const float tolerance =
      1e-3f * static_cast<float>(std::max(1.0, testing::DispatchedReciprocalEstimateError() /
                                                   testing::ReciprocalEstimateError(HWY_AVX2)));
  ASSERT_EQ(output.colour().xsize(), shape.xsize);
  ASSERT_EQ(output.colour().ysize(), shape.ysize);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < shape.ysize; ++y) {
      const float* row = output.colour().Plane(c).Row<float>(y);
      for (size_t x = 0; x < shape.xsize; ++x) {
        const float want = expected[c][y * width + x];
        ASSERT_NEAR(row[x], want, tolerance * (1.0f + fabsf(want)))
            << "channel " << c << " at " << x << "," << y;
      }
    }
  }
}

TEST(VarDctFrameTest, FramesDecodeToTheReconstructionOfTheirCoefficients) {
  const Shape shapes[] = {
      {24, 16, 1, DCT16X16, 1},              // one section, a few varblocks
      {72, 70, 1, kNumTransformTypes - 1, 2},  // every type that fits, ragged edges
      {300, 20, 1, DCT32X32, 3},             // two groups, a varblock per group edge
      {40, 36, 2, DCT32X32, 4},              // two passes refining the coefficients
      {2060, 24, 1, DCT32X32, 8},            // two DC groups
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.xsize << "x" << shape.ysize << " passes "
                                      << shape.passes);
    const CodestreamMetadata metadata = VarDctMetadata(shape.xsize, shape.ysize);
    const FrameHeader header = VarDctHeader(&metadata, shape.passes);
    testing::VarDctTestOptions options;
    options.seed = shape.seed;
    options.max_type = shape.max_type;
    testing::VarDctTestFrame frame;
    ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &frame));
    Decoded d(metadata);
    FrameHeader decoded_header(&metadata);
    const Status status = DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(),
                                                frame.bytes.size(), &decoded_header, &d.output,
                                                &metadata, false);
    ASSERT_TRUE(status.ok());
    ExpectReconstruction(shape, d.output, frame, decoded_header, *d.state.shared);

    // The same pixels on four threads and through the full-frame pipeline.
    void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
    ParallelRunnerHandle handle;
    handle.runner = VogThreadParallelRunner;
    handle.runner_opaque = runner;
    for (bool full_frame : {false, true}) {
      Decoded other(metadata);
      ASSERT_TRUE(DecodeFrameFromBuffer(&other.state, &handle, frame.bytes.data(),
                                        frame.bytes.size(), nullptr, &other.output, &metadata,
                                        full_frame)
                      .ok());
      EXPECT_EQ(DifferingSamples(d.output, other.output), 0u) << "full frame " << full_frame;
    }
    VogThreadParallelRunnerDestroy(runner);
  }
}

// Gives `decoder` the DC global section and the DC group of a 300 x 20
// frame, no AC.
void DecodeDcOnly(const CodestreamMetadata& metadata, Decoded* d, FrameDecoder* decoder) {
  const FrameHeader header = VarDctHeader(&metadata, 1);
  testing::VarDctTestFrame frame;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, testing::VarDctTestOptions(), &frame));
  ASSERT_TRUE(decoder->Init(&d->state, &metadata, nullptr, false).ok());
  BitReader header_reader(frame.bytes.data(), frame.header_bytes);
  ASSERT_TRUE(decoder->InitFrame(&header_reader, &d->output, false).ok());
  header_reader.Close().IgnoreError();
  ASSERT_TRUE(decoder->InitFrameOutput().ok());
  std::vector<std::unique_ptr<BitReader>> readers;
  std::vector<SectionInfo> sections;
  size_t position = frame.header_bytes;
  for (size_t i = 0; i < 2; ++i) {
    const TocEntry& entry = decoder->Toc()[i];
    readers.emplace_back(new BitReader(frame.bytes.data() + position, entry.size));
    sections.push_back(SectionInfo{readers.back().get(), entry.id, i});
    position += entry.size;
  }
  std::vector<int32_t> statuses(2, SECTION_SKIPPED);
  ASSERT_TRUE(decoder->ProcessSections(sections.data(), 2, statuses.data()).ok());
  for (std::unique_ptr<BitReader>& reader : readers) ASSERT_TRUE(reader->Close().ok());
  ASSERT_TRUE(decoder->HasDecodedDc());
}

// The default 8x weights are not built in: an image that keeps them cannot
// draw a group from its DC, and says so instead of guessing.
TEST(VarDctFrameTest, FlushWithoutCodedEightTimesWeightsFails) {
  const CodestreamMetadata metadata = VarDctMetadata(300, 20);
  Decoded d(metadata);
  FrameDecoder decoder;
  DecodeDcOnly(metadata, &d, &decoder);
  testing::DiagnosticCapture capture;
  const Status status = decoder.Flush();
  EXPECT_EQ(status.code(), STATUS_ERROR);
  if (kLogFailures) {
    EXPECT_NE(capture.Joined().find("8x upsampling weights"), std::string::npos)
        << capture.Joined();
  }
}

// A flush before any AC group arrived draws every group from its DC: with
// coded 8x weights that are all 1/25, each 8 x 8 block is the mean of the
// 5 x 5 DC samples around it, mirrored at the frame's edges.
TEST(VarDctFrameTest, FlushBeforeTheAcDrawsTheUpsampledDc) {
  CodestreamMetadata metadata = VarDctMetadata(300, 20);
  metadata.transform_data.custom_weights_mask = 4;
  std::fill(std::begin(metadata.transform_data.upsampling8_weights),
            std::end(metadata.transform_data.upsampling8_weights), 1.0f / 25);
  Decoded d(metadata);
  FrameDecoder decoder;
  DecodeDcOnly(metadata, &d, &decoder);
  ASSERT_TRUE(decoder.Flush().ok());

  const SharedFrameState& shared = *d.state.shared;
  const int64_t bw = static_cast<int64_t>(shared.frame_grid.xsize_blocks);
  const int64_t bh = static_cast<int64_t>(shared.frame_grid.ysize_blocks);
  auto mirror = [](int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    return i;
  };
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& dc = shared.dc->Plane(c);
    for (size_t y = 0; y < 20; ++y) {
      const float* row = d.output.colour().Plane(c).Row<float>(y);
      for (size_t x = 0; x < 300; ++x) {
        const int64_t bx = static_cast<int64_t>(x / 8), by = static_cast<int64_t>(y / 8);
        float sum = 0;
        for (int64_t dy = -2; dy <= 2; ++dy) {
          for (int64_t dx = -2; dx <= 2; ++dx) {
            sum += dc.Row<float>(mirror(by + dy, bh))[mirror(bx + dx, bw)];
          }
        }
        ASSERT_NEAR(row[x], sum / 25, 1e-4f * (1 + fabsf(sum)))
            << "channel " << c << " at " << x << "," << y;
      }
    }
  }
}

// Decodes `frame` one section at a time; after the AC global section, when
// `storage` is given, the coefficient storage the decoder chose is replaced
// by it.
void DecodeSectionBySection(const testing::VarDctTestFrame& frame,
                            const CodestreamMetadata& metadata,
                            MemoryManagerPtr<AcCoefficientImage> storage, Decoded* d) {
  FrameDecoder decoder;
  ASSERT_TRUE(decoder.Init(&d->state, &metadata, nullptr, false).ok());
  BitReader header_reader(frame.bytes.data(), frame.header_bytes);
  ASSERT_TRUE(decoder.InitFrame(&header_reader, &d->output, false).ok());
  header_reader.Close().IgnoreError();
  ASSERT_TRUE(decoder.InitFrameOutput().ok());
  const size_t ac_global = d->state.shared->frame_grid.num_dc_groups + 1;
  size_t position = frame.header_bytes;
  for (size_t i = 0; i < decoder.Toc().size(); ++i) {
    const TocEntry& entry = decoder.Toc()[i];
    BitReader reader(frame.bytes.data() + position, entry.size);
    const SectionInfo section{&reader, entry.id, i};
    int32_t status = SECTION_SKIPPED;
    ASSERT_TRUE(decoder.ProcessSections(&section, 1, &status).ok());
    EXPECT_EQ(status, SECTION_DONE) << "section " << i;
    ASSERT_TRUE(reader.Close().ok());
    position += entry.size;
    if (entry.id == ac_global && storage != nullptr) {
      storage->ZeroFill();
      d->state.coefficients = std::move(storage);
    }
  }
  ASSERT_TRUE(decoder.HasEverything());
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
}

// Sections handed over one at a time (each pass of a group in its own
// call, so the coefficients wait in their storage between passes) give the
// pixels of the one-shot decode.
TEST(VarDctFrameTest, SectionsOneAtATimeGiveTheSamePixels) {
  const CodestreamMetadata metadata = VarDctMetadata(300, 36);
  const FrameHeader header = VarDctHeader(&metadata, 2);
  testing::VarDctTestOptions options;
  options.max_type = DCT32X32;
  testing::VarDctTestFrame frame;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &frame));
  Decoded whole(metadata);
  ASSERT_TRUE(DecodeFrameFromBuffer(&whole.state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                    nullptr, &whole.output, &metadata, false)
                  .ok());

  Decoded d(metadata);
  DecodeSectionBySection(frame, metadata, nullptr, &d);
  EXPECT_EQ(DifferingSamples(whole.output, d.output), 0u);
}

// Progressive frames whose coefficients fit keep them in 16 bits between
// passes and decode exactly as with 32-bit storage; coefficients that may
// not fit choose 32 bits.
TEST(VarDctFrameTest, PassesAccumulateAlikeInSixteenAndThirtyTwoBits) {
  struct Case {
    Shape shape;
    int32_t first_pass_range;
    int sample_type;
  };
  const Case cases[] = {
      {{300, 70, 2, kNumTransformTypes - 1, 5}, 4, AcCoefficientImage::kInt16Samples},
      {{72, 40, 3, kNumTransformTypes - 1, 6}, 60, AcCoefficientImage::kInt16Samples},
      // 9000 << 2 needs 17 bits with its sign.
      {{72, 40, 2, DCT16X16, 7}, 9000, AcCoefficientImage::kInt32Samples},
  };
  for (const Case& test : cases) {
    const Shape& shape = test.shape;
    SCOPED_TRACE(::testing::Message() << shape.xsize << "x" << shape.ysize << " passes "
                                      << shape.passes << " range " << test.first_pass_range);
    const CodestreamMetadata metadata = VarDctMetadata(shape.xsize, shape.ysize);
    const FrameHeader header = VarDctHeader(&metadata, shape.passes);
    testing::VarDctTestOptions options;
    options.seed = shape.seed;
    options.max_type = shape.max_type;
    options.first_pass_range = test.first_pass_range;
    testing::VarDctTestFrame frame;
    ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &frame));
    Decoded chosen(metadata);
    FrameHeader decoded_header(&metadata);
    ASSERT_TRUE(DecodeFrameFromBuffer(&chosen.state, nullptr, frame.bytes.data(),
                                      frame.bytes.size(), &decoded_header, &chosen.output,
                                      &metadata, false)
                    .ok());
    ASSERT_NE(chosen.state.coefficients, nullptr);
    EXPECT_EQ(chosen.state.coefficients->SampleType(), test.sample_type);
    ExpectReconstruction(shape, chosen.output, frame, decoded_header, *chosen.state.shared);

    // The same sections into the other storage.
    const size_t groups = chosen.state.shared->frame_grid.num_groups;
    auto other = test.sample_type == AcCoefficientImage::kInt16Samples
                     ? CreateAcCoefficientImage(Heap(), 65536, groups)
                     : CreateAcCoefficientImage16(Heap(), 65536, groups);
    ASSERT_TRUE(other.ok());
    Decoded swapped(metadata);
    DecodeSectionBySection(frame, metadata, std::move(other).value(), &swapped);
    ASSERT_NE(swapped.state.coefficients->SampleType(), test.sample_type);
    const size_t differing = DifferingSamples(chosen.output, swapped.output);
    if (test.sample_type == AcCoefficientImage::kInt16Samples) {
      EXPECT_EQ(differing, 0u);
    } else {
      // 16 bits would have wrapped some of the large sums.
      EXPECT_GT(differing, 0u);
    }
  }
}

// After a progressive frame the coefficient storage holds exactly the
// coded coefficients, every pass summed: with chroma subsampling a
// subsampled channel is read only at the blocks of its own grid (4:2:0
// reads X and B at even block columns and rows only), so its entries of
// the other blocks stay 0; reading them there would leave tokens unread or
// read past the group's streams.
TEST(VarDctFrameTest, StoredCoefficientsAreTheCodedOnes) {
  struct Case {
    const char* what;
    Shape shape;
    uint32_t modes[3];  // chroma mode per channel; Y (channel 1) keeps full size
  };
  const Case cases[] = {
      {"4:4:4", {300, 36, 2, kNumTransformTypes - 1, 9}, {0, 0, 0}},
      {"4:2:0", {300, 36, 2, DCT8, 10}, {0, 1, 0}},
      {"4:2:2", {72, 40, 3, DCT8, 11}, {0, 2, 0}},
      {"4:4:0", {72, 40, 2, DCT8, 12}, {0, 3, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Shape& shape = test.shape;
    const CodestreamMetadata metadata = VarDctMetadata(shape.xsize, shape.ysize);
    FrameHeader header = VarDctHeader(&metadata, shape.passes);
    if (test.modes[1] != 0) {
      header.colour_transform = ColourTransform::kYCbCr;
      for (size_t c = 0; c < 3; ++c) header.chroma_subsampling.channel_mode[c] = test.modes[c];
      header.chroma_subsampling.max_hshift = test.modes[1] == 1 || test.modes[1] == 2;
      header.chroma_subsampling.max_vshift = test.modes[1] == 1 || test.modes[1] == 3;
    }
    testing::VarDctTestOptions options;
    options.seed = shape.seed;
    options.max_type = shape.max_type;
    testing::VarDctTestFrame frame;
    ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &frame));
    Decoded d(metadata);
    FrameHeader decoded_header(&metadata);
    ASSERT_TRUE(DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                      &decoded_header, &d.output, &metadata, false)
                    .ok());
    EXPECT_EQ(HasNoChromaSubsampling(decoded_header.chroma_subsampling), test.modes[1] == 0);
    const AcCoefficientImage& stored = *d.state.coefficients;
    ASSERT_FALSE(stored.IsEmpty());
    const bool narrow = stored.SampleType() == AcCoefficientImage::kInt16Samples;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t g = 0; g < frame.coefficients[c].size(); ++g) {
        const std::vector<int32_t>& want = frame.coefficients[c][g];
        for (size_t i = 0; i < want.size(); ++i) {
          const int32_t got =
              narrow ? static_cast<const int16_t*>(stored.ConstRow(c, g, 0))[i]
                     : static_cast<const int32_t*>(stored.ConstRow(c, g, 0))[i];
          ASSERT_EQ(got, want[i]) << "channel " << c << " group " << g << " at " << i;
        }
      }
    }
  }
}

// Every truncation of a VarDCT frame ends in a status.
TEST(VarDctFrameTest, TruncatedFramesFail) {
  const CodestreamMetadata metadata = VarDctMetadata(300, 20);
  const FrameHeader header = VarDctHeader(&metadata, 1);
  testing::VarDctTestFrame frame;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, testing::VarDctTestOptions(), &frame));
  for (size_t cut = 0; cut < frame.bytes.size(); cut += 1 + cut / 24) {
    Decoded d(metadata);
    EXPECT_FALSE(DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(), cut, nullptr,
                                       &d.output, &metadata, false)
                     .ok())
        << "cut at " << cut;
  }
}

}  // namespace
}  // namespace vog
