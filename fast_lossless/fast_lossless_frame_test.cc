// SPDX-License-Identifier: BSD-3-Clause
// Fast lossless frames decoded back by the decoder's own readers.
#include "fast_lossless/fast_lossless_frame.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <stdlib.h>

#include <algorithm>
#include <utility>
#include <thread>

#include "core/bit_reader.h"
#include "fast_lossless/fast_lossless_headers.h"
#include "fast_lossless/fast_lossless_palette.h"
#include "testing/counting_memory_manager.h"
#include "testing/fast_lossless_harness.h"

namespace vog {
namespace {

using testing::FastLosslessContent;
using testing::FastLosslessTestImage;
using testing::FastLosslessTestOutput;
using testing::FastLosslessTestSource;
using testing::MakeFastLosslessImage;

// Runs every task on its own thread, in reverse order of start.
void RunOnThreads(void* /*runner_opaque*/, void* job, FastLosslessTask task, size_t count) {
  std::vector<std::thread> threads;
  for (size_t i = count; i-- > 0;) threads.emplace_back([=] { task(job, i); });
  for (std::thread& t : threads) t.join();
}

enum class Mode {
  kAtOutput,       // groups encoded while writing (streamed when multi-group)
  kAtQueue,        // groups encoded first, then written
  kThreads,        // as kAtOutput on many threads
};

struct Encoded {
  std::vector<uint8_t> bytes;
  bool palette = false;
};

Status Encode(const FastLosslessTestImage& image, bool in_memory, Mode mode, bool is_last,
              Encoded* out, int effort = 2, size_t output_chunk = 1 << 20) {
  // Chunked sources hand out exact copies of their rectangles.
  FastLosslessTestSource source(&image, !in_memory);
  VOG_ASSIGN_OR_RETURN(
      FastLosslessFrameState * state,
      FastLosslessPrepareFrame(testing::Heap(), source.Record(), image.xsize, image.ysize,
                               image.channels, image.bits, image.big_endian, effort, in_memory));
  out->palette = !state->no_palette;
  FastLosslessTestOutput output(output_chunk);
  Status status = STATUS_OK;
  FastLosslessRunner runner = mode == Mode::kThreads ? RunOnThreads : nullptr;
  if (mode == Mode::kAtQueue) {
    status = FastLosslessProcessFrame(state, false, nullptr, nullptr, nullptr);
  }
  if (status.ok()) status = FastLosslessProcessFrame(state, is_last, nullptr, runner, &output);
  FastLosslessFreeFrameState(state);
  if (source.outstanding() != 0) return VOG_FAILURE("buffers not released");
  out->bytes = std::move(output.bytes);
  return status;
}

void ExpectRoundTrip(const FastLosslessTestImage& image, bool in_memory, Mode mode,
                     bool is_last = true, Encoded* encoded_out = nullptr) {
  Encoded encoded;
  ASSERT_TRUE(Encode(image, in_memory, mode, is_last, &encoded).ok());
  testing::FastLosslessParsedFrame parsed;
  ASSERT_TRUE(testing::ReadFastLosslessFrame(encoded.bytes, image, is_last, &parsed).ok());
  std::string where;
  EXPECT_TRUE(testing::SameFastLosslessPixels(image, parsed.image, &where)) << where;
  if (encoded_out != nullptr) *encoded_out = std::move(encoded);
}

struct RoundTripCase {
  size_t xsize, ysize, channels;
  uint32_t bits;
  FastLosslessContent content;
  bool in_memory;
};

class FastLosslessRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FastLosslessRoundTrip, DecodesToTheSamePixels) {
  const RoundTripCase& c = GetParam();
  const FastLosslessTestImage image =
      MakeFastLosslessImage(c.xsize, c.ysize, c.channels, c.bits, c.content);
  for (Mode mode : {Mode::kAtOutput, Mode::kAtQueue}) ExpectRoundTrip(image, c.in_memory, mode);
}

constexpr FastLosslessContent kNoise = FastLosslessContent::kNoise;
constexpr FastLosslessContent kConstant = FastLosslessContent::kConstant;
constexpr FastLosslessContent kZero = FastLosslessContent::kZero;
constexpr FastLosslessContent kGradient = FastLosslessContent::kGradient;
constexpr FastLosslessContent kFew = FastLosslessContent::kFewColours;

INSTANTIATE_TEST_SUITE_P(
    Shapes, FastLosslessRoundTrip,
    ::testing::Values(
        // Sizes: one pixel, one row or column, primes, across group edges.
        RoundTripCase{1, 1, 3, 8, kNoise, true}, RoundTripCase{1, 37, 1, 8, kNoise, true},
        RoundTripCase{53, 1, 3, 8, kGradient, false}, RoundTripCase{7, 7, 4, 8, kNoise, false},
        RoundTripCase{257, 1, 1, 8, kNoise, true}, RoundTripCase{131, 263, 3, 8, kNoise, false},
        RoundTripCase{300, 290, 4, 8, kGradient, true},
        RoundTripCase{256, 256, 2, 8, kNoise, false},
        // Runs: constant and all-zero content, narrow and wide.
        RoundTripCase{256, 64, 3, 8, kConstant, false}, RoundTripCase{5, 40, 3, 8, kZero, false},
        RoundTripCase{270, 20, 4, 8, kZero, false}, RoundTripCase{97, 61, 1, 8, kConstant, true},
        // Palettes, single- and multi-group, every channel count.
        RoundTripCase{64, 64, 3, 8, kFew, true}, RoundTripCase{300, 40, 4, 8, kFew, true},
        RoundTripCase{33, 17, 1, 8, kFew, true}, RoundTripCase{280, 260, 2, 8, kFew, true},
        // Every bit-depth class.
        RoundTripCase{45, 29, 3, 1, kNoise, false}, RoundTripCase{45, 29, 1, 5, kNoise, true},
        RoundTripCase{70, 30, 3, 9, kNoise, false}, RoundTripCase{70, 30, 4, 12, kGradient, true},
        RoundTripCase{70, 30, 3, 13, kNoise, false}, RoundTripCase{70, 30, 3, 14, kNoise, false},
        RoundTripCase{260, 30, 4, 14, kNoise, true}, RoundTripCase{70, 30, 3, 15, kNoise, true},
        RoundTripCase{70, 30, 3, 16, kNoise, false}, RoundTripCase{270, 20, 2, 16, kNoise, true},
        RoundTripCase{64, 64, 1, 16, kConstant, true},
        RoundTripCase{33, 40, 4, 16, kZero, true}));

// The extremes of every class: neighbours alternating between 0 and the
// largest value make the largest residuals, in luma and chroma.
TEST(FastLosslessFrameTest, LargestResidualsOfEveryDepth) {
  for (uint32_t bits = 1; bits <= 16; ++bits) {
    for (size_t channels : {1, 3}) {
      FastLosslessTestImage image = MakeFastLosslessImage(48, 9, channels, bits, kZero);
      const uint32_t max_value = (1u << bits) - 1;
      for (size_t y = 0; y < image.ysize; ++y) {
        for (size_t x = 0; x < image.xsize; ++x) {
          for (size_t c = 0; c < channels; ++c) {
            image.Set(x, y, c, ((x + y + (c == 1)) & 1) ? max_value : 0);
          }
        }
      }
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << channels << " channels");
      ExpectRoundTrip(image, false, Mode::kAtOutput);
    }
  }
}

