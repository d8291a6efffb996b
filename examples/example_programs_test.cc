// SPDX-License-Identifier: BSD-3-Clause
// vogenc and vogdec run as programs: exact lossless round trips of PNG and
// netpbm files, lossy files close to their input at the distance asked for,
// metadata kept, and one clear message on bad input.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <lcms2.h>

#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "examples/example_image.h"
#include "examples/example_programs_fixture.h"
#include "examples/png_file.h"
#include "testing/icc_test_profiles.h"

namespace vog_examples {
namespace {

// A netpbm file written here, independently of the programs' writer, in
// the form they write: the decoded file must equal it byte for byte.
std::vector<uint8_t> NetpbmBytes(const char* magic, uint32_t xsize, uint32_t ysize,
                                 uint32_t channels, uint32_t bits,
                                 const std::vector<uint8_t>& samples) {
  static const char* const kTuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  char header[200];
  const unsigned maxval = (1u << bits) - 1;
  if (std::string(magic) == "P7") {
    snprintf(header, sizeof(header), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
             xsize, ysize, channels, maxval, kTuples[channels - 1]);
  } else {
    snprintf(header, sizeof(header), "%s\n%u %u\n%u\n", magic, xsize, ysize, maxval);
  }
  std::vector<uint8_t> bytes(header, header + strlen(header));
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

TEST_F(ExampleProgramsTest, NetpbmFilesComeBackByteForByte) {
  struct Case {
    const char* magic;
    const char* extension;
    uint32_t channels;
    uint32_t bits;
    const char* encode_options;
  };
  const Case cases[] = {
      {"P7", ".pam", 1, 8, ""},           {"P7", ".pam", 2, 8, "--effort 1"},
      {"P7", ".pam", 3, 8, "--threads 0"}, {"P7", ".pam", 4, 8, "--container"},
      {"P7", ".pam", 1, 16, ""},          {"P7", ".pam", 2, 16, "--threads 3"},
      {"P7", ".pam", 3, 16, "--effort 3"}, {"P7", ".pam", 4, 16, ""},
      {"P7", ".pam", 3, 10, ""},          {"P7", ".pam", 2, 1, ""},
      {"P5", ".pgm", 1, 8, ""},           {"P5", ".pgm", 1, 12, ""},
      {"P6", ".ppm", 3, 8, ""},           {"P6", ".ppm", 3, 16, ""},
  };
  uint32_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.magic) + " channels " + std::to_string(c.channels) + " bits " +
                 std::to_string(c.bits) + " " + c.encode_options);
    // Odd sizes: rows and groups that do not fill their last block.
    const uint32_t xsize = 37 + seed, ysize = 21 + 2 * seed;
    const std::vector<uint8_t> file =
        NetpbmBytes(c.magic, xsize, ysize, c.channels, c.bits,
                    PatternSamples(xsize, ysize, c.channels, c.bits, ++seed));
    const std::string input = Path("in" + std::to_string(seed) + c.extension);
    const std::string output = Path("out" + std::to_string(seed) + c.extension);
    WriteBytes(input, file);
    RoundTrip(input, Path("coded.vog"), output, std::string("--lossless ") + c.encode_options);
    EXPECT_EQ(ReadBytes(output), file);
  }
}

