// VarDCT frames written field by field decode to the pixels that a plain
// reconstruction of their quantized coefficients gives: varblock placement,
// coefficient contexts and orders, passes, dequantization and transforms.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include <vog/thread_parallel_runner.h>

#include "core/bit_reader.h"
#include "core/image_pack.h"
#include "decode/dct.h"
#include "decode/transform_type.h"
#include "decode/varblock_transform.h"
#include "render/decoder_pass_state.h"
#include "render/frame_decoder.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::Heap;

// Writes synthetic VarDCT frames, decodes them and compares the pixels with a slow scalar rebuild
// or with another decoding route. A test sets up the metadata first, then a header that points to
// it, then the coded frame and a fresh decoder state. The rebuild takes block types, quantizers
// and coefficients from the written frame, but DC and dequantization tables from the decoder's
// shared state, so it has to run after decoding. Further tests feed sections by hand, to draw from
// DC alone or to split passes across calls, and cut the stream short.
CodestreamMetadata VarDctMetadata(uint32_t xsize, uint32_t ysize) {
  CodestreamMetadata m;
  EXPECT_TRUE(m.size.Set(xsize, ysize).ok());
  m.image_metadata.xyb_encoded = false;
  return m;
}

// Smoothing, both restoration filters and the colour transform are switched off, because the
// rebuild ends at the inverse transform and would differ from a decoder that applied them. The
// header keeps the metadata pointer, so the metadata must outlive it.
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
    header.passes.shift[0] = 2;
    header.passes.shift[1] = 0;
  }
  return header;
}

// Holds the state and output of one decode. The output refers to the caller's image metadata,
// which must therefore outlive this object. Setup is checked with EXPECT because fatal assertions
// cannot be used in a constructor.
struct Decoded {
  explicit Decoded(const CodestreamMetadata& metadata) : output(Heap(), &metadata.image_metadata) {
    EXPECT_TRUE(ConstructDecoderPassState(&state, Heap()).ok());
    // Equal source and output encodings leave no colour conversion to account for in the
    // comparison.
    state.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
    state.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
  }
  DecoderPassState state;
  ImagePack output;
};

