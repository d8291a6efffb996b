// SPDX-License-Identifier: BSD-3-Clause
// Pins the exact files the encoder writes through the public functions: small
// pictures of every channel layout at every effort (the fast lossless path
// at effort 1 among them), an animation, a container with a box, a frame
// wide enough to be encoded in chunks, frames with the options that steer
// the modular encoder, and recompressed JPEG files. Each file folds into a
// 64-bit digest recorded from the encoder as it stood when the test was
// written, so that a change of any written bit shows here. A deliberate
// change of the output updates the digests in the same commit; the failure
// message prints the new row to paste.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <vog/encode.h>

#include <hwy/targets.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using Bytes = std::vector<uint8_t>;

// 64-bit FNV-1a of the bytes, the length first.
uint64_t Fnv64(const Bytes& bytes) {
  uint64_t state = 0xcbf29ce484222325ull;
  auto add = [&state](uint8_t b) {
    state ^= b;
    state *= 0x100000001b3ull;
  };
  for (int i = 0; i < 8; ++i) add(static_cast<uint8_t>(uint64_t{bytes.size()} >> (8 * i)));
  for (uint8_t b : bytes) add(b);
  return state;
}

enum class Content {
  // Gradients with noise: predictors, trees and colour transforms have work.
  kGradient,
  // Eleven colours in blocks: the palette transforms take it.
  kFewColours,
};

struct Picture {
  const char* name;
  uint32_t xsize, ysize;
  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
  uint32_t channels;
  uint32_t bits;
  Content content = Content::kGradient;
};

