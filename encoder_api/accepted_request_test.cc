// SPDX-License-Identifier: BSD-3-Clause
// Requests that every setter and VogEncoderAddImageFrame accept must encode:
// each case encodes through the public interface, pulls the whole output and
// decodes the file back with our decoder, checking its size and samples.
// Then the requests that cannot make a file, refused by the call that
// finishes them.
#include <vog/decode.h>
#include <vog/encode.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/jpeg_tools.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace testing {
namespace {

// One extra channel of a request, given from its own float32 buffer.
struct Extra {
  VogExtraChannelType type = VOG_EXTRA_CHANNEL_ALPHA;
  uint32_t bits = 32, exponent_bits = 8;
  float distance = -1.0f;
  // Added to the samples: negative ones and values around 0 for float
  // channels.
  float offset = 0.0f;
};

// One frame: its samples cover the crop when there is one.
struct Frame {
  bool crop = false;
  int32_t x0 = 0, y0 = 0;
  uint32_t xsize = 0, ysize = 0;
};

struct Request {
  const char* name;
  uint32_t xsize = 64, ysize = 64;
  uint32_t colour_channels = 3;
  // Float32 colour buffers of a float32 image; otherwise uint8.
  bool float_colour = false;
  // Not XYB: the colour is coded as it is.
  bool own_colours = false;
  std::vector<Extra> extra;
  float distance = 1.0f;
  int effort = 7;
  std::vector<std::pair<int32_t, int64_t>> options;
  // VOG_OPTION_TREE_LEARNING_PERCENT when not negative.
  float tree_percent = -2.0f;
  // An animation of these frames, or one frame of the image's size.
  std::vector<Frame> frames;
  // Largest error of a decoded sample (on the 0..1 scale) of the colour
  // and of the extra channels.
  double colour_tolerance = 0.1, extra_tolerance = 0.1;
};

// A smooth sample in 0..1 of channel `c` at (x, y): waves with a little
// texture, whose values fall between those of any float format narrower
// than single precision.
float Sample(uint32_t x, uint32_t y, uint32_t c) {
  const double wave = 0.5 + 0.3 * sin(0.11 * x + 0.9 * c) * cos(0.07 * y + 0.4 * c);
  return static_cast<float>(wave + 0.01 * (((x * 7 + y * 13 + c * 5) % 11) / 11.0) + 1e-7);
}

std::vector<uint8_t> ColourBuffer(const Request& r, uint32_t xsize, uint32_t ysize) {
  const size_t n = size_t{xsize} * ysize * r.colour_channels;
  std::vector<uint8_t> out(n * (r.float_colour ? 4 : 1));
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (uint32_t c = 0; c < r.colour_channels; ++c) {
        const size_t i = (size_t{y} * xsize + x) * r.colour_channels + c;
        const float v = Sample(x, y, c);
        if (r.float_colour) {
          memcpy(&out[4 * i], &v, 4);
        } else {
          out[i] = static_cast<uint8_t>(lroundf(v * 255));
        }
      }
    }
  }
  return out;
}

std::vector<uint8_t> ExtraBuffer(const Request& r, uint32_t xsize, uint32_t ysize, uint32_t e) {
  std::vector<uint8_t> out(size_t{xsize} * ysize * 4);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      const float v = Sample(x, y, r.colour_channels + e) + r.extra[e].offset;
      memcpy(&out[4 * (size_t{y} * xsize + x)], &v, 4);
    }
  }
  return out;
}

