// SPDX-License-Identifier: BSD-3-Clause
// Frame decoder tests on modular frames written field by field: sections in
// every order and grouping, 1 and N threads, statuses, reference slots and
// hostile frames.
#include "frame_decode/frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <vog/thread_parallel_runner.h>

#include "core/bit_reader.h"
#include "core/image_pack.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/modular_test_frame.h"

namespace vog {
namespace {

using testing::Heap;

struct ImageShape {
  uint32_t xsize;
  uint32_t ysize;
  bool grey = false;
  uint32_t bits = 8;
  uint32_t num_extra = 0;
};

CodestreamMetadata MakeMetadata(const ImageShape& shape) {
  CodestreamMetadata m;
  EXPECT_TRUE(m.size.Set(shape.xsize, shape.ysize).ok());
  ImageMetadata& image = m.image_metadata;
  image.xyb_encoded = false;
  image.bit_depth.bits_per_sample = shape.bits;
  if (shape.grey) image.colour_encoding = SrgbColourEncodings(true);
  image.num_extra_channels = shape.num_extra;
  image.extra_channel_info.resize(shape.num_extra);
  for (ExtraChannelInfo& info : image.extra_channel_info) {
    info.type = ExtraChannelType::kAlpha;
    info.bit_depth.bits_per_sample = shape.bits;
  }
  return m;
}

FrameHeader ModularHeader(const CodestreamMetadata* metadata, uint32_t group_size_shift = 0) {
  FrameHeader header(metadata);
  header.encoding = FrameEncoding::kModular;
  header.colour_transform = ColourTransform::kNone;
  header.group_size_shift = group_size_shift;
  header.extra_channel_upsampling.assign(metadata->image_metadata.num_extra_channels, 1);
  header.extra_channel_blending_info.resize(metadata->image_metadata.num_extra_channels);
  // Lossless frames go without the restoration filters.
  header.restoration_filter.gab = false;
  header.restoration_filter.epf_iters = 0;
  return header;
}

// A pass state whose output colour matches the image.
struct Decoding {
  explicit Decoding(const CodestreamMetadata& metadata,
                    const VogMemoryManager* manager = Heap())
      : output(manager, &metadata.image_metadata) {
    EXPECT_TRUE(ConstructDecoderPassState(&state, manager).ok());
    state.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
    state.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
  }
  DecoderPassState state;
  ImagePack output;
};

void ExpectPixels(const ImagePack& pack, const testing::TestFrame& frame, size_t xsize,
                  size_t ysize) {
  ASSERT_EQ(pack.colour().xsize(), xsize);
  ASSERT_EQ(pack.colour().ysize(), ysize);
  ASSERT_EQ(pack.extra_channels().size() + 3, frame.expected.size());
  for (size_t c = 0; c < frame.expected.size(); ++c) {
    const ImagePlane& plane = c < 3 ? pack.colour().Plane(c) : pack.extra_channels()[c - 3];
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) {
        ASSERT_EQ(plane.Row<float>(y)[x], frame.expected[c][y * xsize + x])
            << "channel " << c << " at " << x << "," << y;
      }
    }
  }
}

// The sections of a frame in stream order, as readers over the frame's bytes.
struct Sections {
  Sections(const testing::TestFrame& frame, const FrameDecoder& decoder) {
    size_t position = frame.header_bytes;
    const std::vector<TocEntry>& toc = decoder.Toc();
    for (size_t i = 0; i < toc.size(); ++i) {
      readers.emplace_back(new BitReader(frame.bytes.data() + position, toc[i].size));
      infos.push_back(SectionInfo{readers.back().get(), toc[i].id, i});
      position += toc[i].size;
    }
  }
  std::vector<std::unique_ptr<BitReader>> readers;
  std::vector<SectionInfo> infos;
};

Status StartFrame(FrameDecoder* decoder, Decoding* d, const CodestreamMetadata& metadata,
                  const testing::TestFrame& frame, const ParallelRunnerHandle* runner) {
  VOG_RETURN_IF_ERROR(decoder->Init(&d->state, &metadata, runner, false));
  BitReader reader(frame.bytes.data(), frame.header_bytes);
  VOG_RETURN_IF_ERROR(decoder->InitFrame(&reader, &d->output, false));
  reader.Close().IgnoreError();
  return decoder->InitFrameOutput();
}