TEST(FastLosslessFrameTest, EveryTargetWritesTheSameBytes) {
  const FastLosslessTestImage images[] = {MakeFastLosslessImage(300, 40, 3, 8, kGradient),
                                          MakeFastLosslessImage(70, 50, 4, 14, kNoise),
                                          MakeFastLosslessImage(70, 50, 2, 16, kNoise),
                                          MakeFastLosslessImage(90, 30, 3, 8, kFew)};
  for (const FastLosslessTestImage& image : images) {
    Encoded first;
    ASSERT_TRUE(Encode(image, true, Mode::kAtOutput, true, &first).ok());
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      Encoded encoded;
      ASSERT_TRUE(Encode(image, true, Mode::kAtOutput, true, &encoded).ok());
      EXPECT_EQ(encoded.bytes, first.bytes) << hwy::TargetName(target);
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

TEST(FastLosslessFrameTest, BigEndianInputGivesTheSameBytes) {
  FastLosslessTestImage little = MakeFastLosslessImage(90, 40, 3, 12, kNoise);
  FastLosslessTestImage big = little;
  big.big_endian = true;
  for (size_t i = 0; i + 1 < big.bytes.size(); i += 2) std::swap(big.bytes[i], big.bytes[i + 1]);
  Encoded a, b;
  ASSERT_TRUE(Encode(little, false, Mode::kAtOutput, true, &a).ok());
  ASSERT_TRUE(Encode(big, false, Mode::kAtOutput, true, &b).ok());
  EXPECT_EQ(a.bytes, b.bytes);
  ExpectRoundTrip(big, false, Mode::kAtOutput);
}

TEST(FastLosslessFrameTest, ThreadsStreamingAndQueueTimeGiveTheSameBytes) {
  // 17 groups: two streaming batches, 16 and 1.
  const FastLosslessTestImage image = MakeFastLosslessImage(17 * 256 - 5, 30, 3, 8, kGradient);
  Encoded streamed, queued, threaded;
  ASSERT_TRUE(Encode(image, true, Mode::kAtOutput, true, &streamed).ok());
  ASSERT_TRUE(Encode(image, true, Mode::kAtQueue, true, &queued).ok());
  ASSERT_TRUE(Encode(image, true, Mode::kThreads, true, &threaded).ok());
  EXPECT_EQ(streamed.bytes, threaded.bytes);
  testing::FastLosslessParsedFrame a, b;
  ASSERT_TRUE(testing::ReadFastLosslessFrame(streamed.bytes, image, true, &a).ok());
  ASSERT_TRUE(testing::ReadFastLosslessFrame(queued.bytes, image, true, &b).ok());
  std::string where;
  EXPECT_TRUE(testing::SameFastLosslessPixels(image, a.image, &where)) << where;
  EXPECT_TRUE(testing::SameFastLosslessPixels(image, b.image, &where)) << where;
  // Only the streamed global section carries the padding of its reservation.
  ASSERT_EQ(a.toc.size(), b.toc.size());
  for (size_t i = 1; i < a.toc.size(); ++i) EXPECT_EQ(a.toc[i], b.toc[i]) << i;
  EXPECT_GE(a.toc[0], b.toc[0]);
  // Output buffers of the smallest size still carry everything.
  Encoded small;
  ASSERT_TRUE(Encode(image, true, Mode::kAtOutput, true, &small, 2, 32).ok());
  EXPECT_EQ(small.bytes, streamed.bytes);
}

// Sampling a chunked source whose centre group is shorter than the rows
// wanted stays inside the group's rectangle (each is an exact copy here).
TEST(FastLosslessFrameTest, SamplingStaysInsideShortGroups) {
  for (size_t ysize : {1, 2, 3, 4, 5}) {
    ExpectRoundTrip(MakeFastLosslessImage(40, ysize, 3, 8, kNoise), false, Mode::kAtOutput);
    ExpectRoundTrip(MakeFastLosslessImage(600, ysize, 1, 12, kNoise), false, Mode::kAtOutput);
  }
}

// Thousands of one-row groups: the reservation pads the global section by
// more than the global section's own writer was sized for: it grows.
TEST(FastLosslessFrameTest, StreamedFrameOfManyGroups) {
  const FastLosslessTestImage image = MakeFastLosslessImage(256 * 12000, 1, 1, 8, kNoise);
  Encoded streamed, queued;
  ASSERT_TRUE(Encode(image, true, Mode::kAtOutput, true, &streamed).ok());
  ASSERT_TRUE(Encode(image, true, Mode::kAtQueue, true, &queued).ok());
  // Decoding 12,000 groups is slow under sanitizers; the 17-group test
  // decodes a streamed frame. Here: the layout, the padding, and that only
  // the padding of the global section differs from the frame written whole.
  testing::FastLosslessFrameLayout a, b;
  ASSERT_TRUE(testing::ReadFastLosslessLayout(streamed.bytes, image, true, &a).ok());
  ASSERT_TRUE(testing::ReadFastLosslessLayout(queued.bytes, image, true, &b).ok());
  ASSERT_EQ(a.toc.size(), b.toc.size());
  EXPECT_GT(a.toc[0], kFastLosslessGlobalCapacity);
  EXPECT_GT(a.toc[0], b.toc[0]);
  const size_t global_a = a.header_bytes, global_b = b.header_bytes;
  EXPECT_TRUE(std::equal(queued.bytes.begin() + global_b, queued.bytes.begin() + global_b + b.toc[0],
                         streamed.bytes.begin() + global_a));
  EXPECT_TRUE(std::all_of(streamed.bytes.begin() + global_a + b.toc[0],
                          streamed.bytes.begin() + global_a + a.toc[0],
                          [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(queued.bytes.begin() + global_b + b.toc[0], queued.bytes.end(),
                         streamed.bytes.begin() + global_a + a.toc[0]));
}

TEST(FastLosslessFrameTest, FrameHeaderAndTocLayout) {
  // One channel, last frame: 27 header bits, the TOC flag, padding: 4 bytes.
  // 257 x 1: two groups, one DC group: five sections, DC group and AC global
  // empty.
  const FastLosslessTestImage grey = MakeFastLosslessImage(257, 1, 1, 8, kNoise);
  Encoded encoded;
  ASSERT_TRUE(Encode(grey, false, Mode::kAtQueue, true, &encoded).ok());
  testing::FastLosslessParsedFrame parsed;
  ASSERT_TRUE(testing::ReadFastLosslessFrame(encoded.bytes, grey, true, &parsed).ok());
  ASSERT_EQ(parsed.toc.size(), 5u);
  EXPECT_EQ(parsed.toc[1], 0u);
  EXPECT_EQ(parsed.toc[2], 0u);
  // all_default 0, regular, modular, no flags, no YCbCr, upsampling 1,
  // groups of 256 (shift 1 at bit 9), one pass, no crop, replace, is_last 1.
  ASSERT_GE(encoded.bytes.size(), 4u);
  EXPECT_EQ(encoded.bytes[0], 0x08);  // bit 3: modular
  EXPECT_EQ(encoded.bytes[1], 0x02);  // bit 9: group_size_shift = 1
  EXPECT_EQ(encoded.bytes[2], 0x01);  // bit 16: is_last
  EXPECT_EQ(encoded.bytes[3], 0x00);  // filters, extensions, TOC flag, padding

  // A non-last frame with alpha: 34 bits and the flag, 5 bytes.
  const FastLosslessTestImage rgba = MakeFastLosslessImage(20, 20, 4, 8, kNoise);
  ASSERT_TRUE(Encode(rgba, false, Mode::kAtOutput, false, &encoded).ok());
  ASSERT_TRUE(testing::ReadFastLosslessFrame(encoded.bytes, rgba, false, &parsed).ok());
  EXPECT_EQ(parsed.header_bytes, 5u + 2u);  // one 12-bit TOC entry, padded
  EXPECT_EQ(FastLosslessHeaderBytes(4, false), 5u);
  EXPECT_EQ(FastLosslessHeaderBytes(2, true), 4u);
  EXPECT_EQ(FastLosslessHeaderBytes(3, false), 4u);
}

// The global section's fixed opening, field by field: LF dequantization,
// the tree's code and the 26 tree tokens with their hand-derived bits.
TEST(FastLosslessFrameTest, GlobalSectionOpensWithTheFixedTree) {
  FastLosslessPrefixCode codes[4];
  for (FastLosslessPrefixCode& code : codes) {
    uint64_t raw[kFastLosslessRawSymbols] = {}, runs[kFastLosslessRunSymbols] = {};
    FastLosslessAddBaseCounts(8, false, 3, raw, runs);
    ASSERT_TRUE(BuildFastLosslessPrefixCode(FastLosslessDepthClass::kUpTo8, raw, runs, &code).ok());
  }
  FastLosslessBitWriter writer;
  ASSERT_TRUE(writer.Allocate(testing::Heap(), kFastLosslessGlobalCapacity).ok());
  FastLosslessWriteDcGlobal(false, 3, codes, nullptr, 0, &writer);
  writer.ZeroPadToByte();
  std::vector<std::pair<int, int>> fields = {
      {1, 1}, {1, 1},                          // LF dequantization default, tree present
      {1, 0}, {1, 1}, {2, 0}, {1, 1}, {4, 0},  // no LZ77, one cluster, prefix, split 0
      {1, 1}, {4, 1}, {1, 1},                  // 4 symbols
      {2, 1}, {2, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 0}};
  // Token v costs: 0 -> (2: 0), 1 -> (2: 2), 2 -> (3: 1), 4 -> (4: 3), 5 -> (4: 7).
  const std::pair<int, int> token_bits[6] = {{2, 0}, {2, 2}, {3, 1}, {0, 0}, {4, 3}, {4, 7}};
  for (int token : {1, 2, 1, 4, 1, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0}) {
    fields.push_back(token_bits[token]);
  }
  // LZ77: on, min symbol 224, min length 7, length config 4-0-0.
  for (auto f : std::vector<std::pair<int, int>>{{1, 1}, {2, 0}, {4, 10}, {4, 4}, {3, 0}, {3, 0}}) {
    fields.push_back(f);
  }
  BitReader reader(writer.data(), writer.bytes());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(reader.ReadBits(fields[i].first), static_cast<uint64_t>(fields[i].second))
        << "field " << i;
  }
  (void)reader.Close();
}

TEST(FastLosslessFrameTest, PaletteDetection) {
  // Colour 0 and a colour hashing to slot 0, 0x01B5AC = (172, 181, 1): the
  // two would share index 0, so no palette.
  ASSERT_EQ(PaletteHash(0x01B5ACu), 0u);
  FastLosslessTestImage image = MakeFastLosslessImage(16, 4, 3, 8, kFew);
  image.Set(0, 0, 0, 0);
  image.Set(0, 0, 1, 0);
  image.Set(0, 0, 2, 0);
  image.Set(5, 2, 0, 172);
  image.Set(5, 2, 1, 181);
  image.Set(5, 2, 2, 1);
  Encoded encoded;
  ExpectRoundTrip(image, true, Mode::kAtOutput, true, &encoded);
  EXPECT_FALSE(encoded.palette);

  struct PaletteCase {
    FastLosslessTestImage image;
    bool in_memory;
    int effort;
    bool palette;
  };
  std::vector<PaletteCase> cases;
  cases.push_back({MakeFastLosslessImage(40, 40, 3, 8, kFew), true, 2, true});
  cases.push_back({MakeFastLosslessImage(40, 40, 3, 8, kFew), false, 2, false});
  cases.push_back({MakeFastLosslessImage(40, 40, 3, 8, kFew), true, 1, false});
  cases.push_back({MakeFastLosslessImage(40, 40, 3, 16, kFew), true, 2, false});
  // All zero: no colour collected, the grey rule rejects it.
  cases.push_back({MakeFastLosslessImage(40, 40, 3, 8, kZero), true, 2, false});
  // Grey levels: 10 over 1..255 keep the palette, 200 do not.
  for (size_t levels : {10, 200}) {
    FastLosslessTestImage grey = MakeFastLosslessImage(200, 2, 3, 8, kZero);
    for (size_t x = 0; x < 200; ++x) {
      const uint32_t v = levels == 10 ? 1 + (x % 10) * 28 : 1 + (x % 200) * 254 / 199;
      for (size_t c = 0; c < 3; ++c) grey.Set(x, 0, c, v);
    }
    cases.push_back({grey, true, 2, levels == 10});
  }
  for (const PaletteCase& c : cases) {
    Encoded e;
    FastLosslessTestSource source(&c.image);
    ASSERT_TRUE(Encode(c.image, c.in_memory, Mode::kAtOutput, true, &e, c.effort).ok());
    EXPECT_EQ(e.palette, c.palette);
    testing::FastLosslessParsedFrame parsed;
    ASSERT_TRUE(testing::ReadFastLosslessFrame(e.bytes, c.image, true, &parsed).ok());
    std::string where;
    EXPECT_TRUE(testing::SameFastLosslessPixels(c.image, parsed.image, &where)) << where;
  }
}

TEST(FastLosslessFrameTest, ManyPaletteColours) {
  // 511 distinct non-zero colours keep the palette (n = 512 with colour 0),
  // 512 give it up; the palette is searched for collisions first, so the
  // colours are picked from a row of distinct hash slots.
  std::vector<uint32_t> colours;
  std::vector<bool> used(65536, false);
  used[0] = true;
  for (uint32_t p = 1; colours.size() < 512; ++p) {
    if (!used[PaletteHash(p)]) {
      used[PaletteHash(p)] = true;
      colours.push_back(p);
    }
  }
  for (size_t count : {255, 511, 512}) {
    FastLosslessTestImage image = MakeFastLosslessImage(count, 3, 3, 8, kZero);
    for (size_t x = 0; x < count; ++x) {
      for (size_t c = 0; c < 3; ++c) image.Set(x, 1, c, (colours[x] >> (8 * c)) & 0xFF);
    }
    Encoded e;
    SCOPED_TRACE(count);
    ExpectRoundTrip(image, true, Mode::kAtOutput, true, &e);
    EXPECT_EQ(e.palette, count != 512);
  }
}

TEST(FastLosslessFrameTest, SortsPaletteByBrightness) {
  uint32_t colours[] = {0x00FFFFFFu, 0xFF000000u, 0x80404040u, 0xFF101010u, 0x00000001u};
  FastLosslessSortPalette(colours, colours + 5, 4);
  // Alpha 0 first (key 0), then by key times alpha: 16.01 * 255 < 64.01 * 128.
  EXPECT_TRUE(colours[0] == 0x00FFFFFFu || colours[0] == 0x00000001u);
  EXPECT_TRUE(colours[1] == 0x00FFFFFFu || colours[1] == 0x00000001u);
  EXPECT_EQ(colours[2], 0xFF000000u);
  EXPECT_EQ(colours[3], 0xFF101010u);
  EXPECT_EQ(colours[4], 0x80404040u);
}

TEST(FastLosslessFrameTest, RefusesBadInput) {
  const FastLosslessTestImage image = MakeFastLosslessImage(300, 20, 3, 8, kNoise);
  FastLosslessTestSource source(&image);
  const VogChunkedFrameInputSource record = source.Record();
  struct {
    uint64_t w, h;
    size_t channels;
    uint32_t bits;
  } bad[] = {{0, 20, 3, 8}, {300, 0, 3, 8}, {300, 20, 0, 8}, {300, 20, 5, 8},
             {300, 20, 3, 0}, {300, 20, 3, 17}};
  for (const auto& b : bad) {
    EXPECT_FALSE(
        FastLosslessPrepareFrame(testing::Heap(), record, b.w, b.h, b.channels, b.bits, false, 2,
                                 false)
            .ok());
  }
  VogChunkedFrameInputSource no_data = record;
  no_data.colour_data = nullptr;
  EXPECT_FALSE(FastLosslessPrepareFrame(testing::Heap(), no_data, 300, 20, 3, 8, false, 2, false)
                   .ok());

  // Samples of 2^bits or more are refused, at sampling or at encoding.
  FastLosslessTestImage high = MakeFastLosslessImage(40, 40, 1, 10, kNoise);
  high.Set(39, 39, 0, 1024);
  Encoded e;
  EXPECT_FALSE(Encode(high, false, Mode::kAtOutput, true, &e).ok());
  FastLosslessTestImage seven = MakeFastLosslessImage(40, 40, 3, 7, kNoise);
  seven.Set(0, 0, 2, 128);
  EXPECT_FALSE(Encode(seven, true, Mode::kAtQueue, true, &e).ok());

  // A source that stops giving pixels after preparation.
  auto state = FastLosslessPrepareFrame(testing::Heap(), record, 300, 20, 3, 8, false, 2, false);
  ASSERT_TRUE(state.ok());
  source.set_fail_requests(true);
  FastLosslessTestOutput output;
  EXPECT_FALSE(FastLosslessProcessFrame(state.value(), true, nullptr, nullptr, &output).ok());
  FastLosslessFreeFrameState(state.value());
  EXPECT_EQ(source.outstanding(), 0);
  FastLosslessFreeFrameState(nullptr);
}

// A TOC holds at most 65536 sections, and a decoder refuses more: a frame
// that needs one more is refused before any pixel is read. One-row frames of
// k groups have k + ceil(k / 8) + 2 sections.
TEST(FastLosslessFrameTest, RefusesFramesOfMoreSectionsThanATocHolds) {
  struct ZeroSource {
    int requests = 0;
    static const void* Data(void* opaque, size_t, size_t, size_t w, size_t h,
                            size_t* row_offset) {
      ++static_cast<ZeroSource*>(opaque)->requests;
      *row_offset = w * 3;
      return calloc(w * h * 3, 1);
    }
    static void Release(void*, const void* buffer) { free(const_cast<void*>(buffer)); }
  } zero;
  VogChunkedFrameInputSource record{};
  record.opaque = &zero;
  record.colour_data = ZeroSource::Data;
  record.release_buffer = ZeroSource::Release;
  const uint64_t fits = 256 * uint64_t{58252};  // 58252 + 7282 + 2 = 65536 sections
  auto state = FastLosslessPrepareFrame(testing::Heap(), record, fits, 1, 3, 8, false, 2, false);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value()->sections.size(), 65536u);
  FastLosslessFreeFrameState(state.value());
  const int requests = zero.requests;
  for (const auto& size : {std::make_pair(fits + 256, uint64_t{1}),  // 65537 sections
                           std::make_pair(uint64_t{65536}, uint64_t{65536})}) {
    EXPECT_FALSE(FastLosslessPrepareFrame(testing::Heap(), record, size.first, size.second, 3, 8,
                                          false, 2, false)
                     .ok());
  }
  EXPECT_EQ(zero.requests, requests);
}

// Every allocation that fails, in preparation or in the group tasks, is a
// failure of the call that made it, with nothing left allocated.
TEST(FastLosslessFrameTest, AllocationFailuresReachTheCaller) {
  const FastLosslessTestImage image = MakeFastLosslessImage(300, 20, 3, 8, kFew);
  bool succeeded = false;
  for (int64_t fail_at = 0; !succeeded && fail_at < 200; ++fail_at) {
    testing::CountingMemoryManager memory;
    memory.FailFromAllocation(fail_at);
    FastLosslessTestSource source(&image);
    auto state = FastLosslessPrepareFrame(memory.manager(), source.Record(), image.xsize,
                                          image.ysize, 3, 8, false, 2, true);
    if (state.ok()) {
      FastLosslessTestOutput output;
      succeeded =
          FastLosslessProcessFrame(state.value(), true, nullptr, nullptr, &output).ok();
      FastLosslessFreeFrameState(state.value());
    }
    EXPECT_EQ(memory.num_live(), 0u) << fail_at;
    EXPECT_EQ(memory.num_foreign_frees(), 0u) << fail_at;
    EXPECT_EQ(source.outstanding(), 0) << fail_at;
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace vog