// Encodes `r`; false (with the error code in *error) when a call fails.
bool Encode(const Request& r, std::vector<uint8_t>* file, int* error) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(r.xsize, r.ysize);
  info.num_color_channels = r.colour_channels;
  info.uses_stored_profile = r.own_colours ? VOG_TRUE : VOG_FALSE;
  if (r.float_colour) {
    info.bits_per_sample = 32;
    info.exponent_bits_per_sample = 8;
  }
  info.num_extra_channels = static_cast<uint32_t>(r.extra.size());
  if (!r.extra.empty() && r.extra[0].type == VOG_EXTRA_CHANNEL_ALPHA) {
    info.alpha_bits = r.extra[0].bits;
    info.alpha_exponent_bits = r.extra[0].exponent_bits;
  }
  if (r.frames.size() > 1) {
    info.have_animation = VOG_TRUE;
    info.animation.tps_numerator = 10;
    info.animation.tps_denominator = 1;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  for (size_t e = 0; e < r.extra.size(); ++e) {
    VogExtraChannelInfo extra;
    VogEncoderInitExtraChannelInfo(r.extra[e].type, &extra);
    extra.bits_per_sample = r.extra[e].bits;
    extra.exponent_bits_per_sample = r.extra[e].exponent_bits;
    EXPECT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), e, &extra), VOG_ENCODER_SUCCESS);
  }
  VogColorEncoding colour;
  VogColorEncodingSetToLinearSRGB(&colour, r.colour_channels == 1 ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, r.effort),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderSetFrameDistance(settings, r.distance), VOG_ENCODER_SUCCESS);
  for (size_t e = 0; e < r.extra.size(); ++e) {
    EXPECT_EQ(VogEncoderSetExtraChannelDistance(settings, e, r.extra[e].distance),
              VOG_ENCODER_SUCCESS);
  }
  for (const auto& [id, value] : r.options) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, id, value), VOG_ENCODER_SUCCESS) << id;
  }
  if (r.tree_percent >= 0) {
    EXPECT_EQ(VogEncoderFrameSettingsSetFloatOption(settings, VOG_OPTION_TREE_LEARNING_PERCENT,
                                                    r.tree_percent),
              VOG_ENCODER_SUCCESS);
  }
  std::vector<Frame> frames = r.frames;
  if (frames.empty()) frames.push_back(Frame());
  for (size_t f = 0; f < frames.size(); ++f) {
    const Frame& frame = frames[f];
    const uint32_t xsize = frame.crop ? frame.xsize : r.xsize;
    const uint32_t ysize = frame.crop ? frame.ysize : r.ysize;
    VogFrameHeader header;
    VogEncoderInitFrameHeader(&header);
    header.duration = 1;
    header.layer_info.have_crop = frame.crop ? VOG_TRUE : VOG_FALSE;
    header.layer_info.crop_x0 = frame.x0;
    header.layer_info.crop_y0 = frame.y0;
    header.layer_info.xsize = xsize;
    header.layer_info.ysize = ysize;
    EXPECT_EQ(VogEncoderSetFrameHeader(settings, &header), VOG_ENCODER_SUCCESS);
    const std::vector<uint8_t> pixels = ColourBuffer(r, xsize, ysize);
    const VogPixelFormat format = {r.colour_channels,
                                   r.float_colour ? VOG_DATA_TYPE_FLOAT32 : VOG_DATA_TYPE_UINT8,
                                   VOG_ENDIAN_NATIVE, 0};
    EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
              VOG_ENCODER_SUCCESS);
    for (size_t e = 0; e < r.extra.size(); ++e) {
      const std::vector<uint8_t> samples = ExtraBuffer(r, xsize, ysize, static_cast<uint32_t>(e));
      const VogPixelFormat one = {1, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
      EXPECT_EQ(VogEncoderSetExtraChannelBuffer(settings, &one, samples.data(), samples.size(),
                                                static_cast<uint32_t>(e)),
                VOG_ENCODER_SUCCESS);
    }
  }
  VogEncoderCloseInput(enc.get());
  const VogEncoderStatus status = PullAll(enc.get(), file);
  *error = VogEncoderGetError(enc.get());
  return status == VOG_ENCODER_SUCCESS;
}

void PrintTo(const Request& r, std::ostream* os) { *os << r.name; }

class AcceptedRequestTest : public ::testing::TestWithParam<Request> {};