TEST(FrameDecoderTest, SingleSectionFramesDecodeTheirSamples) {
  struct Case {
    ImageShape shape;
    bool palette;
  };
  // Every row fits one 128-pixel group, so the whole frame is one section and
  // the samples come from the frame's global stream (kept whole, rendered at
  // the end of the frame).
  const Case cases[] = {
      {{1, 1}, false},
      {{37, 21}, false},
      {{37, 21, /*grey=*/true}, false},
      {{64, 64, false, 16}, false},
      {{50, 30, false, 8, /*num_extra=*/1}, false},
      {{40, 40}, /*palette=*/true},
      {{128, 128, false, 12}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shape.xsize << "x" << c.shape.ysize << " grey "
                                      << c.shape.grey << " bits " << c.shape.bits << " extra "
                                      << c.shape.num_extra << " palette " << c.palette);
    const CodestreamMetadata metadata = MakeMetadata(c.shape);
    testing::TestFrameOptions options;
    options.palette = c.palette;
    testing::TestFrame frame;
    ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), options, &frame));
    Decoding d(metadata);
    FrameHeader read(&metadata);
    ASSERT_TRUE(DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                      &read, &d.output, &metadata, false)
                    .ok());
    EXPECT_EQ(read.encoding, FrameEncoding::kModular);
    ExpectPixels(d.output, frame, c.shape.xsize, c.shape.ysize);
  }
}

// Runner threads for the N-thread decodes.
struct ThreadRunner {
  explicit ThreadRunner(size_t threads)
      : opaque(VogThreadParallelRunnerCreate(nullptr, threads)) {
    handle.runner = VogThreadParallelRunner;
    handle.runner_opaque = opaque;
  }
  ~ThreadRunner() { VogThreadParallelRunnerDestroy(opaque); }
  void* opaque;
  ParallelRunnerHandle handle;
};

TEST(FrameDecoderTest, MultiGroupFramesDecodeInAnySectionOrderGroupingAndThreadCount) {
  // 260 × 140 in 128-pixel groups: 3 × 2 groups (the last column and row
  // narrow), one DC group, 9 sections.
  const ImageShape shape{260, 140, false, 10, 1};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  ThreadRunner threads(4);
  std::mt19937 rng(7);
  for (int trial = 0; trial < 9; ++trial) {
    const bool rct = trial % 2 == 1;
    const bool permuted = trial >= 3;
    const bool threaded = trial % 3 == 2;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " rct " << rct);
    testing::TestFrameOptions options;
    options.seed = 100 + trial;
    options.rct = rct;
    if (permuted) {
      options.permutation.resize(9);
      std::iota(options.permutation.begin(), options.permutation.end(), 0u);
      std::shuffle(options.permutation.begin(), options.permutation.end(), rng);
    }
    testing::TestFrame frame;
    ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), options, &frame));
    Decoding d(metadata);
    FrameDecoder decoder;
    ASSERT_TRUE(
        StartFrame(&decoder, &d, metadata, frame, threaded ? &threads.handle : nullptr).ok());
    ASSERT_EQ(decoder.Toc().size(), 9u);
    Sections sections(frame, decoder);
    // Hand the sections over in a random order and in random batches; give
    // back those that come back skipped until everything is done.
    std::vector<SectionInfo> pending = sections.infos;
    std::shuffle(pending.begin(), pending.end(), rng);
    for (int round = 0; !pending.empty() && round < 40; ++round) {
      const size_t batch = 1 + rng() % pending.size();
      std::vector<int32_t> statuses(batch, -1);
      ASSERT_TRUE(decoder.ProcessSections(pending.data(), batch, statuses.data()).ok());
      std::vector<SectionInfo> again;
      for (size_t i = 0; i < batch; ++i) {
        ASSERT_NE(statuses[i], SECTION_PARTIAL);
        ASSERT_NE(statuses[i], SECTION_DUPLICATE);
        if (statuses[i] == SECTION_SKIPPED) again.push_back(pending[i]);
      }
      again.insert(again.end(), pending.begin() + batch, pending.end());
      pending = again;
    }
    ASSERT_TRUE(pending.empty());
    EXPECT_TRUE(decoder.HasEverything());
    EXPECT_TRUE(decoder.HasDecodedAll());
    EXPECT_TRUE(decoder.HasDecodedDc());
    EXPECT_EQ(decoder.NumCompletePasses(), 1u);
    ASSERT_TRUE(decoder.FinalizeFrame().ok());
    ExpectPixels(d.output, frame, shape.xsize, shape.ysize);
  }
}

