// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the lossy encoding tests: synthetic pictures, an encode through
// the public interface with a list of options, decoding back and the error
// measures the tests bound.
#ifndef TESTING_LOSSY_ENCODE_HELPERS_H_
#define TESTING_LOSSY_ENCODE_HELPERS_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <vog/encode.h>
#include <vog/parallel_runner.h>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace testing {

enum class Picture { kPhoto, kFlat, kGradient, kNoise, kEdges };

inline uint32_t PictureHash(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Interleaved 8-bit samples of `channels` (1 to 4) per pixel. The photo is
// smooth colour with fine texture, a saturated disc and a dark block; the
// others are what their names say. A fourth channel is an alpha ramp.
inline std::vector<uint8_t> MakePicture(Picture picture, uint32_t xsize, uint32_t ysize,
                                        uint32_t channels) {
  std::vector<uint8_t> out(size_t{xsize} * ysize * channels);
  auto q = [](double v) {
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return static_cast<uint8_t>(v * 255 + 0.5);
  };
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      double rgb[3] = {0, 0, 0};
      switch (picture) {
        case Picture::kPhoto: {
          const double t = (PictureHash(x, y, 0) & 255) / 255.0 - 0.5;
          rgb[0] = 0.45 + 0.3 * sin(x / 9.0) * cos(y / 13.0) + 0.04 * t;
          rgb[1] = 0.5 + 0.25 * cos((x + y) / 17.0) + 0.03 * t;
          rgb[2] = 0.35 + 0.2 * sin(y / 6.0) + 0.05 * t;
          const double dx = double(x) - xsize / 2.0, dy = double(y) - ysize / 3.0;
          if (dx * dx + dy * dy < xsize * xsize / 25.0) {
            rgb[0] = 0.9, rgb[1] = 0.85, rgb[2] = 0.2;
          }
          if (x > 3 * xsize / 4 && y > ysize / 2) rgb[0] = 0.1, rgb[1] = 0.15, rgb[2] = 0.6;
          break;
        }
        case Picture::kFlat:
          rgb[0] = 0.4, rgb[1] = 0.6, rgb[2] = 0.8;
          break;
        case Picture::kGradient:
          rgb[0] = xsize > 1 ? double(x) / (xsize - 1) : 0.5;
          rgb[1] = ysize > 1 ? double(y) / (ysize - 1) : 0.5;
          rgb[2] = 0.5;
          break;
        case Picture::kNoise:
          for (uint32_t c = 0; c < 3; ++c) rgb[c] = (PictureHash(x, y, c) & 255) / 255.0;
          break;
        case Picture::kEdges: {
          const bool on = ((x / 5) + (y / 7)) % 2 == 0;
          rgb[0] = on ? 0.9 : 0.1, rgb[1] = on ? 0.8 : 0.2, rgb[2] = on ? 0.7 : 0.15;
          break;
        }
      }
      uint8_t* p = &out[(size_t{y} * xsize + x) * channels];
      if (channels <= 2) {
        p[0] = q(0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]);
      } else {
        for (uint32_t c = 0; c < 3; ++c) p[c] = q(rgb[c]);
      }
      if (channels == 2 || channels == 4) p[channels - 1] = q(double(x + y) / (xsize + ysize));
    }
  }
  return out;
}

// One frame to encode and how.
struct LossyRequest {
  uint32_t xsize = 64, ysize = 64;
  uint32_t channels = 3;
  std::vector<uint8_t> pixels;
  int effort = 7;
  float distance = 1.0f;
  // (option id, value), set in order after the effort.
  std::vector<std::pair<int32_t, int64_t>> options;
  VogParallelRunner runner = nullptr;
  void* runner_opaque = nullptr;
  // Allows effort 11.
  bool expert = false;
  // Codes the image in its own colours (sRGB) instead of XYB.
  bool own_colours = false;
  // VOG_OPTION_PHOTON_NOISE when above 0.
  float photon_noise_iso = 0.0f;
};