TEST_P(AcceptedRequestTest, EncodesAndDecodesBack) {
  const Request& r = GetParam();
  std::vector<uint8_t> file;
  int error = 0;
  ASSERT_TRUE(Encode(r, &file, &error)) << "encoding failed, error " << error;
  PixelDecodeOptions options;
  options.format = {r.colour_channels, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  options.extra_buffers = true;
  const PixelDecodeResult result = DecodePixels(file, options);
  ASSERT_FALSE(result.events.empty());
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  EXPECT_EQ(result.info.xsize, r.xsize);
  EXPECT_EQ(result.info.ysize, r.ysize);
  ASSERT_EQ(result.frames.size(), std::max<size_t>(r.frames.size(), 1));
  // The last frame: the whole image, or the crops blended over one another
  // (each crop shows the samples from its own corner).
  std::vector<std::vector<float>> want(r.colour_channels + r.extra.size(),
                                       std::vector<float>(size_t{r.xsize} * r.ysize, 0.0f));
  std::vector<Frame> frames = r.frames;
  if (frames.empty()) frames.push_back({true, 0, 0, r.xsize, r.ysize});
  for (const Frame& frame : frames) {
    for (uint32_t fy = 0; fy < frame.ysize; ++fy) {
      for (uint32_t fx = 0; fx < frame.xsize; ++fx) {
        const int64_t x = frame.x0 + int64_t{fx}, y = frame.y0 + int64_t{fy};
        if (x < 0 || y < 0 || x >= r.xsize || y >= r.ysize) continue;
        for (size_t c = 0; c < want.size(); ++c) {
          want[c][static_cast<size_t>(y) * r.xsize + static_cast<size_t>(x)] =
              Sample(fx, fy, static_cast<uint32_t>(c)) +
              (c < r.colour_channels ? 0.0f : r.extra[c - r.colour_channels].offset);
        }
      }
    }
  }
  const DecodedFrame& last = result.frames.back();
  ASSERT_EQ(last.pixels.size(), want[0].size() * r.colour_channels * 4);
  ASSERT_EQ(last.extra_channels.size(), r.extra.size());
  for (size_t c = 0; c < want.size(); ++c) {
    const bool colour = c < r.colour_channels;
    const uint8_t* bytes =
        colour ? last.pixels.data() : last.extra_channels[c - r.colour_channels].data();
    const size_t stride = colour ? r.colour_channels : 1;
    const size_t offset = colour ? c : 0;
    double worst = 0;
    for (size_t i = 0; i < want[c].size(); ++i) {
      float v;
      memcpy(&v, bytes + 4 * (i * stride + offset), 4);
      const double e = fabs(double{v} - want[c][i]);
      worst = std::max(worst, isfinite(v) ? e : 1e30);
    }
    EXPECT_LE(worst, colour ? r.colour_tolerance : r.extra_tolerance) << "channel " << c;
  }
}

Request Make(const char* name, std::function<void(Request*)> fill) {
  Request r;
  r.name = name;
  fill(&r);
  return r;
}

const Request kRequests[] = {
    // Float samples of extra channels are coded as their bit patterns. The
    // step of a channel of 32-bit floats overflowed the residual multiplier
    // from distance 10 on, and below that it was a step of the whole
    // pattern, which moved values by orders of magnitude.
    Make("float32_alpha_distance1",
         [](Request* r) {
           r->float_colour = true;
           r->extra = {{VOG_EXTRA_CHANNEL_ALPHA, 32, 8, 1.0f}};
           r->extra_tolerance = 0.01;
         }),
    Make("float32_alpha_distance10",
         [](Request* r) {
           r->float_colour = true;
           r->effort = 4;
           r->extra = {{VOG_EXTRA_CHANNEL_ALPHA, 32, 8, 10.0f}};
           r->extra_tolerance = 0.05;
         }),
    Make("float32_signed_depth_distance25",
         [](Request* r) {
           r->float_colour = true;
           r->extra = {{VOG_EXTRA_CHANNEL_DEPTH, 32, 8, 25.0f, -0.55f}};
           r->extra_tolerance = 0.25;
         }),
    Make("float32_own_colours_modular_distance15",
         [](Request* r) {
           r->float_colour = true;
           r->own_colours = true;
           r->distance = 15.0f;
           r->options = {{VOG_OPTION_MODULAR, 1}};
           r->colour_tolerance = 0.25;
         }),
    // The squeeze finds no room beside 32-bit samples: the frame is coded
    // without it, at the steps of whole channels (the colour went 0.6 off).
    Make("float32_alpha_xyb_modular",
         [](Request* r) {
           r->float_colour = true;
           r->options = {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_RESPONSIVE, 1}};
           r->extra = {{VOG_EXTRA_CHANNEL_ALPHA, 32, 8, 1.0f}};
           r->colour_tolerance = 0.05;
           r->extra_tolerance = 0.01;
         }),
    // Float32 buffers of lossy channels declared as narrower floats: the
    // samples are rounded to the channel's format. Squeezed, the channel is
    // then coded exactly.
    Make("float32_buffer_half_float_alpha",
         [](Request* r) {
           r->float_colour = true;
           r->extra = {{VOG_EXTRA_CHANNEL_ALPHA, 16, 5, 1.0f}};
           r->extra_tolerance = 0.001;
         }),
    Make("float32_buffer_half_float_depths_modular",
         [](Request* r) {
           r->options = {{VOG_OPTION_MODULAR, 1}};
           r->extra = {{VOG_EXTRA_CHANNEL_DEPTH, 16, 5, 2.0f, -0.55f},
                       {VOG_EXTRA_CHANNEL_DEPTH, 16, 5, -1.0f}};
           r->extra_tolerance = 0.02;
         }),
    Make("float32_buffer_24_bit_depth_own_colours",
         [](Request* r) {
           r->float_colour = true;
           r->own_colours = true;
           r->options = {{VOG_OPTION_MODULAR, 1}};
           r->extra = {{VOG_EXTRA_CHANNEL_DEPTH, 24, 8, 2.0f, -0.55f},
                       {VOG_EXTRA_CHANNEL_DEPTH, 16, 5, -1.0f}};
           r->colour_tolerance = 0.01;
           r->extra_tolerance = 0.01;
         }),
    // Crops of an animation with progressive DC: the DC frames cover the
    // image and the frame's DC is their top-left corner; a crop larger than
    // they are goes without them.
    Make("crop_progressive_dc1",
         [](Request* r) {
           r->xsize = 128;
           r->ysize = 16;
           r->options = {{VOG_OPTION_PROGRESSIVE_DC, 1}};
           r->frames = {{false}, {true, 0, 0, 64, 16}};
         }),
    Make("crop_progressive_dc2",
         [](Request* r) {
           r->xsize = 128;
           r->ysize = 16;
           r->options = {{VOG_OPTION_PROGRESSIVE_DC, 2}};
           r->frames = {{false}, {true, 0, 0, 64, 16}};
         }),
    Make("offset_crop_progressive_dc1",
         [](Request* r) {
           r->xsize = 200;
           r->ysize = 40;
           r->options = {{VOG_OPTION_PROGRESSIVE_DC, 1}};
           r->frames = {{false}, {true, 72, 8, 80, 24}};
         }),
    Make("crop_past_the_image_progressive_dc1",
         [](Request* r) {
           r->xsize = 128;
           r->ysize = 16;
           r->options = {{VOG_OPTION_PROGRESSIVE_DC, 1}};
           r->frames = {{false}, {true, -40, -8, 200, 32}};
         }),
    // A centre of the centre-first group order outside the frame.
    Make("group_order_centre_outside_groups",
         [](Request* r) {
           r->xsize = 300;
           r->ysize = 40;
           r->options = {{VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1},
                         {VOG_OPTION_GROUP_ORDER_CENTRE_X, 150},
                         {VOG_OPTION_GROUP_ORDER_CENTRE_Y, 255}};
         }),
    Make("group_order_centre_outside_passes",
         [](Request* r) {
           r->xsize = 100;
           r->ysize = 100;
           r->options = {{VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1},
                         {VOG_OPTION_TWO_PASS_AC, 1},
                         {VOG_OPTION_GROUP_ORDER_CENTRE_X, 1000},
                         {VOG_OPTION_GROUP_ORDER_CENTRE_Y, 5}};
         }),
    // No tree learning: lossy modular channels are coded with a tree
    // learnt from no samples.
    Make("no_tree_learning_lossy_modular",
         [](Request* r) {
           r->options = {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_RESPONSIVE, 0}};
           r->tree_percent = 0.0f;
         }),
    Make("no_tree_learning_lossy_squeezed",
         [](Request* r) {
           r->options = {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_RESPONSIVE, 1}};
           r->tree_percent = 0.0f;
         }),
    Make("no_tree_learning_lossy_alpha",
         [](Request* r) {
           r->extra = {{VOG_EXTRA_CHANNEL_ALPHA, 8, 0, 2.0f}};
           r->tree_percent = 0.0f;
         }),
};