// The caller's buffers are cut into the pieces the DC-group loop maps for
// writing: exactly the bytes the frame writes of each, never past the
// buffer, none for callbacks or a missing buffer.
TEST(FrameDecoderTest, OutputPrefaultSlicesTileTheWrittenBytesOfEachBuffer) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::vector<uint8_t> main(3 * kMiB), alpha(kMiB / 2);
  struct Case {
    size_t main_written;
    size_t main_size;
    bool with_alpha;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {0, 0, false, {}},
      {100, 3 * kMiB, false, {100}},
      {kMiB, 3 * kMiB, false, {kMiB}},
      {2 * kMiB + kMiB / 2, 3 * kMiB, false, {kMiB, kMiB, kMiB / 2}},
      // A written size past the buffer is held to the buffer.
      {5 * kMiB, 3 * kMiB, false, {kMiB, kMiB, kMiB}},
      {kMiB + 1, 3 * kMiB, true, {kMiB, 1, kMiB / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "written " << c.main_written << " alpha " << c.with_alpha);
    DecoderPassState state;
    ASSERT_TRUE(ConstructDecoderPassState(&state, Heap()).ok());
    if (c.main_size > 0) {
      state.main_output.buffer = main.data();
      state.main_output.buffer_size = c.main_size;
      state.main_output.written_bytes = c.main_written;
    }
    // An extra channel without a buffer, then one with.
    state.extra_outputs.resize(c.with_alpha ? 2 : 0);
    if (c.with_alpha) {
      state.extra_outputs[1].buffer = alpha.data();
      state.extra_outputs[1].buffer_size = alpha.size();
      state.extra_outputs[1].written_bytes = alpha.size();
    }
    const std::vector<OutputSlice> slices = OutputPrefaultSlices(state);
    ASSERT_EQ(slices.size(), c.sizes.size());
    uint8_t* next = main.data();
    for (size_t i = 0; i < slices.size(); ++i) {
      // The alpha buffer's pieces follow the main buffer's.
      if (c.with_alpha && i + 1 == slices.size()) next = alpha.data();
      EXPECT_EQ(slices[i].data, next) << "slice " << i;
      EXPECT_EQ(slices[i].size, c.sizes[i]) << "slice " << i;
      next += slices[i].size;
    }
  }
}