// Encodes `request` as an XYB image, or one in its own colours (sRGB input);
// returns false (with a test failure) when a call fails.
inline bool EncodeLossy(const LossyRequest& request, std::vector<uint8_t>* file) {
  EncoderPtr enc = NewEncoder();
  if (enc == nullptr) return false;
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = request.xsize;
  info.ysize = request.ysize;
  info.bits_per_sample = 8;
  info.uses_stored_profile = request.own_colours ? VOG_TRUE : VOG_FALSE;
  const bool grey = request.channels <= 2;
  const bool alpha = request.channels == 2 || request.channels == 4;
  info.num_color_channels = grey ? 1 : 3;
  if (alpha) {
    info.num_extra_channels = 1;
    info.alpha_bits = 8;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, grey ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  if (request.runner != nullptr) {
    EXPECT_EQ(VogEncoderSetParallelRunner(enc.get(), request.runner, request.runner_opaque),
              VOG_ENCODER_SUCCESS);
  }
  if (request.expert) VogEncoderAllowExpertOptions(enc.get());
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, request.effort),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderSetFrameDistance(settings, request.distance), VOG_ENCODER_SUCCESS);
  for (const auto& [id, value] : request.options) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, id, value), VOG_ENCODER_SUCCESS) << id;
  }
  if (request.photon_noise_iso > 0.0f) {
    EXPECT_EQ(VogEncoderFrameSettingsSetFloatOption(settings, VOG_OPTION_PHOTON_NOISE,
                                                    request.photon_noise_iso),
              VOG_ENCODER_SUCCESS);
  }
  const VogPixelFormat format = {request.channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  if (VogEncoderAddImageFrame(settings, &format, request.pixels.data(), request.pixels.size()) !=
      VOG_ENCODER_SUCCESS) {
    ADD_FAILURE() << "frame refused, error " << VogEncoderGetError(enc.get());
    return false;
  }
  VogEncoderCloseInput(enc.get());
  if (PullAll(enc.get(), file) != VOG_ENCODER_SUCCESS) {
    ADD_FAILURE() << "encoding failed, error " << VogEncoderGetError(enc.get());
    return false;
  }
  return true;
}

// The first frame of `file` as interleaved 8-bit samples of `channels`, or
// empty when decoding fails.
inline std::vector<uint8_t> DecodeToBytes(const std::vector<uint8_t>& file, uint32_t channels) {
  PixelDecodeOptions options;
  options.format = {channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const PixelDecodeResult result = DecodePixels(file, options);
  if (result.frames.empty() || result.events.empty() || result.events.back() != VOG_DECODER_OK) {
    return {};
  }
  return result.frames[0].pixels;
}

// Peak signal-to-noise ratio of the first `colour` channels of every pixel
// (of `stride` channels), in dB; 99 for identical samples.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t stride,
                   size_t colour) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i + stride <= a.size() && i + stride <= b.size(); i += stride) {
    for (size_t c = 0; c < colour; ++c) {
      const double e = double(a[i + c]) - double(b[i + c]);
      sum += e * e;
      ++n;
    }
  }
  if (n == 0 || a.size() != b.size()) return 0;
  return sum == 0 ? 99 : 10 * log10(255.0 * 255.0 * n / sum);
}

// The same over the means of 8 × 8 blocks (whole blocks only): the colour
// of each block, which the DC carries.
inline double BlockMeanPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                            uint32_t xsize, uint32_t ysize, size_t stride, size_t colour) {
  double sum = 0;
  size_t n = 0;
  for (uint32_t by = 0; by + 8 <= ysize; by += 8) {
    for (uint32_t bx = 0; bx + 8 <= xsize; bx += 8) {
      for (size_t c = 0; c < colour; ++c) {
        double ma = 0, mb = 0;
        for (uint32_t y = by; y < by + 8; ++y) {
          for (uint32_t x = bx; x < bx + 8; ++x) {
            ma += a[(size_t{y} * xsize + x) * stride + c];
            mb += b[(size_t{y} * xsize + x) * stride + c];
          }
        }
        const double e = (ma - mb) / 64;
        sum += e * e;
        ++n;
      }
    }
  }
  return n == 0 ? 99 : sum == 0 ? 99 : 10 * log10(255.0 * 255.0 * n / sum);
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_LOSSY_ENCODE_HELPERS_H_