INSTANTIATE_TEST_SUITE_P(Requests, AcceptedRequestTest, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<Request>& info) {
                           return std::string(info.param.name);
                         });

// A recompressed JPEG file of several groups, ordered around a centre
// outside the frame: the same samples as in the plain order.
TEST(AcceptedJpegRequestTest, GroupOrderCentreOutsideTheFrame) {
  const std::vector<uint8_t> jpeg = RunCjpeg("-quality 90", MakeTestPnm(300, 40, false, 3));
  if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
  std::vector<uint8_t> files[2];
  for (int centre_first = 0; centre_first < 2; ++centre_first) {
    EncoderPtr enc = NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (centre_first) {
      for (const auto& [id, value] : std::vector<std::pair<int32_t, int64_t>>{
               {VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1},
               {VOG_OPTION_GROUP_ORDER_CENTRE_X, 150},
               {VOG_OPTION_GROUP_ORDER_CENTRE_Y, 255}}) {
        ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, id, value), VOG_ENCODER_SUCCESS);
      }
    }
    ASSERT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(enc.get());
    ASSERT_EQ(PullAll(enc.get(), &files[centre_first]), VOG_ENCODER_SUCCESS)
        << "error " << VogEncoderGetError(enc.get());
  }
  EXPECT_NE(files[0], files[1]);
  PixelDecodeOptions options;
  options.format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const PixelDecodeResult plain = DecodePixels(files[0], options);
  const PixelDecodeResult reordered = DecodePixels(files[1], options);
  ASSERT_EQ(reordered.events.back(), VOG_DECODER_OK);
  EXPECT_EQ(reordered.info.xsize, 300u);
  ASSERT_EQ(reordered.frames.size(), 1u);
  EXPECT_TRUE(reordered == plain);
}