TEST_F(ExampleProgramsTest, PngPixelsAndMetadataComeBackExactly) {
  const std::string xmp =
      "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";
  const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  uint32_t seed = 100;
  for (uint32_t bits : {8u, 16u}) {
    for (uint32_t channels = 1; channels <= 4; ++channels) {
      // Metadata on every other layout, so both depths and both grey and
      // colour images carry it once.
      for (bool metadata : {(channels + bits / 8) % 2 == 0}) {
        SCOPED_TRACE("channels " + std::to_string(channels) + " bits " + std::to_string(bits) +
                     (metadata ? " with Exif and XMP" : ""));
        ExampleImage image;
        image.xsize = 29;
        image.ysize = 17;
        image.channels = channels;
        image.bits = bits;
        image.samples = AsSamples(PatternSamples(image.xsize, image.ysize, channels, bits, ++seed));
        if (metadata) {
          image.exif = exif;
          image.xmp.assign(xmp.begin(), xmp.end());
        }
        std::vector<uint8_t> png;
        ASSERT_EQ(EncodePng(image, &png), "");
        WriteBytes(Path("in.png"), png);
        RoundTrip(Path("in.png"), Path("coded.vog"), Path("out.png"), "--lossless");

        ExampleImage decoded;
        ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
        EXPECT_EQ(decoded.xsize, image.xsize);
        EXPECT_EQ(decoded.ysize, image.ysize);
        EXPECT_EQ(decoded.channels, channels);
        EXPECT_EQ(decoded.bits, bits);
        EXPECT_TRUE(decoded.samples == image.samples);
        EXPECT_EQ(decoded.exif, image.exif);
        EXPECT_EQ(decoded.xmp, image.xmp);
        EXPECT_TRUE(decoded.icc.empty());

        // Metadata goes into boxes of the container, plain, under their
        // types. Without it only 16-bit samples need the container, for the
        // box that declares the higher codestream level they need.
        const std::vector<uint8_t> coded = ReadBytes(Path("coded.vog"));
        const std::string text(coded.begin(), coded.end());
        ASSERT_GE(coded.size(), 2u);
        EXPECT_EQ(coded[0] == 0xFF && coded[1] == 0x0A, !metadata && bits == 8);
        EXPECT_EQ(text.find("Exif") != std::string::npos, metadata);
        EXPECT_EQ(text.find(xmp) != std::string::npos, metadata);
      }
    }
  }
}

TEST_F(ExampleProgramsTest, PngColourProfileComesBackExactly) {
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    ExampleImage image;
    image.xsize = 19;
    image.ysize = 11;
    image.channels = 4;
    image.bits = bits;
    image.samples = AsSamples(PatternSamples(image.xsize, image.ysize, 4, bits, 3));
    image.icc = vog::testing::MakeDisplayProfile();
    std::vector<uint8_t> png;
    ASSERT_EQ(EncodePng(image, &png), "");
    WriteBytes(Path("in.png"), png);
    RoundTrip(Path("in.png"), Path("coded.vog"), Path("out.png"), "--lossless");
    ExampleImage decoded;
    ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
    EXPECT_TRUE(decoded.samples == image.samples);
    EXPECT_EQ(decoded.icc, image.icc);
    // A netpbm output has no place for the profile and says so.
    const RunResult pam = Run(VOGDEC_PATH, "'" + Path("coded.vog") + "' '" + Path("out.pam") + "'");
    EXPECT_EQ(pam.code, 0) << pam.output;
    EXPECT_NE(pam.output.find("note: "), std::string::npos) << pam.output;
  }
}