// Interleaved samples of `picture`, little-endian at 16 bits.
Bytes MakePixels(const Picture& picture, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t max = (1u << picture.bits) - 1;
  Bytes bytes;
  for (uint32_t y = 0; y < picture.ysize; ++y) {
    for (uint32_t x = 0; x < picture.xsize; ++x) {
      for (uint32_t c = 0; c < picture.channels; ++c) {
        uint32_t v;
        if (picture.content == Content::kFewColours) {
          const uint32_t colour = ((x / 5) * 3 + (y / 4) * 7 + (x / 9)) % 11;
          v = (colour * (37 + 19 * c) + 11 * c) % 256 * (max / 255);
        } else {
          const uint64_t ramp = (uint64_t{x} * (c + 1) * 3 + y * 2) * max /
                                (3 * uint64_t{picture.xsize} + 2 * picture.ysize + 1);
          v = static_cast<uint32_t>(ramp) + rng() % (picture.bits > 8 ? 300 : 5);
          if (c == picture.channels - 1 && (picture.channels == 2 || picture.channels == 4)) {
            // Alpha: mostly opaque, with a soft edge.
            v = x < picture.xsize / 2 ? max : max - static_cast<uint32_t>(ramp) / 2;
          }
          if (v > max) v = max;
        }
        bytes.push_back(static_cast<uint8_t>(v));
        if (picture.bits > 8) bytes.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  return bytes;
}

using Options = std::vector<std::pair<VogEncoderOptionId, int64_t>>;

// How a picture is encoded besides its effort.
struct Recipe {
  uint32_t frames = 1;
  bool container = false;
  // An "xml " box before the frame and a Brotli-compressed "Exif" box after.
  bool boxes = false;
  // Lossy instead of lossless at this distance.
  float distance = 0.0f;
  // (option, value) pairs.
  Options options = {};
  // The image is coded in XYB (else in its stored colour space).
  bool xyb = false;
};

Recipe Lossless(Options options = {}) { return {1, false, false, 0.0f, std::move(options)}; }
Recipe Lossy(float distance, Options options) {
  return {1, false, false, distance, std::move(options)};
}
Recipe LossyXyb(float distance, Options options = {}) {
  return {1, false, false, distance, std::move(options), true};
}
Recipe Animation(uint32_t frames) { return {frames, false, false, 0.0f, {}}; }
Recipe ContainerWithBoxes() { return {1, true, true, 0.0f, {}}; }

// The whole file, or nothing when the encoder fails.
Bytes PullFile(VogEncoder* enc) {
  Bytes file;
  const VogEncoderStatus status = testing::PullAll(enc, &file);
  EXPECT_EQ(status, VOG_ENCODER_SUCCESS);
  if (status != VOG_ENCODER_SUCCESS) file.clear();
  return file;
}

Bytes Encode(const Picture& picture, int effort, const Recipe& recipe) {
  testing::EncoderPtr enc = testing::NewEncoder();
  VogBasicInfo info = testing::BasicInfo(picture.xsize, picture.ysize);
  const bool lossless = recipe.distance == 0.0f;
  info.uses_stored_profile = recipe.xyb ? VOG_FALSE : VOG_TRUE;
  info.bits_per_sample = picture.bits;
  const bool alpha = picture.channels == 2 || picture.channels == 4;
  info.num_color_channels = alpha ? picture.channels - 1 : picture.channels;
  if (alpha) {
    info.num_extra_channels = 1;
    info.alpha_bits = picture.bits;
  }
  if (recipe.frames > 1) {
    info.have_animation = VOG_TRUE;
    info.animation.tps_numerator = 10;
    info.animation.tps_denominator = 1;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, info.num_color_channels == 1 ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  if (recipe.container) {
    EXPECT_EQ(VogEncoderUseContainer(enc.get(), VOG_TRUE), VOG_ENCODER_SUCCESS);
  }
  if (recipe.boxes) {
    EXPECT_EQ(VogEncoderUseBoxes(enc.get()), VOG_ENCODER_SUCCESS);
  }

  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_NE(settings, nullptr);
  if (lossless) {
    EXPECT_EQ(VogEncoderSetFrameLossless(settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
  } else {
    EXPECT_EQ(VogEncoderSetFrameDistance(settings, recipe.distance), VOG_ENCODER_SUCCESS);
  }
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort),
            VOG_ENCODER_SUCCESS);
  for (const auto& [id, value] : recipe.options) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, id, value), VOG_ENCODER_SUCCESS)
        << "option " << id;
  }

  const VogPixelFormat format = {picture.channels,
                                 picture.bits > 8 ? VOG_DATA_TYPE_UINT16 : VOG_DATA_TYPE_UINT8,
                                 VOG_ENDIAN_LITTLE, 0};
  if (recipe.boxes) {
    const std::string xml = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    EXPECT_EQ(VogEncoderAddBox(enc.get(), "xml ", reinterpret_cast<const uint8_t*>(xml.data()),
                               xml.size(), VOG_FALSE),
              VOG_ENCODER_SUCCESS);
  }
  for (uint32_t f = 0; f < recipe.frames; ++f) {
    if (recipe.frames > 1) {
      VogFrameHeader header;
      VogEncoderInitFrameHeader(&header);
      header.duration = 1 + f;
      EXPECT_EQ(VogEncoderSetFrameHeader(settings, &header), VOG_ENCODER_SUCCESS);
    }
    const Bytes pixels = MakePixels(picture, 7 + f);
    EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
              VOG_ENCODER_SUCCESS);
  }
  if (recipe.boxes) {
    const uint8_t exif[] = {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    EXPECT_EQ(VogEncoderAddBox(enc.get(), "Exif", exif, sizeof(exif), VOG_TRUE),
              VOG_ENCODER_SUCCESS);
  }
  VogEncoderCloseInput(enc.get());
  return PullFile(enc.get());
}

struct EffortRow {
  Picture picture;
  Recipe recipe;
  // Digest of the file at effort 1 + i.
  uint64_t digests[10];
};

void PrintRow(const char* name, const uint64_t* digests, size_t count) {
  printf("    // %s\n    {", name);
  for (size_t i = 0; i < count; ++i) {
    printf("%s0x%016" PRIx64 "ull", i == 0 ? "" : i % 3 == 0 ? ",\n     " : ", ", digests[i]);
  }
  printf("},\n");
}

// Every channel layout at 8 bits, the 16-bit ones, 1 x 1 and odd sizes; the
// fast lossless path takes effort 1 of each.
const EffortRow kEffortRows[] = {
    {{"grey8 1x1", 1, 1, 1, 8},
     Lossless(),
     {0xaa0559bfb7cc2293ull, 0xb39db6136ee3765aull, 0xcc14ca880560327aull, 0xcc14ca880560327aull,
      0xe4c57e0f1d2510d6ull, 0xe4c57e0f1d2510d6ull, 0xe4c57e0f1d2510d6ull, 0xe4c57e0f1d2510d6ull,
      0xe4c57e0f1d2510d6ull, 0xe4c57e0f1d2510d6ull}},
    {{"rgba8 1x1", 1, 1, 4, 8},
     Lossless(),
     {0xb9583e71f4c21892ull, 0x932a703cbc3ea50eull, 0x403ecb8b854d12eeull, 0x403ecb8b854d12eeull,
      0xd9709a80e5d28181ull, 0xd9709a80e5d28181ull, 0xd9709a80e5d28181ull, 0xd9709a80e5d28181ull,
      0xd9709a80e5d28181ull, 0xd9709a80e5d28181ull}},
    {{"grey8 37x19", 37, 19, 1, 8},
     Lossless(),
     {0xea3db989dd92618full, 0x486528041fb333d9ull, 0xcece1c0965c68b8aull, 0x646a9f01a0560dd1ull,
      0x4c83b6b1048cece8ull, 0x745fc84f24f1af34ull, 0x3e94396188187d6bull, 0x809b32874cf55fceull,
      0x809b32874cf55fceull, 0x7ae67136bc04db7aull}},
    {{"grey-alpha8 17x9", 17, 9, 2, 8},
     Lossless(),
     {0xba0131c323dac399ull, 0x6dc214c00758f8fcull, 0x0f4766cfe91be77eull, 0xccbccd577b666ab6ull,
      0x0666e7c1954fcf06ull, 0x99232782638b2c19ull, 0x99232782638b2c19ull, 0x0acab16a4d036636ull,
      0x0acab16a4d036636ull, 0x0ca221f3de7de9a7ull}},
    {{"rgb8 33x17", 33, 17, 3, 8},
     Lossless(),
     {0x03accb34acd1ae1aull, 0xf4a52c4f865696b4ull, 0x2051841401fb9779ull, 0x8e208b6f5d4bd503ull,
      0x56e06306c92df7cbull, 0x0fca5c283b812195ull, 0x17ff95190f1bd9b1ull, 0x1c5e70cc524fa9f8ull,
      0xd143ec4e22b48355ull, 0x82e9df8bae11f23dull}},
    {{"rgba8 29x23", 29, 23, 4, 8},
     Lossless(),
     {0x37b28c0b90334993ull, 0x1d4ed9d643ee08efull, 0xcf23df9d82add3f0ull, 0x503ebf0ba498f4b8ull,
      0x8bb34ac2b867f9c3ull, 0xcb8a1401efbf4da1ull, 0xb0a1ec0c47bbe706ull, 0x43f9553f0c4fe517ull,
      0x9908826d60b4ad73ull, 0x8f374ca575b64b8bull}},
    {{"grey16 15x7", 15, 7, 1, 16},
     Lossless(),
     {0x9d31ed2bd36e289aull, 0xd2290b4106519276ull, 0xc9d8afbbaf72d27bull, 0xc9d8afbbaf72d27bull,
      0x942f0a7e477af97aull, 0x942f0a7e477af97aull, 0xc10773ff9da16342ull, 0x301775ce317e0b48ull,
      0x301775ce317e0b48ull, 0x9311d3ea75c2cf4aull}},
    {{"rgb16 21x13", 21, 13, 3, 16},
     Lossless(),
     {0x133b39e311de30cdull, 0x49b10c18c91d5d86ull, 0x362aaf441f44b75dull, 0x2cf169710f753c5full,
      0x8afebfb4ab77c580ull, 0x6abf88f765269a69ull, 0x56d0e365a8f5d564ull, 0x4859e0d4d08491b7ull,
      0x89cb793ad67af92eull, 0x0588ae8e4a76ec0eull}},
    {{"rgba16 19x11", 19, 11, 4, 16},
     Lossless(),
     {0x697027d97cef57ddull, 0x41fd3e7d4d9966f5ull, 0x5cbe602189316468ull, 0x6b453eaaa3621f09ull,
      0x0fb1651914bd9180ull, 0x01fe952731126b72ull, 0xcdf3a585cd1c1a14ull, 0x235842dd89059918ull,
      0x8fe9ca5287459217ull, 0x0b4d47382022cda7ull}},
    {{"rgb8 few colours 40x24", 40, 24, 3, 8, Content::kFewColours},
     Lossless(),
     {0xf3090b7d9b6b2cd6ull, 0x081204fc8f7a575eull, 0x457cbe57a064d85aull, 0xf6b362d38a5d355cull,
      0xffb98e6fde0b6295ull, 0x04b5f019237b7432ull, 0x04b5f019237b7432ull, 0x6545e2f687304e18ull,
      0x9011028b024c8cf4ull, 0x9e8bc22359021b99ull}},
    // Wider than 2048: efforts 2 to 9 encode it a DC group at a time.
    {{"rgb8 2049x2", 2049, 2, 3, 8},
     Lossless(),
     {0x8a934201e3ad8046ull, 0xb048deb2d885f158ull, 0x55f86850c35907c9ull, 0x7c659d58da4f4920ull,
      0x43144895ad776021ull, 0xe3536f72c1006437ull, 0x45504e809440b491ull, 0xa138689cbe230518ull,
      0xc3f032b318d26c4aull, 0x8d0f62f6be31e671ull}},
    // The fast lossless path takes no animations: effort 1 is effort 2.
    {{"rgb8 animation 11x7", 11, 7, 3, 8},
     Animation(2),
     {0xc5f70e143b4437abull, 0xc5f70e143b4437abull, 0x388d4c6e3246007dull, 0x263a4c18b08227eaull,
      0xf8e83c6f21a5f0f4ull, 0x799c4c809e3df117ull, 0xef09125b4b945759ull, 0xee4ab8343178871aull,
      0xaf61c807ccf84657ull, 0x1c345f7b4b48a164ull}},
    {{"rgba8 container with boxes 9x7", 9, 7, 4, 8},
     ContainerWithBoxes(),
     {0xda28c61f00bc086dull, 0xc6f8dcf43e9edcbfull, 0x817f75521760cba6ull, 0x1e7dabb715dd7c90ull,
      0x9788f99c61cd8e87ull, 0x9788f99c61cd8e87ull, 0x99f321abd3ccaf65ull, 0xf8050692e0feace5ull,
      0x1f1a420180aad97eull, 0x22350b1c43ddab4full}},
};

TEST(EncoderOutputDigestTest, EveryEffortWritesTheRecordedFiles) {
  for (const EffortRow& row : kEffortRows) {
    SCOPED_TRACE(row.picture.name);
    uint64_t actual[10];
    bool same = true;
    for (int effort = 1; effort <= 10; ++effort) {
      const Bytes file = Encode(row.picture, effort, row.recipe);
      ASSERT_FALSE(file.empty()) << "effort " << effort;
      actual[effort - 1] = Fnv64(file);
      EXPECT_EQ(actual[effort - 1], row.digests[effort - 1]) << "effort " << effort;
      same = same && actual[effort - 1] == row.digests[effort - 1];
    }
    if (!same) PrintRow(row.picture.name, actual, 10);
  }
}

struct OptionCase {
  const char* name;
  Picture picture;
  int effort;
  Recipe recipe;
  uint64_t digest;
};

// Options that steer the modular encoder's transforms, trees and entropy
// coding, one picture each.
const OptionCase kOptionCases[] = {
    {"squeeze",
     {"", 33, 17, 3, 8},
     7,
     Lossless({{VOG_OPTION_RESPONSIVE, 1}}),
     0x5dde71d907a83410ull},
    {"squeeze 16-bit rgba",
     {"", 19, 11, 4, 16},
     3,
     Lossless({{VOG_OPTION_RESPONSIVE, 1}}),
     0xae0fc1d225fe1991ull},
    {"lossy modular",
     {"", 33, 17, 3, 8},
     7,
     Lossy(1.5f, {{VOG_OPTION_MODULAR, 1}}),
     0xd218f5e7274ba3b9ull},
    {"lossy modular squeeze",
     {"", 33, 17, 3, 8},
     7,
     Lossy(2.0f, {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_RESPONSIVE, 1}}),
     0x05abbccb9af29701ull},
    // Streams of several groups share quantisation steps (added after the
    // first digests, recorded from the encoder as it was before the
    // refactoring that followed them).
    // Lossy with alpha: the colour of invisible pixels is filled from their
    // neighbours before coding (the digest changed from 0x1b9d3a9f706ec5c4
    // when the fill came; the file is otherwise byte for byte the same).
    // The colour is quantised at the steps of its own distance, which the
    // exact alpha's channel palette no longer makes finer (from
    // 0x240c112af38ef183, 11939 bytes, to 4066 bytes).
    {"lossy modular, groups of 128",
     {"", 300, 140, 4, 8},
     7,
     Lossy(1.0f, {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_MODULAR_GROUP_SIZE, 0}}),
     0xff9f81c10333f344ull},
    {"lossy palette",
     {"", 40, 24, 3, 8, Content::kFewColours},
     7,
     Lossless({{VOG_OPTION_LOSSY_PALETTE, 1}, {VOG_OPTION_PALETTE_COLOURS, 16}}),
     0x2f4601b0db43c8ebull},
    {"lossy palette gradient",
     {"", 33, 17, 3, 8},
     7,
     Lossless({{VOG_OPTION_LOSSY_PALETTE, 1}}),
     0x6c4e4ddcaff79b7cull},
    // More colours than the palette holds: the lossy choice diffuses its
    // error (added after the first digests, recorded from the encoder as
    // it was before the refactoring that followed them).
    {"lossy palette of 16 colours",
     {"", 33, 17, 3, 8},
     7,
     Lossless({{VOG_OPTION_LOSSY_PALETTE, 1}, {VOG_OPTION_PALETTE_COLOURS, 16}}),
     0x6ef5feb1cf49331aull},
    {"lossy palette of 12 colours, rgba",
     {"", 29, 23, 4, 8},
     3,
     Lossless({{VOG_OPTION_LOSSY_PALETTE, 1}, {VOG_OPTION_PALETTE_COLOURS, 12}}),
     0x63b4d18efa53beb6ull},
    {"lossy palette of 20 colours, 16-bit",
     {"", 21, 13, 3, 16},
     8,
     Lossless({{VOG_OPTION_LOSSY_PALETTE, 1}, {VOG_OPTION_PALETTE_COLOURS, 20}}),
     0x134aad9f9e7b0b9full},
    {"no palette",
     {"", 40, 24, 3, 8, Content::kFewColours},
     5,
     Lossless({{VOG_OPTION_PALETTE_COLOURS, 0}}),
     0x70cb04851025f841ull},
    {"unordered palette",
     {"", 40, 24, 4, 8, Content::kFewColours},
     8,
     Lossless({{VOG_OPTION_PALETTE_COLOURS, -1}}),
     0x844297e249c7d032ull},
    // The tree is learnt within the restrictions of the decoding speed; the
    // squeeze option left at -1 no longer counts as on and fixes the tree.
    {"decoding speed 2",
     {"", 33, 17, 3, 8},
     7,
     Lossless({{VOG_OPTION_DECODING_SPEED, 2}}),
     0x58c70cf88180dc88ull},
    {"decoding speed 4",
     {"", 33, 17, 3, 8},
     7,
     Lossless({{VOG_OPTION_DECODING_SPEED, 4}}),
     0x4fd85159e235ffadull},
    {"weighted predictor",
     {"", 33, 17, 3, 8},
     9,
     Lossless({{VOG_OPTION_MODULAR_PREDICTOR, 6}}),
     0x9710ea6d82941e21ull},
    {"every predictor",
     {"", 33, 17, 3, 8},
     5,
     Lossless({{VOG_OPTION_MODULAR_PREDICTOR, 15}}),
     0x954c3ae6ccd07eecull},
    {"previous channels",
     {"", 33, 17, 4, 8},
     8,
     Lossless({{VOG_OPTION_PREVIOUS_CHANNEL_PROPERTIES, 2}}),
     0x2b1d8021c172846full},
    {"colour transform type",
     {"", 33, 17, 3, 8},
     6,
     Lossless({{VOG_OPTION_LOSSLESS_COLOUR_TRANSFORM, 19}}),
     0x1212d0c47b6be154ull},
    {"groups of 128, centre first",
     {"", 300, 140, 3, 8},
     4,
     Lossless({{VOG_OPTION_MODULAR_GROUP_SIZE, 0}, {VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1}}),
     0xf65068fcf507d85bull},
    {"chunked 16-bit tall", {"", 6, 2100, 4, 16}, 6, Lossless(), 0xbccfb1fa3ed7e9e6ull},
};

