// SPDX-License-Identifier: BSD-3-Clause
// Frames just past the group (256) and DC-group (2048) sides in each
// direction, thin so that they stay cheap, encoded through the public
// interface over efforts, distances, buffering values, grey and RGB with and
// without alpha, 8 and 16 bits: every file decodes to the picture's size
// (lossless files to its samples), alpha comes back exact, and in lossy
// files an opaque alpha channel costs a few bytes a group beside the same
// picture without it.
//
// The thin shapes take the whole cross product of efforts, distances and
// buffering values, the others fewer cells (Cover); the colour kind and
// depth turn with the cells. Lossy cells in the image's own colours (YCbCr
// frames, grey ones included) take one distance for each pair of effort
// and buffering value, and must come back close to the input as well. The
// covering cells (every pair of effort, distance and buffering value on the
// thin shapes, one cell an effort up to 7 on a wider one, one own-colour
// cell an effort on the thin shapes) run in every build; CTest runs the
// rest under the label
// size_matrix_full, which the sanitizer and emulated stages leave out. Both
// parts run in shards (vog_test SHARDS).
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include <vog/encode.h>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace testing {
namespace {

struct Shape {
  uint32_t xsize, ysize;
};

// Which cells of the cross product of efforts, distances and buffering
// values a shape takes: all of them; the pairs, where for every effort and
// buffering value the distance is the ((effort + buffering) mod 4)-th of
// their indices, so that every pair of the three meets; or one cell an
// effort, a pair whose buffering index is 0 or 4 (the distance index then
// being the effort's mod 4).
enum class Cover { kNone, kAll, kPairs, kEfforts };

struct ShapeCover {
  Shape shape;
  // The cells the shape takes, and those of them that every build runs
  // (none above max_covering_effort).
  Cover cells;
  Cover covering;
  int max_covering_effort;
  // Lossless cells above this effort are left out.
  int max_lossless_effort;
  // The lossy cells in the image's own colours, and those of them every
  // build runs (Cover::kPairs: one for every pair of effort and buffering
  // value; kEfforts: one an effort).
  Cover own_cells;
  Cover own_covering;
};

// Thin shapes over the DC-group side in either direction (one group
// across), in full; and shapes over the group side one way and the DC-group
// side the other, so that a chunk holds several groups in both directions,
// sparser since each of their encodes takes 20 to 100 times as long (and
// lossless ones above effort 6, seconds of tree learning each, are left to
// the thin shapes). Under the sanitizers a wider shape's effort 8 and 9
// cells take 20 seconds to 4 minutes each, so every build runs them on the
// thin shapes only.
constexpr ShapeCover kShapes[] = {
    {{16, 2049}, Cover::kAll, Cover::kPairs, 9, 9, Cover::kPairs, Cover::kEfforts},
    {{2049, 16}, Cover::kAll, Cover::kPairs, 9, 9, Cover::kPairs, Cover::kEfforts},
    {{264, 2056}, Cover::kPairs, Cover::kEfforts, 7, 6, Cover::kEfforts, Cover::kNone},
    {{2056, 264}, Cover::kEfforts, Cover::kNone, 0, 6, Cover::kNone, Cover::kNone}};
constexpr int kEfforts[] = {1, 3, 5, 6, 7, 8, 9};
// 0 is lossless.
constexpr float kDistances[] = {0.5f, 1.0f, 2.5f, 0.0f};
constexpr int kBuffering[] = {-1, 0, 1, 2, 3};
constexpr size_t kNumEfforts = sizeof(kEfforts) / sizeof(kEfforts[0]);
constexpr size_t kNumDistances = sizeof(kDistances) / sizeof(kDistances[0]);
constexpr size_t kNumBuffering = sizeof(kBuffering) / sizeof(kBuffering[0]);
// The least PSNR of an own-colour cell's colour (its cells come back at 38
// to 48 dB).
constexpr double kOwnColourMinPsnr = 30.0;

// Own-colour cells are lossy: their distance index is (effort + buffering
// + 1) mod 3, the lossless index never.
bool CoversOwn(Cover cover, size_t e, size_t d, size_t b) {
  if (d != (e + b + 1) % (kNumDistances - 1)) return false;
  switch (cover) {
    case Cover::kAll:
    case Cover::kPairs:
      return true;
    case Cover::kEfforts:
      return b == (e % 2) * 4;
    case Cover::kNone:
      break;
  }
  return false;
}

bool Covers(Cover cover, size_t e, size_t d, size_t b) {
  switch (cover) {
    case Cover::kAll:
      return true;
    case Cover::kPairs:
      return d == (e + b) % kNumDistances;
    case Cover::kEfforts:
      return d == (e + b) % kNumDistances && b == (e % 2) * 4;
    case Cover::kNone:
      break;
  }
  return false;
}

struct Cell {
  Shape shape;
  bool rgb;
  uint32_t bits;
  int effort;
  float distance;
  int buffering;
  // Lossy in the image's own colours rather than XYB.
  bool own;
};

std::string CellName(const Cell& cell) {
  std::string name = std::to_string(cell.shape.xsize) + "x" + std::to_string(cell.shape.ysize) +
                     (cell.rgb ? "_rgb" : "_grey") + std::to_string(cell.bits) + "_e" +
                     std::to_string(cell.effort);
  if (cell.distance == 0.0f) {
    name += "_lossless";
  } else {
    name += "_d" + std::to_string(static_cast<int>(cell.distance * 10)) + "tenths";
  }
  return name + "_buffering" +
         (cell.buffering < 0 ? std::string("auto") : std::to_string(cell.buffering)) +
         (cell.own ? "_own" : "");
}

void PrintTo(const Cell& cell, std::ostream* out) { *out << CellName(cell); }

// The cells every build runs (`covering`), or the others. The colour kind
// and depth, (d + e / 2) mod 4 of the indices, meet every effort, distance
// and buffering value in the pairs and in the rest of the cross product.
std::vector<Cell> Cells(bool covering) {
  std::vector<Cell> cells;
  for (const ShapeCover& cover : kShapes) {
    for (size_t e = 0; e < kNumEfforts; ++e) {
      for (size_t b = 0; b < kNumBuffering; ++b) {
        for (size_t d = 0; d < kNumDistances; ++d) {
          // Own-colour cells turn the colour kind and depth the other way.
          if (CoversOwn(cover.own_cells, e, d, b) &&
              CoversOwn(cover.own_covering, e, d, b) == covering) {
            const size_t kind = (d + 3 * e + b) % 4;
            cells.push_back(Cell{cover.shape, kind % 2 == 1, kind < 2 ? 8u : 16u, kEfforts[e],
                                 kDistances[d], kBuffering[b], true});
          }
          const bool in_covering =
              Covers(cover.covering, e, d, b) && kEfforts[e] <= cover.max_covering_effort;
          if (!Covers(cover.cells, e, d, b) || in_covering != covering ||
              (kDistances[d] == 0.0f && kEfforts[e] > cover.max_lossless_effort)) {
            continue;
          }
          const size_t kind = (d + e / 2) % 4;
          cells.push_back(Cell{cover.shape, kind % 2 == 1, kind < 2 ? 8u : 16u, kEfforts[e],
                               kDistances[d], kBuffering[b], false});
        }
      }
    }
  }
  return cells;
}

// Interleaved samples (native-endian 16-bit ones for 16 bits) of a smooth
// picture with fine texture, and with `alpha` an opaque alpha channel last.
std::vector<uint8_t> MakeSamples(const Cell& cell, bool alpha) {
  const uint32_t colour = cell.rgb ? 3 : 1;
  const uint32_t channels = colour + (alpha ? 1 : 0);
  const uint32_t max_value = (1u << cell.bits) - 1;
  const size_t bytes = cell.bits > 8 ? 2 : 1;
  const uint32_t xsize = cell.shape.xsize, ysize = cell.shape.ysize;
  std::vector<uint8_t> out(size_t{xsize} * ysize * channels * bytes);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t value = max_value;
        if (c < colour) {
          uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
          h = (h ^ (h >> 13)) * 1274126177u;
          const uint32_t level = (x * (c + 1) + 2 * y + 40 * c) % 512;
          const uint32_t ramp = level < 256 ? level : 511 - level;
          value = (ramp * 3 / 4 + 16 + ((h >> 16) & 7)) * max_value / 255;
        }
        const size_t i = ((size_t{y} * xsize + x) * channels + c) * bytes;
        if (bytes == 2) {
          const uint16_t v = static_cast<uint16_t>(value);
          memcpy(&out[i], &v, 2);
        } else {
          out[i] = static_cast<uint8_t>(value);
        }
      }
    }
  }
  return out;
}