// Palette pictures are coded losslessly unless given a distance or quality,
// and the summary says so.
TEST_F(ExampleProgramsTest, PalettePngWithTransparencyComesOutAsRgbaLosslesslyByDefault) {
  // A 4-bit palette image of 3 × 2 pixels written byte by byte: palette
  // entries 0..3, entry 1 half transparent, entry 2 fully.
  const std::vector<uint8_t> palette = {10, 20, 30, 200, 100, 0, 0, 255, 0, 255, 255, 255};
  const std::vector<uint8_t> alpha = {255, 128, 0};
  // Rows: filter byte 0, then two 4-bit indices per byte (the last padded).
  const std::vector<uint8_t> rows = {0, 0x01, 0x20, 0, 0x32, 0x10};
  std::vector<uint8_t> compressed(compressBound(rows.size()));
  uLongf compressed_size = compressed.size();
  ASSERT_EQ(compress(compressed.data(), &compressed_size, rows.data(), rows.size()), Z_OK);
  compressed.resize(compressed_size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  AppendChunk("IHDR", {0, 0, 0, 3, 0, 0, 0, 2, 4, 3, 0, 0, 0}, &png);
  AppendChunk("PLTE", palette, &png);
  AppendChunk("tRNS", alpha, &png);
  AppendChunk("IDAT", compressed, &png);
  AppendChunk("IEND", {}, &png);
  WriteBytes(Path("palette.png"), png);
  const std::vector<uint8_t> expected_samples = {
      10, 20, 30, 255,   200, 100, 0, 128,  0, 255, 0, 0,
      255, 255, 255, 255, 0, 255, 0, 0,     200, 100, 0, 128};
  const std::vector<uint8_t> expected = NetpbmBytes("P7", 3, 2, 4, 8, expected_samples);
  RoundTrip(Path("palette.png"), Path("coded.vog"), Path("out.pam"), "--lossless");
  EXPECT_EQ(ReadBytes(Path("out.pam")), expected);

  const std::string files = "'" + Path("palette.png") + "' '" + Path("default.vog") + "'";
  const RunResult by_default = Run(VOGENC_PATH, files);
  ASSERT_EQ(by_default.code, 0) << by_default.output;
  EXPECT_NE(by_default.output.find(": 3x2, lossless (the default for palette PNGs), "),
            std::string::npos)
      << by_default.output;
  EXPECT_TRUE(ReadBytes(Path("default.vog")) == ReadBytes(Path("coded.vog")));
  // A distance or quality given still codes it lossily.
  for (const char* option : {"--distance 1", "--quality 90"}) {
    SCOPED_TRACE(option);
    const RunResult lossy = Run(VOGENC_PATH, std::string(option) + " " + files);
    ASSERT_EQ(lossy.code, 0) << lossy.output;
    EXPECT_NE(lossy.output.find(": 3x2, distance 1, "), std::string::npos) << lossy.output;
  }
}

TEST_F(ExampleProgramsTest, StripLeavesTheMetadataOut) {
  // Without its metadata the file needs no container: a bare codestream.
  ExampleImage image;
  image.xsize = 9;
  image.ysize = 5;
  image.channels = 4;
  image.bits = 8;
  image.samples = AsSamples(PatternSamples(image.xsize, image.ysize, 4, 8, 7));
  image.xmp = {'<', 'x', '/', '>'};
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");
  WriteBytes(Path("in.png"), png);
  RoundTrip(Path("in.png"), Path("coded.vog"), Path("out.png"), "--lossless --strip");
  const std::vector<uint8_t> coded = ReadBytes(Path("coded.vog"));
  ASSERT_GE(coded.size(), 2u);
  EXPECT_EQ(coded[0], 0xFF);
  EXPECT_EQ(coded[1], 0x0A);
  ExampleImage decoded;
  ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
  EXPECT_TRUE(decoded.samples == image.samples);
  EXPECT_TRUE(decoded.xmp.empty());
}

// A smooth picture with a few edges, the kind lossy coding keeps close:
// gradients and waves in the colour channels, and an alpha channel (the last
// of 2 or 4) with a soft ramp and a hard step. Big-endian above 8 bits.
std::vector<uint8_t> SmoothSamples(uint32_t xsize, uint32_t ysize, uint32_t channels,
                                   uint32_t bits) {
  const double max = (1u << bits) - 1;
  std::vector<uint8_t> bytes;
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
        double v;
        if (alpha) {
          v = x < xsize / 2 ? 1.0 : (y < ysize / 2 ? 0.5 + 0.5 * y / ysize : 0.0);
        } else {
          const double wave = 0.25 * std::sin((x + 3.0 * c) / 5.0) * std::cos(y / 7.0);
          const double ramp = (c % 2 == 0 ? x / double(xsize) : y / double(ysize));
          v = 0.2 + 0.5 * ramp + wave + (x > xsize * 3 / 4 ? 0.05 : 0.0);
        }
        const double clamped = std::min(1.0, std::max(0.0, v));
        const uint32_t sample = static_cast<uint32_t>(std::lround(clamped * max));
        if (bits > 8) bytes.push_back(static_cast<uint8_t>(sample >> 8));
        bytes.push_back(static_cast<uint8_t>(sample));
      }
    }
  }
  return bytes;
}

// The peak signal-to-noise ratio of the colour samples of `b` against those
// of `a` (same layout), in dB, over the pixels that `a` does not make fully
// transparent (lossy coding may change their colour); infinite when equal.
double ColourPsnr(const ExampleImage& a, const ExampleImage& b) {
  const size_t bytes = a.BytesPerSample();
  const uint32_t colours = a.channels >= 3 ? 3 : 1;
  const size_t pixel = bytes * a.channels;
  const double max = (1u << a.bits) - 1;
  const auto sample = [bytes](const SampleBytes& samples, size_t i) {
    return bytes == 2 ? samples[i] * 256.0 + samples[i + 1] : static_cast<double>(samples[i]);
  };
  double squared = 0;
  size_t count = 0;
  for (size_t p = 0; p + pixel <= a.samples.size() && p + pixel <= b.samples.size(); p += pixel) {
    if (a.HasAlpha() && sample(a.samples, p + pixel - bytes) == 0) continue;
    for (uint32_t c = 0; c < colours; ++c) {
      const double d = sample(a.samples, p + c * bytes) - sample(b.samples, p + c * bytes);
      squared += d * d;
      ++count;
    }
  }
  if (squared == 0) return INFINITY;
  return 10 * std::log10(max * max * count / squared);
}