// A frame drawn into a caller's buffer, whose pages the DC-group loop maps
// ahead on the runner's threads: the same bytes on 4 threads as inline, and
// the bytes after those the frame writes keep what the caller left there.
TEST(FrameDecoderTest, FrameIntoTheCallersBufferIsTheSameOnAnyThreadCount) {
  const ImageShape shape{260, 140, false, 8, 0};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrameOptions options;
  options.seed = 31;
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), options, &frame));
  ThreadRunner threads(4);
  const size_t stride = shape.xsize * 3;
  const size_t written = stride * shape.ysize;
  std::vector<std::vector<uint8_t>> outputs;
  const ParallelRunnerHandle* runners[] = {nullptr, &threads.handle};
  for (const ParallelRunnerHandle* runner : runners) {
    std::vector<uint8_t> buffer(written + 4096, 0xA5);
    Decoding d(metadata);
    FrameDecoder decoder;
    ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, runner).ok());
    // Set after the frame's start, as the decoder's frame loop does.
    d.state.width = shape.xsize;
    d.state.height = shape.ysize;
    d.state.main_output.format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    d.state.main_output.bits_per_sample = 8;
    d.state.main_output.buffer = buffer.data();
    d.state.main_output.buffer_size = buffer.size();
    d.state.main_output.stride = stride;
    d.state.main_output.written_bytes = written;
    Sections sections(frame, decoder);
    std::vector<int32_t> statuses(sections.infos.size(), -1);
    ASSERT_TRUE(
        decoder.ProcessSections(sections.infos.data(), sections.infos.size(), statuses.data())
            .ok());
    for (int32_t status : statuses) ASSERT_EQ(status, SECTION_DONE);
    ASSERT_TRUE(decoder.FinalizeFrame().ok());
    for (size_t i = written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
    outputs.push_back(std::move(buffer));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // The pixels are the frame's 8-bit samples, held to the codes' range.
  const std::vector<uint8_t>& pixels = outputs[0];
  for (size_t y = 0; y < shape.ysize; ++y) {
    for (size_t x = 0; x < shape.xsize; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        const float code = frame.expected[c][y * shape.xsize + x] * 255.0f;
        const int expected = code <= 0.0f ? 0 : code >= 255.0f ? 255 : static_cast<int>(code + 0.5f);
        ASSERT_EQ(pixels[y * stride + x * 3 + c], expected) << c << " at " << x << "," << y;
      }
    }
  }
}

// The TOC walk of the decoder's frame loop: spans that grow by a few bytes
// at a time, each handed over from the first section not yet consumed. Each
// call takes exactly the pending sections that lie wholly in its span, up to
// the first that does not, and marks those done that are.
TEST(FrameDecoderTest, SectionWalkTakesTheWholeSectionsOfEachSpan) {
  const ImageShape shape{260, 140};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrameOptions options;
  // The AC global section (id 2) first in the bytes, then the DC global and
  // DC group sections: it is skipped until they have come, and the sections
  // done behind it are passed over while it waits.
  options.permutation = {1, 2, 0, 3, 4, 5, 6, 7, 8};
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), options, &frame));
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, nullptr).ok());
  const std::vector<TocEntry>& toc = decoder.Toc();
  ASSERT_EQ(toc.size(), 9u);
  ASSERT_EQ(toc[0].id, 2u);
  std::vector<uint8_t> done(toc.size(), 0);
  SectionSpanResult result;
  const uint8_t* sections = frame.bytes.data() + frame.header_bytes;
  // Marks that do not fit the TOC are refused.
  std::vector<uint8_t> short_marks(3, 0);
  EXPECT_FALSE(ProcessSectionsInSpan(&decoder, sections, 0, 0, &short_marks, &result).ok());
  const size_t total = frame.bytes.size() - frame.header_bytes;
  size_t first = 0;
  size_t consumed = 0;
  size_t calls_with_skips = 0;
  for (size_t available = 0;; available = std::min(total, available + 7)) {
    SCOPED_TRACE(available);
    const std::vector<uint8_t> before = done;
    size_t expected_given = 0;
    uint64_t end = consumed;
    for (size_t i = first; i < toc.size(); ++i) {
      end += toc[i].size;
      if (before[i]) continue;
      if (end > available) break;
      ++expected_given;
    }
    ASSERT_TRUE(ProcessSectionsInSpan(&decoder, sections + consumed, available - consumed, first,
                                      &done, &result)
                    .ok());
    EXPECT_EQ(result.given, expected_given);
    size_t newly_done = 0;
    for (size_t i = 0; i < toc.size(); ++i) newly_done += done[i] != before[i] ? 1 : 0;
    EXPECT_EQ(result.done, newly_done);
    if (result.done < result.given) ++calls_with_skips;
    while (first < toc.size() && done[first]) consumed += toc[first++].size;
    if (first == toc.size()) break;
    ASSERT_LT(available, total) << "all the frame's bytes left sections undone";
  }
  EXPECT_GT(calls_with_skips, 0u);
  EXPECT_TRUE(decoder.HasDecodedAll());
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
  ExpectPixels(d.output, frame, shape.xsize, shape.ysize);
}