VogPixelFormat Format(const Cell& cell, bool alpha) {
  const uint32_t channels = (cell.rgb ? 3 : 1) + (alpha ? 1 : 0);
  return {channels, cell.bits > 8 ? VOG_DATA_TYPE_UINT16 : VOG_DATA_TYPE_UINT8,
          VOG_ENDIAN_NATIVE, 0};
}

// The file of the cell's picture (with opaque alpha when `alpha`); empty,
// with a test failure, when a call fails.
Bytes Encode(const Cell& cell, bool alpha, const std::vector<uint8_t>& samples) {
  EncoderPtr enc = NewEncoder();
  if (enc == nullptr) return {};
  VogBasicInfo info = BasicInfo(cell.shape.xsize, cell.shape.ysize);
  info.bits_per_sample = cell.bits;
  info.num_color_channels = cell.rgb ? 3 : 1;
  info.uses_stored_profile = cell.distance == 0.0f || cell.own ? VOG_TRUE : VOG_FALSE;
  if (alpha) {
    info.num_extra_channels = 1;
    info.alpha_bits = cell.bits;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, cell.rgb ? VOG_FALSE : VOG_TRUE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, cell.effort),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_BUFFERING, cell.buffering),
            VOG_ENCODER_SUCCESS);
  if (cell.distance == 0.0f) {
    EXPECT_EQ(VogEncoderSetFrameLossless(settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
  } else {
    EXPECT_EQ(VogEncoderSetFrameDistance(settings, cell.distance), VOG_ENCODER_SUCCESS);
  }
  const VogPixelFormat format = Format(cell, alpha);
  if (VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) !=
      VOG_ENCODER_SUCCESS) {
    ADD_FAILURE() << "frame refused, error " << VogEncoderGetError(enc.get());
    return {};
  }
  VogEncoderCloseInput(enc.get());
  Bytes file;
  if (PullAll(enc.get(), &file) != VOG_ENCODER_SUCCESS) {
    ADD_FAILURE() << (alpha ? "with" : "without") << " alpha: encoding failed, error "
                  << VogEncoderGetError(enc.get());
    return {};
  }
  return file;
}

