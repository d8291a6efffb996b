// SPDX-License-Identifier: BSD-3-Clause
// Whole codestreams for decoder tests: image headers written field by
// field, then modular frames from the test-frame writer, with the samples
// a decoder must give back.
#ifndef TESTING_TEST_CODESTREAM_H_
#define TESTING_TEST_CODESTREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "testing/container_builder.h"
#include "testing/modular_test_frame.h"

namespace vog {
namespace testing {

struct TestImageShape {
  uint32_t xsize = 1;
  uint32_t ysize = 1;
  bool grey = false;
  uint32_t bits = 8;
  // Alpha channels (the first one premultiplied when asked), then others.
  uint32_t num_alpha = 0;
  bool alpha_premultiplied = false;
  uint32_t num_depth = 0;
  uint32_t orientation = 1;
  // 0: no preview.
  uint32_t preview_xsize = 0;
  uint32_t preview_ysize = 0;
  bool animation = false;
};

inline CodestreamMetadata TestMetadata(const TestImageShape& shape) {
  CodestreamMetadata m;
  (void)m.size.Set(shape.xsize, shape.ysize);
  ImageMetadata& image = m.image_metadata;
  image.xyb_encoded = false;
  image.orientation = shape.orientation;
  image.bit_depth.bits_per_sample = shape.bits;
  if (shape.grey) image.colour_encoding = SrgbColourEncodings(true);
  image.num_extra_channels = shape.num_alpha + shape.num_depth;
  image.extra_channel_info.resize(image.num_extra_channels);
  for (uint32_t i = 0; i < image.num_extra_channels; ++i) {
    ExtraChannelInfo& info = image.extra_channel_info[i];
    info.type = i < shape.num_alpha ? ExtraChannelType::kAlpha : ExtraChannelType::kDepth;
    info.bit_depth.bits_per_sample = shape.bits;
    info.alpha_associated = i == 0 && shape.alpha_premultiplied;
  }
  if (shape.preview_xsize != 0) {
    image.have_preview = true;
    image.preview_size.div8 = false;
    image.preview_size.ratio = 0;
    image.preview_size.xsize = shape.preview_xsize;
    image.preview_size.ysize = shape.preview_ysize;
  }
  if (shape.animation) {
    image.have_animation = true;
    image.animation.tps_numerator = 10;
    image.animation.tps_denominator = 1;
  }
  return m;
}

// A modular, lossless frame header bound to `metadata`, in groups of 128
// pixels.
inline FrameHeader TestFrameHeader(const CodestreamMetadata* metadata, bool is_last = true) {
  FrameHeader header(metadata);
  header.encoding = FrameEncoding::kModular;
  header.group_size_shift = 0;
  header.colour_transform = ColourTransform::kNone;
  header.extra_channel_upsampling.assign(metadata->image_metadata.num_extra_channels, 1);
  header.extra_channel_blending_info.resize(metadata->image_metadata.num_extra_channels);
  header.restoration_filter.gab = false;
  header.restoration_filter.epf_iters = 0;
  header.is_last = is_last;
  return header;
}

// The signature and image headers of `metadata`, padded to a byte.
inline Bytes TestCodestreamHeaders(CodestreamMetadata* metadata) {
  BitWriter writer(Heap());
  if (!WriteCodestreamHeaders(metadata, &writer, nullptr).ok()) return Bytes();
  if (!writer.ZeroPadToByte(0, nullptr).ok()) return Bytes();
  return Bytes(writer.data(), writer.data() + writer.WrittenBytes());
}

// Headers, then each frame in order.
inline Bytes TestCodestream(CodestreamMetadata* metadata,
                            const std::vector<const TestFrame*>& frames) {
  Bytes bytes = TestCodestreamHeaders(metadata);
  for (const TestFrame* frame : frames) {
    bytes.insert(bytes.end(), frame->bytes.begin(), frame->bytes.end());
  }
  return bytes;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_TEST_CODESTREAM_H_