TEST(EncoderOutputDigestTest, ModularOptionsWriteTheRecordedFiles) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Encode(c.picture, c.effort, c.recipe);
    ASSERT_FALSE(file.empty());
    const uint64_t actual = Fnv64(file);
    EXPECT_EQ(actual, c.digest);
    if (actual != c.digest) printf("    // %s: 0x%016" PRIx64 "ull\n", c.name, actual);
  }
}

// Lossy frames in XYB. Their bytes come from float arithmetic, whose last
// bits may differ between SIMD targets (the quantization's reciprocal
// estimates among them), so they are recorded on the portable target alone,
// which the library compiles everywhere and which rounds the same way under
// every compiler.
class ScalarTargetScope {
 public:
  ScalarTargetScope() { hwy::SetSupportedTargetsForTest(HWY_SCALAR); }
  ~ScalarTargetScope() { hwy::SetSupportedTargetsForTest(0); }
};

// Efforts 5 to 10 and every case below but the one at effort 4 and the
// modular one changed when the tables of the transforms larger than 8x8 came
// to follow the 8x8 DCT's at each frequency (the files choose those
// transforms now); efforts 1 to 4 code 8x8 DCTs alone and kept theirs.
const EffortRow kVarDctEffortRow = {
    {"rgb8 33x17 at distance 1", 33, 17, 3, 8},
    LossyXyb(1.0f),
    {0xed16827040a078edull, 0xed16827040a078edull, 0x5006397b4b8a0c30ull, 0xf9321b46720d23d4ull,
     0x9d6f1e8f7666bcb3ull, 0xf77e44c5d5143218ull, 0x90734da5b02c4060ull, 0xa2989280f77b6cf4ull,
     0x3d5760e75675dd05ull, 0x3d5760e75675dd05ull}};

