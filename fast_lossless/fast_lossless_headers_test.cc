// SPDX-License-Identifier: BSD-3-Clause
// The fast lossless encoder writes its frame header and TOC bit by bit; the
// general path writes the same fields through the frame header bundle and
// the TOC writer. Both must give the same bytes for the header the fast
// path means, so that a change to one cannot leave the other behind.
#include "fast_lossless/fast_lossless_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "encode_entropy/toc_writer.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

// The bytes of the fast path's frame header and TOC.
std::vector<uint8_t> FastLosslessBytes(size_t channels, bool is_last,
                                       const std::vector<uint64_t>& section_sizes) {
  FastLosslessFrameState state;
  state.memory_manager = Heap();
  state.channels = channels;
  state.section_sizes = section_sizes;
  EXPECT_TRUE(FastLosslessWriteHeaderAndToc(&state, is_last).ok());
  return std::vector<uint8_t>(state.header.data(), state.header.data() + state.header.bytes());
}

// The same header as a FrameHeader bundle of a lossless image of `channels`
// interleaved channels (alpha as its one extra channel), and the TOC of
// `sections` through the general writers.
std::vector<uint8_t> BundleBytes(size_t channels, bool is_last,
                                 const std::vector<const BitWriter*>& sections) {
  const bool alpha = channels == 2 || channels == 4;
  CodestreamMetadata metadata;
  EXPECT_TRUE(metadata.size.Set(300, 200).ok());
  metadata.image_metadata.xyb_encoded = false;
  if (alpha) {
    metadata.image_metadata.num_extra_channels = 1;
    metadata.image_metadata.extra_channel_info.resize(1);
  }
  FrameHeader header(&metadata);
  header.all_default = false;
  header.frame_type = FrameType::kRegular;
  header.encoding = FrameEncoding::kModular;
  header.flags = 0;
  header.colour_transform = ColourTransform::kNone;
  header.upsampling = 1;
  header.extra_channel_upsampling.assign(alpha ? 1 : 0, 1);
  header.group_size_shift = 1;
  header.custom_size_or_origin = false;
  header.blending_info.mode = BlendMode::kReplace;
  header.extra_channel_blending_info.resize(alpha ? 1 : 0);
  for (BlendingInfo& info : header.extra_channel_blending_info) info.mode = BlendMode::kReplace;
  header.is_last = is_last;
  header.save_as_reference = 0;
  header.save_before_colour_transform = false;
  header.name.clear();
  header.restoration_filter.all_default = false;
  header.restoration_filter.gab = false;
  header.restoration_filter.epf_iters = 0;
  header.extensions = 0;

  BitWriter writer(Heap());
  EXPECT_TRUE(WriteBundle(&header, &writer, 0, nullptr).ok());
  EXPECT_TRUE(WriteToc(sections, {}, &writer, nullptr).ok());
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

// Sections of zero bytes of the given sizes.
std::vector<BitWriter> ZeroSections(const std::vector<uint64_t>& sizes) {
  const std::vector<uint8_t> zeros(*std::max_element(sizes.begin(), sizes.end()), 0);
  std::vector<BitWriter> sections;
  for (uint64_t size : sizes) {
    sections.emplace_back(Heap());
    EXPECT_TRUE(sections.back().AppendBytes(zeros.data(), static_cast<size_t>(size)).ok());
  }
  return sections;
}

TEST(FastLosslessHeadersTest, FrameHeaderAndTocAreTheBundleWritersBytes) {
  // One section (a single group), and the sections of a larger frame with
  // a size at each end of every TOC size class.
  const std::vector<std::vector<uint64_t>> tocs = {
      {321}, {0, 1023, 1024, 17407, 17408, 4211711, 4211712, 5, 0}};
  for (const std::vector<uint64_t>& sizes : tocs) {
    const std::vector<BitWriter> sections = ZeroSections(sizes);
    std::vector<const BitWriter*> pointers;
    for (const BitWriter& section : sections) pointers.push_back(&section);
    for (size_t channels = 1; channels <= 4; ++channels) {
      for (bool is_last : {true, false}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels, last " << is_last << ", "
                                          << sizes.size() << " sections");
        EXPECT_EQ(FastLosslessBytes(channels, is_last, sizes),
                  BundleBytes(channels, is_last, pointers));
        // The header's own bytes, as the fast path reserves them.
        EXPECT_EQ(FastLosslessBytes(channels, is_last, {}).size(),
                  FastLosslessHeaderBytes(channels, is_last));
      }
    }
  }
}

}  // namespace
}  // namespace vog