// An encoder whose input is closed before any frame came can write no
// file: the output call fails instead of returning an empty one, with or
// without boxes queued, pulled or through an output processor.
TEST(UnfinishableRequestTest, InputClosedWithoutAFrame) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    EncoderPtr enc = NewEncoder();
    const VogBasicInfo info = BasicInfo(8, 8);
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    std::vector<uint8_t> file;
    if (variant == 1) {
      ASSERT_EQ(VogEncoderUseBoxes(enc.get()), VOG_ENCODER_SUCCESS);
      const uint8_t contents[3] = {1, 2, 3};
      ASSERT_EQ(VogEncoderAddBox(enc.get(), "abcd", contents, 3, VOG_FALSE), VOG_ENCODER_SUCCESS);
    }
    // A frame may still come: no failure yet.
    if (variant != 2) {
      EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
    }
    VogEncoderCloseInput(enc.get());
    if (variant == 2) {
      std::vector<uint8_t> sink(1 << 12);
      struct Sink {
        std::vector<uint8_t>* bytes;
      } target{&sink};
      VogEncoderOutputProcessor processor = {};
      processor.opaque = &target;
      processor.request_buffer = [](void* opaque, size_t* size) -> void* {
        *size = static_cast<Sink*>(opaque)->bytes->size();
        return static_cast<Sink*>(opaque)->bytes->data();
      };
      processor.commit_buffer = [](void*, size_t) {};
      processor.finalize_position = [](void*, uint64_t) {};
      ASSERT_EQ(VogEncoderSetOutputProcessor(enc.get(), processor), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(VogEncoderFlushInput(enc.get()), VOG_ENCODER_ERROR);
    } else {
      EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_ERROR);
    }
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_API_USAGE);
  }
}

}  // namespace
}  // namespace testing
}  // namespace vog