const OptionCase kVarDctCases[] = {
    {"rgba 29x23", {"", 29, 23, 4, 8}, 7, LossyXyb(2.0f), 0xd23aa5aef80576ddull},
    {"grey 37x19", {"", 37, 19, 1, 8}, 5, LossyXyb(1.0f), 0x8b984b5ceab30944ull},
    {"two passes", {"", 33, 17, 3, 8}, 7, LossyXyb(1.0f, {{VOG_OPTION_TWO_PASS_AC, 1}}),
     0x25a6cc90c4d1ca79ull},
    {"three passes, groups of 128 in centre-first order",
     {"", 300, 140, 3, 8},
     4,
     LossyXyb(1.5f, {{VOG_OPTION_THREE_PASS_AC, 1}, {VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1}}),
     0x9ac4801cff7428b5ull},
    {"progressive DC", {"", 33, 17, 3, 8}, 7, LossyXyb(1.0f, {{VOG_OPTION_PROGRESSIVE_DC, 2}}),
     0x5105d98b45519bdfull},
    {"resampled by the distance", {"", 33, 17, 3, 8}, 7, LossyXyb(21.0f),
     0x4a6088c5fbae19afull},
    {"modular in XYB", {"", 33, 17, 3, 8}, 7, LossyXyb(1.0f, {{VOG_OPTION_MODULAR, 1}}),
     0xd3d525c7b48efd58ull},
    // Wider than 2048: encoded a DC group at a time.
    {"chunked", {"", 2100, 3, 3, 8}, 7, LossyXyb(1.0f), 0x7bf46442bab26821ull},
};