TEST(FrameDecoderTest, SectionStatusesFollowDependenciesAndDuplicates) {
  const ImageShape shape{300, 200};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), {}, &frame));
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, nullptr).ok());
  Sections sections(frame, decoder);
  const std::vector<SectionInfo>& s = sections.infos;  // stored in logical order
  int32_t st[4] = {-1, -1, -1, -1};

  // Nothing given: success and no status written.
  ASSERT_TRUE(decoder.ProcessSections(nullptr, 0, st).ok());
  EXPECT_EQ(st[0], -1);
  // AC global (id 2) and group 0 before the DC: skipped, and given again
  // later.
  SectionInfo early[2] = {s[2], s[3]};
  ASSERT_TRUE(decoder.ProcessSections(early, 2, st).ok());
  EXPECT_EQ(st[0], SECTION_SKIPPED);
  EXPECT_EQ(st[1], SECTION_SKIPPED);
  // The DC global section twice in one call: the second is a duplicate.
  SectionInfo twice[2] = {s[0], s[0]};
  ASSERT_TRUE(decoder.ProcessSections(twice, 2, st).ok());
  EXPECT_EQ(st[0], SECTION_DONE);
  EXPECT_EQ(st[1], SECTION_DUPLICATE);
  ASSERT_TRUE(decoder.ProcessSections(&s[0], 1, st).ok());
  EXPECT_EQ(st[0], SECTION_DUPLICATE);
  // An id beyond the TOC fails.
  SectionInfo bad = s[0];
  bad.id = 99;
  EXPECT_FALSE(decoder.ProcessSections(&bad, 1, st).ok());
  // The rest completes the frame; sections count once each.
  std::vector<SectionInfo> rest(s.begin() + 1, s.end());
  std::vector<int32_t> statuses(rest.size());
  ASSERT_TRUE(decoder.ProcessSections(rest.data(), rest.size(), statuses.data()).ok());
  for (int32_t status : statuses) EXPECT_EQ(status, SECTION_DONE);
  EXPECT_TRUE(decoder.HasDecodedAll());
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
  EXPECT_FALSE(decoder.FinalizeFrame().ok());
  ExpectPixels(d.output, frame, shape.xsize, shape.ysize);
}

TEST(FrameDecoderTest, FlushDrawsDecodedGroupsAndZerosForTheRest) {
  const ImageShape shape{260, 140};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), {}, &frame));
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, nullptr).ok());
  // Progressive detail 1: the call that completes the DC stops there.
  decoder.SetProgressiveDetail(kProgressiveDc, {});
  Sections sections(frame, decoder);
  const std::vector<SectionInfo>& s = sections.infos;
  // DC global, DC group, AC global and groups 0 and 4 (logical ids 3, 7).
  std::vector<SectionInfo> first = {s[0], s[1], s[2], s[3], s[7]};
  std::vector<int32_t> st(first.size());
  ASSERT_TRUE(decoder.ProcessSections(first.data(), first.size(), st.data()).ok());
  EXPECT_EQ(st, (std::vector<int32_t>{SECTION_DONE, SECTION_DONE, SECTION_SKIPPED,
                                      SECTION_SKIPPED, SECTION_SKIPPED}));
  EXPECT_TRUE(decoder.HasDecodedDc());
  std::vector<SectionInfo> again = {s[2], s[3], s[7]};
  st.assign(again.size(), -1);
  ASSERT_TRUE(decoder.ProcessSections(again.data(), again.size(), st.data()).ok());
  EXPECT_EQ(st, (std::vector<int32_t>(3, SECTION_DONE)));
  ASSERT_TRUE(decoder.Flush().ok());
  const size_t w = shape.xsize;
  for (size_t y = 0; y < shape.ysize; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t group = (y / 128) * 3 + x / 128;
      const float expected = group == 0 || group == 4 ? frame.expected[1][y * w + x] : 0.0f;
      ASSERT_EQ(d.output.colour().Plane(1).Row<float>(y)[x], expected) << x << "," << y;
    }
  }
  // The rest completes the frame as if there had been no flush.
  std::vector<SectionInfo> rest = {s[4], s[5], s[6], s[8]};
  st.assign(rest.size(), -1);
  ASSERT_TRUE(decoder.ProcessSections(rest.data(), rest.size(), st.data()).ok());
  ASSERT_TRUE(decoder.HasEverything());
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
  ExpectPixels(d.output, frame, shape.xsize, shape.ysize);
}