// Dequantization bias: ±1 maps to the channel's own bias, larger values move by biases[3] / x,
// which keeps the result odd in x. With biases[3] = 0.15, 3 becomes 2.95 and −3 becomes −2.95.
// Zero returns first, ahead of the division.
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
  // Rows are padded to whole blocks so that edge varblocks can be written in full; a 300-pixel
  // width gives 38 blocks, or 304 samples.
  const size_t width = 8 * grid.xsize_blocks;
  std::vector<std::vector<float>> pixels(3, std::vector<float>(width * 8 * grid.ysize_blocks));
  const float* biases = header.metadata->transform_data.opsin_inverse_matrix.quant_biases;
  // A scale of 2 leaves the channel unchanged, and each step above it multiplies by 0.8, so 3
  // gives 0.8 and 4 gives 0.64.
  const float x_multiplier = powf(0.8f, static_cast<float>(header.x_qm_scale) - 2.0f);
  const float b_multiplier = powf(0.8f, static_cast<float>(header.b_qm_scale) - 2.0f);
  const size_t group_blocks = grid.group_dim / 8;
  // Room for three channels of a 256 × 256 transform. The channels are packed by the current
  // varblock's size, with channel c starting at c × size rather than at a fixed 65536 stride.
  std::vector<float> coefficients(3 * 65536);
  std::vector<float> scratch(kVarblockScratchFloats);
  for (size_t g = 0; g < grid.num_groups; ++g) {
    const size_t x0 = (g % grid.xsize_groups) * group_blocks;
    const size_t y0 = (g / grid.xsize_groups) * group_blocks;
    // Position in the group's coefficient lists, shared by the three channels. It restarts with
    // each group and advances in raster order of the varblocks' first blocks, so this scan order
    // must match the one the frame was written in.
    size_t offset = 0;
    for (size_t y = y0; y < std::min<size_t>(grid.ysize_blocks, y0 + group_blocks); ++y) {
      for (size_t x = x0; x < std::min<size_t>(grid.xsize_blocks, x0 + group_blocks); ++x) {
        const uint8_t cell = frame.types.Row(y)[x];
        // A varblock is handled once, at its first block. A 16 × 16 transform covers four cells
        // but has one run of 256 coefficients, so the other three cells must not advance the
        // offset.
        if (!IsFirstBlock(cell)) continue;
        const uint8_t type = CellType(cell);
        const size_t size = CoefficientCount(type);
        // The step size is inversely proportional to the block's quantizer: doubling it halves the
        // step. The quantizer must not be 0 at a first block.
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
        // Channels 0 and 2 regain their share of channel 1 after dequantization, since the factors
        // apply to scaled values. Both factors are taken at 0 for every varblock, so no variation
        // across the frame is modelled.
        const float x_factor = shared.cmap.XFactor(0), b_factor = shared.cmap.BFactor(0);
        for (size_t k = 0; k < size; ++k) {
          coefficients[k] += x_factor * coefficients[size + k];
          coefficients[2 * size + k] += b_factor * coefficients[size + k];
        }
        for (size_t c = 0; c < 3; ++c) {
          const ImagePlane& dc = shared.dc->Plane(c);
          // The lowest frequencies come from the decoded DC and are set after the channel
          // correlation; set earlier, they would have a multiple of channel 1 added to them.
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

struct Shape {
  uint32_t xsize;
  uint32_t ysize;
  uint32_t passes;
  // Highest transform type the frame may use, inclusive: kNumTransformTypes - 1 admits them all.
  uint8_t max_type;
  uint32_t seed;
};

// Compares the visible area only, as the rebuilt planes extend to whole blocks. A fatal assertion
// here ends this function, not the calling test.
void ExpectReconstruction(const Shape& shape, const ImagePack& output,
                          const testing::VarDctTestFrame& frame, const FrameHeader& header,
                          const SharedFrameState& shared) {
  const std::vector<std::vector<float>> expected = Reconstruct(frame, header, shared);
  const size_t width = 8 * shared.frame_grid.xsize_blocks;
  ASSERT_EQ(output.colour().xsize(), shape.xsize);
  ASSERT_EQ(output.colour().ysize(), shape.ysize);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < shape.ysize; ++y) {
      const float* row = output.colour().Plane(c).Row<float>(y);
      for (size_t x = 0; x < shape.xsize; ++x) {
        const float want = expected[c][y * width + x];
        // The decoder's dequantization may use the processor's reciprocal
        // estimate.
        ASSERT_NEAR(row[x], want, 1e-3f * (1.0f + fabsf(want)))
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
    // The reference decode uses no runner and no full-frame pipeline. The header it reads back
    // goes to the rebuild, so the channel scales used there are the ones decoded from the stream.
    const Status status = DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(),
                                                frame.bytes.size(), &decoded_header, &d.output,
                                                &metadata, false);
    ASSERT_TRUE(status.ok());
    ExpectReconstruction(shape, d.output, frame, decoded_header, *d.state.shared);

    // The same pixels on four threads and through the full-frame pipeline.
    void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
    ParallelRunnerHandle handle;
    // The handle holds a plain pointer to the runner, which must live until both decodes below are
    // finished.
    handle.runner = VogThreadParallelRunner;
    handle.runner_opaque = runner;
    for (bool full_frame : {false, true}) {
      Decoded other(metadata);
      ASSERT_TRUE(DecodeFrameFromBuffer(&other.state, &handle, frame.bytes.data(),
                                        frame.bytes.size(), nullptr, &other.output, &metadata,
                                        full_frame)
                      .ok());
      for (size_t c = 0; c < 3; ++c) {
        for (size_t y = 0; y < shape.ysize; ++y) {
          const float* a = d.output.colour().Plane(c).Row<float>(y);
          const float* b = other.output.colour().Plane(c).Row<float>(y);
          for (size_t x = 0; x < shape.xsize; ++x) {
            // Equality is exact because thread count and pipeline choice must not change the
            // arithmetic, unlike the comparison with the scalar rebuild.
            ASSERT_EQ(a[x], b[x]) << "full frame " << full_frame << " channel " << c;
          }
        }
      }
    }
    VogThreadParallelRunnerDestroy(runner);
  }
}

// A flush before any AC group arrived draws every group from its DC: with
// coded 8x weights that are all 1/25, each 8 x 8 block is the mean of the
// 5 x 5 DC samples around it, mirrored at the frame's edges.
TEST(VarDctFrameTest, FlushBeforeTheAcDrawsTheUpsampledDc) {
  CodestreamMetadata metadata = VarDctMetadata(300, 20);
  // Bit 2 marks the 8× weights as coded. The build has no default ones, so the flush needs these
  // to upsample the DC.
  metadata.transform_data.custom_weights_mask = 4;
  std::fill(std::begin(metadata.transform_data.upsampling8_weights),
            std::end(metadata.transform_data.upsampling8_weights), 1.0f / 25);
  const FrameHeader header = VarDctHeader(&metadata, 1);
  testing::VarDctTestFrame frame;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, testing::VarDctTestOptions(), &frame));
  Decoded d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(decoder.Init(&d.state, &metadata, nullptr, false).ok());
  BitReader header_reader(frame.bytes.data(), frame.header_bytes);
  ASSERT_TRUE(decoder.InitFrame(&header_reader, &d.output, false).ok());
  header_reader.Close().IgnoreError();
  ASSERT_TRUE(decoder.InitFrameOutput().ok());
  // DC global and the DC group only.
  std::vector<std::unique_ptr<BitReader>> readers;
  std::vector<SectionInfo> sections;
  size_t position = frame.header_bytes;
  // Sections lie back to back after the header, so each starts where the sizes before it add up
  // to. The frame is small enough for one DC group, which makes the first two entries all the DC
  // there is.
  for (size_t i = 0; i < 2; ++i) {
    const TocEntry& entry = decoder.Toc()[i];
    readers.emplace_back(new BitReader(frame.bytes.data() + position, entry.size));
    // The section stores a raw reader pointer. Owning the readers through unique_ptr keeps those
    // addresses valid when the vector grows.
    sections.push_back(SectionInfo{readers.back().get(), entry.id, i});
    position += entry.size;
  }
  std::vector<int32_t> statuses(2, SECTION_SKIPPED);
  ASSERT_TRUE(decoder.ProcessSections(sections.data(), 2, statuses.data()).ok());
  for (std::unique_ptr<BitReader>& reader : readers) ASSERT_TRUE(reader->Close().ok());
  ASSERT_TRUE(decoder.HasDecodedDc());
  ASSERT_TRUE(decoder.Flush().ok());

  const SharedFrameState& shared = *d.state.shared;
  const int64_t bw = static_cast<int64_t>(shared.frame_grid.xsize_blocks);
  const int64_t bh = static_cast<int64_t>(shared.frame_grid.ysize_blocks);
  // Reflects an index with the edge sample repeated: for n = 3, −1 gives 0, −2 gives 1 and 3 gives
  // 2. The loop matters when n is smaller than the reach of the kernel: for n = 1, −2 goes to 1
  // and then to 0.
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
        // A mean lies within the range of its samples, so the upsampler's clamp does not alter the
        // expected value beyond rounding.
        ASSERT_NEAR(row[x], sum / 25, 1e-4f * (1 + fabsf(sum)))
            << "channel " << c << " at " << x << "," << y;
      }
    }
  }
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
  FrameDecoder decoder;
  ASSERT_TRUE(decoder.Init(&d.state, &metadata, nullptr, false).ok());
  BitReader header_reader(frame.bytes.data(), frame.header_bytes);
  ASSERT_TRUE(decoder.InitFrame(&header_reader, &d.output, false).ok());
  header_reader.Close().IgnoreError();
  ASSERT_TRUE(decoder.InitFrameOutput().ok());
  size_t position = frame.header_bytes;
  for (size_t i = 0; i < decoder.Toc().size(); ++i) {
    const TocEntry& entry = decoder.Toc()[i];
    // The reader lives for one iteration, so the decoder must have finished with it when the call
    // returns; later passes can build only on what the decoder itself has stored.
    BitReader reader(frame.bytes.data() + position, entry.size);
    const SectionInfo section{&reader, entry.id, i};
    // Starting from skipped means a section the decoder never reported on fails the check below.
    int32_t status = SECTION_SKIPPED;
    ASSERT_TRUE(decoder.ProcessSections(&section, 1, &status).ok());
    EXPECT_EQ(status, SECTION_DONE) << "section " << i;
    ASSERT_TRUE(reader.Close().ok());
    position += entry.size;
  }
  // Finalizing comes last, once all sections are in; the planes are compared after it.
  ASSERT_TRUE(decoder.HasEverything());
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 36; ++y) {
      const float* a = whole.output.colour().Plane(c).Row<float>(y);
      const float* b = d.output.colour().Plane(c).Row<float>(y);
      for (size_t x = 0; x < 300; ++x) ASSERT_EQ(a[x], b[x]) << c << " at " << x << "," << y;
    }
  }
}

// Every truncation of a VarDCT frame ends in a status.
TEST(VarDctFrameTest, TruncatedFramesFail) {
  const CodestreamMetadata metadata = VarDctMetadata(300, 20);
  const FrameHeader header = VarDctHeader(&metadata, 1);
  testing::VarDctTestFrame frame;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, testing::VarDctTestOptions(), &frame));
  // Cuts advance byte by byte up to 24, then by roughly a twenty-fourth of the position: 24 goes
  // to 26, 240 to 251. This samples early bytes densely and keeps the number of decodes low. The
  // full length is excluded, as it would succeed.
  for (size_t cut = 0; cut < frame.bytes.size(); cut += 1 + cut / 24) {
    // Each cut gets fresh state, so nothing left by a failed decode reaches the next one.
    Decoded d(metadata);
    EXPECT_FALSE(DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(), cut, nullptr,
                                       &d.output, &metadata, false)
                     .ok())
        << "cut at " << cut;
  }
}

}  // namespace
}  // namespace vog