TEST(EncoderOutputDigestTest, VarDctFramesWriteTheRecordedFiles) {
  ScalarTargetScope scalar;
  {
    const EffortRow& row = kVarDctEffortRow;
    SCOPED_TRACE(row.picture.name);
    uint64_t actual[10];
    bool same = true;
    for (int effort = 1; effort <= 10; ++effort) {
      const Bytes file = Encode(row.picture, effort, row.recipe);
      ASSERT_FALSE(file.empty()) << "effort " << effort;
      actual[effort - 1] = Fnv64(file);
      EXPECT_EQ(actual[effort - 1], row.digests[effort - 1]) << "effort " << effort;
      same = same && actual[effort - 1] == row.digests[effort - 1];
    }
    if (!same) PrintRow(row.picture.name, actual, 10);
  }
  for (const OptionCase& c : kVarDctCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Encode(c.picture, c.effort, c.recipe);
    ASSERT_FALSE(file.empty());
    const uint64_t actual = Fnv64(file);
    EXPECT_EQ(actual, c.digest);
    if (actual != c.digest) printf("    // %s: 0x%016" PRIx64 "ull\n", c.name, actual);
  }
}

struct JpegCase {
  const char* name;
  const char* cjpeg_args;
  uint32_t xsize, ysize;
  bool grey;
  bool store_metadata;
  int effort;
  // The JPEG file that cjpeg made when the digest was recorded, and the
  // recompressed file.
  uint64_t jpeg_digest;
  uint64_t digest;
  // Progressive AC passes: 1, 2 or 3.
  int passes = 1;
};