// The alpha samples (the last channel of grey + alpha and RGBA) of `image`.
std::vector<uint8_t> AlphaSamples(const ExampleImage& image) {
  std::vector<uint8_t> alpha;
  if (!image.HasAlpha()) return alpha;
  const size_t bytes = image.BytesPerSample();
  const size_t pixel = bytes * image.channels;
  for (size_t i = pixel - bytes; i + bytes <= image.samples.size(); i += pixel) {
    alpha.insert(alpha.end(), image.samples.begin() + i, image.samples.begin() + i + bytes);
  }
  return alpha;
}

ExampleImage SmoothImage(uint32_t xsize, uint32_t ysize, uint32_t channels, uint32_t bits) {
  ExampleImage image;
  image.xsize = xsize;
  image.ysize = ysize;
  image.channels = channels;
  image.bits = bits;
  image.samples = AsSamples(SmoothSamples(xsize, ysize, channels, bits));
  return image;
}

TEST_F(ExampleProgramsTest, LossyByDefaultInEveryLayout) {
  const std::string xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  const std::vector<uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  // Grey and colour, with and without alpha, both sample sizes.
  const uint32_t layouts[][2] = {{1, 8}, {2, 16}, {3, 16}, {4, 8}};
  for (const auto& layout : layouts) {
    const uint32_t channels = layout[0], bits = layout[1];
    SCOPED_TRACE("channels " + std::to_string(channels) + " bits " + std::to_string(bits));
    // Odd sizes: the last blocks are partly outside the picture.
    ExampleImage image = SmoothImage(45, 29, channels, bits);
    const bool metadata = channels == 4;
    if (metadata) {
      image.exif = exif;
      image.xmp.assign(xmp.begin(), xmp.end());
    }
    std::vector<uint8_t> png;
    ASSERT_EQ(EncodePng(image, &png), "");
    WriteBytes(Path("in.png"), png);
    RoundTrip(Path("in.png"), Path("lossy.vog"), Path("out.png"));

    ExampleImage decoded;
    ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
    EXPECT_EQ(decoded.xsize, image.xsize);
    EXPECT_EQ(decoded.ysize, image.ysize);
    EXPECT_EQ(decoded.channels, channels);
    EXPECT_EQ(decoded.bits, bits);
    EXPECT_TRUE(decoded.icc.empty());
    // Close, not equal: distance 1 is meant to be invisible, and on this
    // smooth picture stays far above the error of a wrong channel, a
    // shifted row or a misread colour space.
    const double psnr = ColourPsnr(image, decoded);
    EXPECT_GT(psnr, 36.0);
    EXPECT_LT(psnr, INFINITY);
    // Alpha keeps every sample.
    EXPECT_TRUE(AlphaSamples(decoded) == AlphaSamples(image));
    EXPECT_EQ(decoded.exif, image.exif);
    EXPECT_EQ(decoded.xmp, image.xmp);
  }
}