// A section handed over whole that still runs out of bytes is damaged: the
// call fails with STATUS_ERROR, never with the shortage of input that would
// make the decoder wait for bytes that cannot come.
TEST(FrameDecoderTest, GroupSectionShorterThanItsStreamFails) {
  const ImageShape shape{260, 140};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), {}, &frame));
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, nullptr).ok());
  Sections sections(frame, decoder);
  std::vector<SectionInfo> given(sections.infos.begin(), sections.infos.begin() + 4);
  // AC group 0 (id 3) over none of its bytes.
  BitReader empty(frame.bytes.data(), 0);
  given[3].reader = &empty;
  std::vector<int32_t> statuses(given.size());
  EXPECT_EQ(decoder.ProcessSections(given.data(), given.size(), statuses.data()).code(),
            STATUS_ERROR);
  empty.Close().IgnoreError();
}

TEST(FrameDecoderTest, SingleSectionFrameRefusesOtherSectionsAndRepeats) {
  const ImageShape shape{20, 20};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), {}, &frame));
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, nullptr).ok());
  Sections sections(frame, decoder);
  ASSERT_EQ(sections.infos.size(), 1u);
  int32_t st[2] = {-1, -1};
  SectionInfo two[2] = {sections.infos[0], sections.infos[0]};
  EXPECT_FALSE(decoder.ProcessSections(two, 2, st).ok());
  ASSERT_TRUE(decoder.ProcessSections(&sections.infos[0], 1, st).ok());
  EXPECT_EQ(st[0], SECTION_DONE);
  ASSERT_TRUE(decoder.ProcessSections(&sections.infos[0], 1, st).ok());
  EXPECT_EQ(st[0], SECTION_DUPLICATE);
  // A new frame cannot start before this one is finalized.
  BitReader reader(frame.bytes.data(), frame.header_bytes);
  EXPECT_FALSE(decoder.InitFrame(&reader, &d.output, false).ok());
  reader.Close().IgnoreError();
}

TEST(FrameDecoderTest, TruncatedDcGlobalSectionIsPartialAndReadAgain) {
  const ImageShape shape{40, 40};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), {}, &frame));
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, nullptr).ok());
  const uint64_t size = decoder.Toc()[0].size;
  ASSERT_GT(size, 4u);
  BitReader shortened(frame.bytes.data() + frame.header_bytes, size / 2);
  SectionInfo partial{&shortened, 0, 0};
  int32_t st = -1;
  ASSERT_TRUE(decoder.ProcessSections(&partial, 1, &st).ok());
  EXPECT_EQ(st, SECTION_PARTIAL);
  EXPECT_FALSE(decoder.HasDecodedAll());
  BitReader whole(frame.bytes.data() + frame.header_bytes, size);
  SectionInfo complete{&whole, 0, 0};
  ASSERT_TRUE(decoder.ProcessSections(&complete, 1, &st).ok());
  EXPECT_EQ(st, SECTION_DONE);
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
  ExpectPixels(d.output, frame, shape.xsize, shape.ysize);
  shortened.Close().IgnoreError();
  whole.Close().IgnoreError();
}