const JpegCase kJpegCases[] = {
    {"rgb 4:2:0 with reconstruction data", "-quality 85 -sample 2x2", 41, 27, false, true, 7,
     0x1e897f1c9aca7f25ull, 0xfe16c2e60793438cull},
    {"grey progressive", "-quality 70 -progressive", 35, 21, true, false, 3, 0x6e03336f107bbeb2ull,
     0x439c0e90e32ccdd6ull},
    {"rgb 4:4:4 effort 9", "-quality 92 -sample 1x1", 24, 16, false, true, 9, 0x3b3bf3d97e8877f0ull,
     0x96008f70afb8210cull},
    // Six groups, each pass with its own orders (at effort 7 drawn from a
    // sample of the blocks), code and sections.
    {"rgb 4:2:0 two passes", "-quality 80 -sample 2x2", 300, 150, false, false, 7,
     0xe20f448cc7b02963ull, 0xe5eef21cd4205c4dull, 2},
    {"rgb 4:4:4 three passes", "-quality 90 -sample 1x1", 300, 150, false, true, 9,
     0x21db8c8dfcbb6661ull, 0xf085bfe3a19d4486ull, 3},
};

Bytes Recompress(const Bytes& jpeg, bool store_metadata, int effort, int passes) {
  testing::EncoderPtr enc = testing::NewEncoder();
  if (store_metadata) {
    EXPECT_EQ(VogEncoderUseContainer(enc.get(), VOG_TRUE), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderStoreJPEGMetadata(enc.get(), VOG_TRUE), VOG_ENCODER_SUCCESS);
  }
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort),
            VOG_ENCODER_SUCCESS);
  if (passes > 1) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(
                  settings, passes == 2 ? VOG_OPTION_TWO_PASS_AC : VOG_OPTION_THREE_PASS_AC, 1),
              VOG_ENCODER_SUCCESS);
  }
  EXPECT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  return PullFile(enc.get());
}

TEST(EncoderOutputDigestTest, RecompressedJpegFilesAreTheRecordedFiles) {
  std::string other_cjpeg;
  for (const JpegCase& c : kJpegCases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg =
        testing::RunCjpeg(c.cjpeg_args, testing::MakeTestPnm(c.xsize, c.ysize, c.grey, 5));
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    // Another cjpeg may write other files; only ours can be compared.
    if (Fnv64(jpeg) != c.jpeg_digest) {
      printf("    // %s: cjpeg wrote 0x%016" PRIx64 "ull\n", c.name, Fnv64(jpeg));
      other_cjpeg += std::string(" ") + c.name + ";";
      continue;
    }
    const Bytes file = Recompress(jpeg, c.store_metadata, c.effort, c.passes);
    ASSERT_FALSE(file.empty());
    const uint64_t actual = Fnv64(file);
    EXPECT_EQ(actual, c.digest);
    if (actual != c.digest) printf("    // %s: 0x%016" PRIx64 "ull\n", c.name, actual);
  }
  if (!other_cjpeg.empty()) GTEST_SKIP() << "cjpeg wrote other files for" << other_cjpeg;
}

}  // namespace
}  // namespace vog