TEST_F(ExampleProgramsTest, LossyFileWithColourProfileComesOutInThatColour) {
  ExampleImage image = SmoothImage(40, 24, 3, 8);
  image.icc = vog::testing::MakeDisplayProfile();
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");
  WriteBytes(Path("in.png"), png);
  const RunResult enc = Run(VOGENC_PATH, "'" + Path("in.png") + "' '" + Path("coded.vog") + "'");
  ASSERT_EQ(enc.code, 0) << enc.output;
  const RunResult dec = Run(VOGDEC_PATH, "'" + Path("coded.vog") + "' '" + Path("out.png") + "'");
  ASSERT_EQ(dec.code, 0) << dec.output;
  ExampleImage decoded;
  ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
  if (!decoded.icc.empty()) {
    // In the input's own profile.
    EXPECT_EQ(decoded.icc, image.icc);
    EXPECT_GT(ColourPsnr(image, decoded), 36.0);
    return;
  }
  // In sRGB, said so: the input converted to sRGB by Little CMS is the judge.
  EXPECT_NE(dec.output.find("note: "), std::string::npos) << dec.output;
  cmsHPROFILE display = cmsOpenProfileFromMem(image.icc.data(),
                                              static_cast<cmsUInt32Number>(image.icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_NE(display, nullptr);
  ASSERT_NE(srgb, nullptr);
  cmsHTRANSFORM transform = cmsCreateTransform(display, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(transform, nullptr);
  ExampleImage expected = image;
  cmsDoTransform(transform, image.samples.data(), expected.samples.data(),
                 image.xsize * image.ysize);
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(display);
  EXPECT_GT(ColourPsnr(expected, decoded), 32.0);
}

TEST_F(ExampleProgramsTest, DistanceAndQualitySetTheRate) {
  const ExampleImage image = SmoothImage(48, 32, 3, 8);
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");
  WriteBytes(Path("in.png"), png);
  struct Case {
    const char* options;
    const char* summary;  // how the summary line names the distance
  };
  // In order of growing distance: each file is smaller and further off than
  // the one before. Quality 90 is distance 1 and quality 30 distance 6.4.
  const Case cases[] = {
      {"--distance 0.3", "distance 0.3,"},
      {"", "distance 1,"},
      {"--quality 90", "distance 1,"},
      {"--quality 30", "distance 6.4,"},
      {"--distance 25", "distance 25,"},
  };
  size_t previous_size = SIZE_MAX;
  double previous_psnr = INFINITY;
  std::vector<uint8_t> default_file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult enc =
        Run(VOGENC_PATH,
            std::string(c.options) + " '" + Path("in.png") + "' '" + Path("c.vog") + "'");
    ASSERT_EQ(enc.code, 0) << enc.output;
    EXPECT_NE(enc.output.find(c.summary), std::string::npos) << enc.output;
    const RunResult dec = Run(VOGDEC_PATH, "'" + Path("c.vog") + "' '" + Path("out.png") + "'");
    ASSERT_EQ(dec.code, 0) << dec.output;
    ExampleImage decoded;
    ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
    const std::vector<uint8_t> file = ReadBytes(Path("c.vog"));
    const double psnr = ColourPsnr(image, decoded);
    if (std::string(c.options).empty()) {
      default_file = file;
    } else if (std::string(c.options) == "--quality 90") {
      // The same distance gives the same file.
      EXPECT_TRUE(file == default_file);
      continue;
    }
    EXPECT_LT(file.size(), previous_size);
    EXPECT_LT(psnr, previous_psnr);
    previous_size = file.size();
    previous_psnr = psnr;
  }
  // Even the largest distance keeps the picture recognisable.
  EXPECT_GT(previous_psnr, 15.0);
}

TEST_F(ExampleProgramsTest, DistanceZeroAndQualityHundredAreLossless) {
  const std::vector<uint8_t> pam =
      NetpbmBytes("P7", 33, 19, 4, 8, PatternSamples(33, 19, 4, 8, 11));
  WriteBytes(Path("in.pam"), pam);
  const RunResult lossless =
      Run(VOGENC_PATH, "--lossless '" + Path("in.pam") + "' '" + Path("exact.vog") + "'");
  ASSERT_EQ(lossless.code, 0) << lossless.output;
  const std::vector<uint8_t> exact = ReadBytes(Path("exact.vog"));
  for (const char* options : {"--quality 100", "--distance 0"}) {
    SCOPED_TRACE(options);
    RoundTrip(Path("in.pam"), Path("coded.vog"), Path("out.pam"), options);
    EXPECT_TRUE(ReadBytes(Path("coded.vog")) == exact);
    EXPECT_EQ(ReadBytes(Path("out.pam")), pam);
  }
}

TEST_F(ExampleProgramsTest, ProgressiveFilesDecode) {
  // Larger than one 256 × 256 group, so that a DC frame has more than one
  // group of its own to send.
  const ExampleImage image = SmoothImage(264, 24, 3, 8);
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");
  WriteBytes(Path("in.png"), png);
  RoundTrip(Path("in.png"), Path("plain.vog"), Path("plain.png"));
  const std::vector<uint8_t> plain_file = ReadBytes(Path("plain.vog"));
  // A DC frame and AC passes; two levels of DC frames.
  for (const char* options : {"--progressive", "--progressive-dc 2"}) {
    SCOPED_TRACE(options);
    RoundTrip(Path("in.png"), Path("progressive.vog"), Path("progressive.png"), options);
    EXPECT_FALSE(ReadBytes(Path("progressive.vog")) == plain_file);
    ExampleImage progressive;
    ASSERT_EQ(DecodePng(ReadBytes(Path("progressive.png")), &progressive), "");
    // They change the order of the file more than what it ends with: the
    // AC passes add up to the same coefficients, and a DC frame codes the
    // DC again with a little loss of its own, far from the error of a
    // misplaced or missing DC.
    EXPECT_GT(ColourPsnr(image, progressive), 36.0);
  }

  // Lossless files stay exact when coded responsively.
  const std::vector<uint8_t> pam = NetpbmBytes("P6", 41, 23, 3, 8, PatternSamples(41, 23, 3, 8, 4));
  WriteBytes(Path("in.ppm"), pam);
  RoundTrip(Path("in.ppm"), Path("exact.vog"), Path("plain.ppm"), "--lossless");
  RoundTrip(Path("in.ppm"), Path("responsive.vog"), Path("out.ppm"), "--lossless --progressive");
  EXPECT_EQ(ReadBytes(Path("out.ppm")), pam);
  EXPECT_FALSE(ReadBytes(Path("exact.vog")) == ReadBytes(Path("responsive.vog")));

  // Effort 1 has no responsive lossless coding: the tool says so and takes
  // effort 2, whose file is progressive and as exact.
  const RunResult fast = Run(VOGENC_PATH, "--lossless --progressive --effort 1 '" +
                                              Path("in.ppm") + "' '" + Path("fast.vog") + "'");
  ASSERT_EQ(fast.code, 0) << fast.output;
  EXPECT_NE(fast.output.find("note: a progressive lossless file needs effort 2"),
            std::string::npos)
      << fast.output;
  RoundTrip(Path("in.ppm"), Path("effort1.vog"), Path("plain.ppm"), "--lossless --effort 1");
  RoundTrip(Path("in.ppm"), Path("effort2.vog"), Path("plain.ppm"),
            "--lossless --progressive --effort 2");
  EXPECT_FALSE(ReadBytes(Path("fast.vog")) == ReadBytes(Path("effort1.vog")));
  EXPECT_TRUE(ReadBytes(Path("fast.vog")) == ReadBytes(Path("effort2.vog")));
  ASSERT_EQ(Run(VOGDEC_PATH, "'" + Path("fast.vog") + "' '" + Path("fast.ppm") + "'").code, 0);
  EXPECT_EQ(ReadBytes(Path("fast.ppm")), pam);
}

TEST_F(ExampleProgramsTest, BadInputGivesOneMessageAndExitCodeOne) {
  const uint32_t xsize = 40, ysize = 30;
  const std::vector<uint8_t> pam =
      NetpbmBytes("P7", xsize, ysize, 3, 8, PatternSamples(xsize, ysize, 3, 8, 5));
  WriteBytes(Path("good.pam"), pam);
  ASSERT_EQ(
      Run(VOGENC_PATH, "--lossless '" + Path("good.pam") + "' '" + Path("good.vog") + "'").code, 0);
  const std::vector<uint8_t> coded = ReadBytes(Path("good.vog"));
  ExampleImage image;
  image.xsize = xsize;
  image.ysize = ysize;
  image.channels = 3;
  image.samples = AsSamples(PatternSamples(xsize, ysize, 3, 8, 5));
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case encoder_inputs[] = {
      {"truncated PNG", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
      {"PNG signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
      {"truncated PAM", std::vector<uint8_t>(pam.begin(), pam.end() - 1)},
      {"PAM claiming a huge size",
       [] {
         const std::string h = "P7\nWIDTH 1000000000\nHEIGHT 1000000000\nDEPTH 4\nMAXVAL 65535\nENDHDR\n";
         return std::vector<uint8_t>(h.begin(), h.end());
       }()},
      {"PGM sample above maxval",
       [] {
         const std::string h = "P5\n2 1\n100\n\x10\xC8";
         return std::vector<uint8_t>(h.begin(), h.end());
       }()},
      {"not an image", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"empty file", {}},
  };
  for (const Case& c : encoder_inputs) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path("bad.in"), c.bytes);
    ExpectOneMessage(Run(VOGENC_PATH, "'" + Path("bad.in") + "' '" + Path("bad.vog") + "'"),
                     "vogenc: ");
  }
  const Case decoder_inputs[] = {
      {"truncated codestream", std::vector<uint8_t>(coded.begin(), coded.end() - coded.size() / 3)},
      {"signature only", std::vector<uint8_t>(coded.begin(), coded.begin() + 2)},
      {"a PAM file", pam},
      {"empty file", {}},
  };
  for (const Case& c : decoder_inputs) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path("bad.vog"), c.bytes);
    ExpectOneMessage(Run(VOGDEC_PATH, "'" + Path("bad.vog") + "' '" + Path("bad.pam") + "'"),
                     "vogdec: ");
  }
  // Flipped bytes anywhere: success or one message, never a crash.
  for (size_t pos = 2; pos < coded.size(); pos += coded.size() / 11 + 1) {
    SCOPED_TRACE("byte " + std::to_string(pos) + " flipped");
    std::vector<uint8_t> damaged = coded;
    damaged[pos] ^= 0x5A;
    WriteBytes(Path("bad.vog"), damaged);
    const RunResult result = Run(VOGDEC_PATH, "'" + Path("bad.vog") + "' '" + Path("bad.pam") + "'");
    EXPECT_TRUE(result.exited) << result.output;
    if (result.code != 0) ExpectOneMessage(result, "vogdec: ");
  }
}