TEST(FrameDecoderTest, ReferenceSlotMasks) {
  CodestreamMetadata metadata = MakeMetadata({16, 16});
  metadata.image_metadata.have_animation = true;
  struct Case {
    FrameType type;
    uint32_t lf_level;
    bool is_last;
    uint32_t duration;
    uint32_t save_as;
    uint32_t expected;
  };
  const Case cases[] = {
      {FrameType::kLfFrame, 2, false, 0, 0, 32},      // LF level 2: bit 4 + 1
      {FrameType::kRegular, 0, true, 0, 0, 0},        // the last frame is kept nowhere
      {FrameType::kRegular, 0, false, 0, 0, 1},       // duration 0: slot 0
      {FrameType::kRegular, 0, false, 5, 0, 0},       // shown and saved as 0: not kept
      {FrameType::kRegular, 0, false, 5, 3, 8},       // shown but saved to slot 3
      {FrameType::kReferenceOnly, 0, false, 0, 2, 4},
  };
  for (const Case& c : cases) {
    FrameHeader header(&metadata);
    header.frame_type = c.type;
    header.lf_level = c.lf_level;
    header.is_last = c.is_last;
    header.animation_frame.duration = c.duration;
    header.save_as_reference = c.save_as;
    EXPECT_EQ(FrameDecoder::ReferenceSlotsWritten(header), c.expected);
  }
}

TEST(FrameDecoderTest, ReferableFrameLandsInItsSlot) {
  const ImageShape shape{30, 20};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  FrameHeader header = ModularHeader(&metadata);
  header.is_last = false;
  header.save_as_reference = 2;
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(header, {}, &frame));
  Decoding d(metadata);
  ASSERT_TRUE(DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                    nullptr, &d.output, &metadata, false)
                  .ok());
  const ImagePack& kept = *d.state.shared->reference_slots[2].image;
  ExpectPixels(kept, frame, shape.xsize, shape.ysize);
  ExpectPixels(d.output, frame, shape.xsize, shape.ysize);
  EXPECT_FALSE(d.state.shared->reference_slots[2].saved_before_colour_transform);
  EXPECT_EQ(d.state.shared->reference_slots[0].image->xsize(), 0u);
}

// A modular frame with the edge-preserving filter takes one inverse sigma
// for every block. It is set before any section is decoded, once, so that
// the DC-group tasks running at the same time never write the shared plane.
TEST(FrameDecoderTest, ModularFrameSetsItsInverseSigmaBeforeTheGroupTasks) {
  // 1100 × 8 in 128-pixel groups: two DC groups of 1024 pixels.
  const ImageShape shape{1100, 8, true};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  FrameHeader header = ModularHeader(&metadata);
  header.restoration_filter.epf_iters = 1;
  header.restoration_filter.epf_sigma_for_modular = 2.0f;
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(header, {}, &frame));
  ThreadRunner threads(4);
  Decoding d(metadata);
  FrameDecoder decoder;
  ASSERT_TRUE(StartFrame(&decoder, &d, metadata, frame, &threads.handle).ok());
  const float expected = -1.17157292f / 2.0f;
  auto expect_plane = [&] {
    const ImagePlane& sigma = d.state.inverse_sigma;
    // The blocks of the frame and a margin of two on every side.
    ASSERT_EQ(sigma.xsize(), (1100 + 7) / 8 + 4);
    ASSERT_EQ(sigma.ysize(), 1 + 4u);
    for (size_t y = 0; y < sigma.ysize(); ++y) {
      for (size_t x = 0; x < sigma.xsize(); ++x) {
        ASSERT_EQ(sigma.Row<float>(y)[x], expected) << x << "," << y;
      }
    }
  };
  expect_plane();
  Sections sections(frame, decoder);
  std::vector<int32_t> statuses(sections.infos.size(), -1);
  ASSERT_TRUE(
      decoder.ProcessSections(sections.infos.data(), sections.infos.size(), statuses.data())
          .ok());
  for (int32_t status : statuses) EXPECT_EQ(status, SECTION_DONE);
  ASSERT_TRUE(decoder.FinalizeFrame().ok());
  expect_plane();
}