// The PSNR of the colour samples of `decoded` against `samples`, in dB.
double ColourPsnr(const Cell& cell, bool alpha, const std::vector<uint8_t>& samples,
                  const Bytes& decoded) {
  const size_t bytes = cell.bits > 8 ? 2 : 1;
  const size_t colour = cell.rgb ? 3 : 1;
  const size_t channels = colour + (alpha ? 1 : 0);
  const double max_value = static_cast<double>((1u << cell.bits) - 1);
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i + bytes <= samples.size() && i + bytes <= decoded.size(); i += bytes) {
    if ((i / bytes) % channels >= colour) continue;
    uint16_t a = samples[i], b = decoded[i];
    if (bytes == 2) {
      memcpy(&a, &samples[i], 2);
      memcpy(&b, &decoded[i], 2);
    }
    const double e = (static_cast<double>(a) - static_cast<double>(b)) / max_value;
    sum += e * e;
    ++count;
  }
  return sum == 0 ? 99.0 : 10.0 * log10(static_cast<double>(count) / sum);
}

// Decodes `file` in the samples' own format and checks its size, its alpha
// (every sample opaque) and, for lossless cells, every sample.
void CheckDecoded(const Cell& cell, bool alpha, const std::vector<uint8_t>& samples,
                  const Bytes& file) {
  SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
  PixelDecodeOptions options;
  options.format = Format(cell, alpha);
  const PixelDecodeResult result = DecodePixels(file, options);
  ASSERT_FALSE(result.events.empty());
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  EXPECT_EQ(result.info.xsize, cell.shape.xsize);
  EXPECT_EQ(result.info.ysize, cell.shape.ysize);
  EXPECT_EQ(result.info.num_extra_channels, alpha ? 1u : 0u);
  ASSERT_EQ(result.frames.size(), 1u);
  const Bytes& pixels = result.frames[0].pixels;
  ASSERT_EQ(pixels.size(), samples.size());
  if (cell.distance == 0.0f) {
    EXPECT_TRUE(pixels == samples) << "lossless samples differ";
  } else if (alpha) {
    const size_t bytes = cell.bits > 8 ? 2 : 1;
    const size_t stride = options.format.num_channels * bytes;
    size_t wrong = 0;
    for (size_t i = stride - bytes; i < pixels.size(); i += stride) {
      wrong += memcmp(&pixels[i], &samples[i], bytes) != 0;
    }
    EXPECT_EQ(wrong, 0u) << "alpha samples not opaque";
  }
  if (cell.own) {
    // The colour samples come back close: a frame that reads a channel
    // as another one, or loses one, is 10 to 25 dB away.
    const double psnr = ColourPsnr(cell, alpha, samples, pixels);
    EXPECT_GE(psnr, kOwnColourMinPsnr) << "own colours " << psnr << " dB";
  }
}