TEST_F(ExampleProgramsTest, UnreadablePathsAndBadOptions) {
  const std::string missing = "'" + Path("no/such/file") + "'";
  ExpectOneMessage(Run(VOGENC_PATH, missing + " '" + Path("x.vog") + "'"), "vogenc: ");
  ExpectOneMessage(Run(VOGDEC_PATH, missing + " '" + Path("x.png") + "'"), "vogdec: ");
  // A directory opens but cannot be read.
  ExpectOneMessage(Run(VOGENC_PATH, "'" + dir_ + "' '" + Path("x.vog") + "'"), "vogenc: ");
  // An output that cannot be created.
  const std::vector<uint8_t> pam = NetpbmBytes("P5", 3, 2, 1, 8, PatternSamples(3, 2, 1, 8, 1));
  WriteBytes(Path("in.pgm"), pam);
  ExpectOneMessage(Run(VOGENC_PATH, "--lossless '" + Path("in.pgm") + "' " + missing), "vogenc: ");
  ASSERT_EQ(
      Run(VOGENC_PATH, "--lossless '" + Path("in.pgm") + "' '" + Path("in.vog") + "'").code, 0);
  ExpectOneMessage(Run(VOGDEC_PATH, "'" + Path("in.vog") + "' " + missing), "vogdec: ");

  const char* const bad_options[] = {
      "--effort 11", "--effort 0", "--threads -1", "--effort", "--lossy",
      // Distances beyond 0..25, qualities beyond 0..100, and what is no number.
      "--distance 25.5", "--distance -1", "--distance", "--distance abc", "--distance nan",
      "--distance inf", "--distance 1e1", "--distance 1.5.2", "--quality 101", "--quality -3",
      "--quality 9x", "--progressive-dc 3", "--progressive-dc -1",
      // Two ways of choosing the coding at once.
      "--distance 2 --quality 80", "--lossless --distance 2", "--quality 100 --lossless"};
  for (const char* options : bad_options) {
    SCOPED_TRACE(options);
    const RunResult result =
        Run(VOGENC_PATH, std::string(options) + " '" + Path("in.pgm") + "' '" + Path("o.vog") + "'");
    EXPECT_EQ(result.code, 2) << result.output;
    EXPECT_EQ(result.output.rfind("vogenc: ", 0), 0u) << result.output;
  }
}

}  // namespace
}  // namespace vog_examples