// The frame counters seed the noise, so a frame must count once however
// often its header is read: the driver reads the header and TOC again from
// their start each time more input has come.
TEST(FrameDecoderTest, HeaderReadAgainAfterAShortageCountsTheFrameOnce) {
  const ImageShape shape{300, 270};  // 3 × 3 groups: a TOC of 12 entries
  const CodestreamMetadata metadata = MakeMetadata(shape);
  struct Case {
    bool is_last;
    uint64_t visible, non_visible;
  };
  // Without animation only the last frame is displayed.
  const Case cases[] = {{true, 1, 0}, {false, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is_last);
    FrameHeader header = ModularHeader(&metadata);
    header.is_last = c.is_last;
    testing::TestFrame frame;
    ASSERT_TRUE(testing::MakeModularTestFrame(header, {}, &frame));
    ASSERT_GT(frame.header_bytes, 8u);
    for (size_t cut = 1; cut < frame.header_bytes; ++cut) {
      SCOPED_TRACE(cut);
      Decoding d(metadata);
      FrameDecoder decoder;
      ASSERT_TRUE(decoder.Init(&d.state, &metadata, nullptr, false).ok());
      BitReader shortened(frame.bytes.data(), cut);
      const Status first = decoder.InitFrame(&shortened, &d.output, false);
      shortened.Close().IgnoreError();
      ASSERT_TRUE(first.IsInputExhausted());
      EXPECT_EQ(d.state.visible_frame_index, 0u);
      EXPECT_EQ(d.state.non_visible_frame_index, 0u);
      ASSERT_TRUE(decoder.Init(&d.state, &metadata, nullptr, false).ok());
      BitReader whole(frame.bytes.data(), frame.header_bytes);
      ASSERT_TRUE(decoder.InitFrame(&whole, &d.output, false).ok());
      whole.Close().IgnoreError();
      EXPECT_EQ(d.state.visible_frame_index, c.visible);
      EXPECT_EQ(d.state.non_visible_frame_index, c.non_visible);
    }
  }
}

TEST(FrameDecoderTest, FeaturesAndVarDctFailWithAStatus) {
  const CodestreamMetadata metadata = MakeMetadata({30, 20});
  // Until their units land, patches, splines, noise and VarDCT frames end
  // in an error, never in pixels drawn without them.
  for (uint64_t flags : {kFrameFlagPatches, kFrameFlagSplines, kFrameFlagNoise, uint64_t{0}}) {
    FrameHeader header = ModularHeader(&metadata);
    header.flags = flags;
    if (flags == 0) header.encoding = FrameEncoding::kVarDct;
    testing::TestFrame frame;
    ASSERT_TRUE(testing::MakeModularTestFrame(header, {}, &frame));
    Decoding d(metadata);
    EXPECT_FALSE(DecodeFrameFromBuffer(&d.state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                       nullptr, &d.output, &metadata, false)
                     .ok());
  }
}

// Hostile frames: every truncation, and corrupted TOC bytes, end in a status
// with memory bounded by the declared image.
TEST(FrameDecoderTest, TruncatedAndCorruptedFramesFailCleanly) {
  const ImageShape shape{200, 150, false, 8, 1};
  const CodestreamMetadata metadata = MakeMetadata(shape);
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(ModularHeader(&metadata), {}, &frame));
  for (size_t cut = 0; cut < frame.bytes.size(); cut += 1 + cut / 16) {
    std::vector<uint8_t> bytes(frame.bytes.begin(), frame.bytes.begin() + cut);
    Decoding d(metadata);
    EXPECT_FALSE(DecodeFrameFromBuffer(&d.state, nullptr, bytes.data(), bytes.size(), nullptr,
                                       &d.output, &metadata, false)
                     .ok())
        << "cut at " << cut;
  }
  // Flip bits from the TOC on (the frame header's own sizes are what the
  // memory bound is measured against).
  FrameHeader header = ModularHeader(&metadata);
  uint64_t header_bits = 0;
  testing::BundleBytes(&header, &header_bits);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<uint8_t> bytes = frame.bytes;
    const size_t span = (frame.header_bytes + 8) * 8 - header_bits;
    const size_t bit = header_bits + rng() % span;
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    testing::CountingMemoryManager counting;
    Decoding d(metadata, counting.manager());
    (void)DecodeFrameFromBuffer(&d.state, nullptr, bytes.data(), bytes.size(), nullptr,
                                &d.output, &metadata, false);
    // The declared image is 200 × 150 with 4 channels: a few megabytes at
    // most, whatever the corrupted sizes say.
    EXPECT_LT(counting.peak_bytes(), size_t{64} << 20);
  }
}

}  // namespace
}  // namespace vog