class FrameSizeMatrixTest : public ::testing::TestWithParam<Cell> {};

TEST_P(FrameSizeMatrixTest, DecodesWholeAndOpaqueAlphaCostsLittle) {
  const Cell& cell = GetParam();
  const std::vector<uint8_t> plain = MakeSamples(cell, false);
  const std::vector<uint8_t> with_alpha = MakeSamples(cell, true);
  const Bytes plain_file = Encode(cell, false, plain);
  const Bytes alpha_file = Encode(cell, true, with_alpha);
  ASSERT_FALSE(plain_file.empty());
  ASSERT_FALSE(alpha_file.empty());
  CheckDecoded(cell, false, plain, plain_file);
  CheckDecoded(cell, true, with_alpha, alpha_file);
  if (cell.distance == 0.0f) return;
  // An opaque alpha channel is one value: in a chunked frame each of its
  // group streams takes a header, a tree of one leaf and a code of one
  // symbol (about 8 bytes); under a frame-wide code a few bits and the
  // code's final state (up to 30 bytes a group in the smallest frames).
  const uint64_t groups =
      uint64_t{(cell.shape.xsize + 255) / 256} * ((cell.shape.ysize + 255) / 256);
  const uint64_t limit = 64 + 24 * groups;
  EXPECT_LE(alpha_file.size(), plain_file.size() + limit)
      << "an opaque alpha channel costs " << (alpha_file.size() - plain_file.size())
      << " bytes over " << plain_file.size() << " without it";
}

std::string ParamName(const ::testing::TestParamInfo<Cell>& info) {
  return CellName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Covering, FrameSizeMatrixTest, ::testing::ValuesIn(Cells(true)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Rest, FrameSizeMatrixTest, ::testing::ValuesIn(Cells(false)),
                         ParamName);

}  // namespace
}  // namespace testing
}  // namespace vog
