// SPDX-License-Identifier: BSD-3-Clause
// Encodes pictures drawn from the fuzz bytes through the public encoder and
// decodes the files with our decoder. The first bytes choose the picture
// (size, channels, sample type, bit depth, alpha and extra channels), the
// distance or lossless coding, the effort and a set of frame options; the
// rest are the samples, repeated as often as the picture needs. Oracles:
// every call ends in success or a failure status; a file the encoder wrote
// decodes, to a picture of the input's size; a lossless frame decodes to
// its input's samples exactly.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <hwy/targets.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "encoder_api/encoder_fuzzer_input.h"
#include "testing/encoder_output.h"
#include "testing/fuzz_seeds.h"
#include "testing/libfuzzer_flags.h"
#include "testing/pixel_decode.h"

namespace {

using vog::testing::EncoderFuzzCase;
using vog::testing::ExpectedChannel;
using vog::testing::FuzzChannel;
using vog::testing::FuzzPicture;

// Output beyond this is a failure of the run, not of the encoder: pictures
// of a few thousand pixels never need so much.
constexpr size_t kMaxOutputSize = size_t{1} << 24;

void Check(bool condition) {
  if (!condition) abort();
}

// One pool for the process: starting threads for every input costs more
// than encoding a small picture.
void* SharedPool() {
  static void* const pool = VogThreadParallelRunnerCreate(nullptr, 3);
  Check(pool != nullptr);
  return pool;
}

void SetOption(VogEncoderFrameSettings* settings, int32_t option, int64_t value) {
  if (value != EncoderFuzzCase::kLeave) VogEncoderFrameSettingsSetOption(settings, option, value);
}

// The file the encoder writes for `c`, or nothing when a call refuses it.
// Any status but success and failure (or more output wanted) traps.
bool Encode(const EncoderFuzzCase& c, const FuzzPicture& picture, std::vector<uint8_t>* file) {
  VogEncoder* enc = VogEncoderCreate(vog::testing::CappedHeap());
  Check(enc != nullptr);
  if (c.use_runner) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, SharedPool());
  if (c.container) VogEncoderUseContainer(enc, VOG_TRUE);
  bool ok = VogEncoderSetBasicInfo(enc, &picture.info) == VOG_ENCODER_SUCCESS;
  for (size_t i = 0; ok && i < picture.extra.size(); ++i) {
    ok = VogEncoderSetExtraChannelInfo(enc, i, &picture.extra[i].info) == VOG_ENCODER_SUCCESS;
  }
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, picture.info.num_color_channels == 1 ? VOG_TRUE : VOG_FALSE);
  ok = ok && VogEncoderSetColorEncoding(enc, &colour) == VOG_ENCODER_SUCCESS;
  VogEncoderFrameSettings* settings = ok ? VogEncoderFrameSettingsCreate(enc, nullptr) : nullptr;
  if (settings != nullptr) {
    if (c.lossless) {
      ok = VogEncoderSetFrameLossless(settings, VOG_TRUE) == VOG_ENCODER_SUCCESS;
    } else {
      VogEncoderSetFrameDistance(settings, c.Distance());
    }
    VogBitDepth depth = {
        c.from_codestream ? VOG_BIT_DEPTH_FROM_CODESTREAM : VOG_BIT_DEPTH_FROM_PIXEL_FORMAT, 0, 0};
    VogEncoderSetFrameBitDepth(settings, &depth);
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, c.Effort());
    SetOption(settings, VOG_OPTION_DECODING_SPEED, c.DecodingSpeed());
    SetOption(settings, VOG_OPTION_MODULAR, EncoderFuzzCase::TriState(c.modular));
    SetOption(settings, VOG_OPTION_GABORISH, EncoderFuzzCase::TriState(c.gaborish));
    SetOption(settings, VOG_OPTION_EPF, c.Epf());
    SetOption(settings, VOG_OPTION_RESAMPLING, EncoderFuzzCase::Resampling(c.resampling));
    SetOption(settings, VOG_OPTION_EXTRA_CHANNEL_RESAMPLING,
              EncoderFuzzCase::Resampling(c.ec_resampling));
    SetOption(settings, VOG_OPTION_KEEP_INVISIBLE, EncoderFuzzCase::TriState(c.keep_invisible));
    SetOption(settings, VOG_OPTION_NOISE, EncoderFuzzCase::TriState(c.noise));
    SetOption(settings, VOG_OPTION_PATCHES, EncoderFuzzCase::TriState(c.patches));
    SetOption(settings, VOG_OPTION_DOTS, c.Flag(c.dots));
    SetOption(settings, VOG_OPTION_PROGRESSIVE_DC, c.ProgressiveDc());
    SetOption(settings, VOG_OPTION_RESPONSIVE, EncoderFuzzCase::TriState(c.responsive));
    SetOption(settings, VOG_OPTION_TWO_PASS_AC, c.Flag(c.two_pass_ac));
    SetOption(settings, VOG_OPTION_THREE_PASS_AC, c.Flag(c.three_pass_ac));
    SetOption(settings, VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, c.Flag(c.centre_first));
    SetOption(settings, VOG_OPTION_MODULAR_PREDICTOR, c.Predictor());
    SetOption(settings, VOG_OPTION_BUFFERING, c.Buffering());
    SetOption(settings, VOG_OPTION_MODULAR_GROUP_SIZE,
              c.small_groups != 0 ? 0 : EncoderFuzzCase::kLeave);
    if (c.PhotonNoise() > 0.0f) {
      VogEncoderFrameSettingsSetFloatOption(settings, VOG_OPTION_PHOTON_NOISE, c.PhotonNoise());
    }
    ok = ok && VogEncoderAddImageFrame(settings, &picture.format, picture.colour.data(),
                                       picture.colour.size()) == VOG_ENCODER_SUCCESS;
    for (size_t i = 0; ok && i < picture.extra.size(); ++i) {
      const FuzzChannel& channel = picture.extra[i];
      if (channel.in_colour_buffer) continue;
      ok = VogEncoderSetExtraChannelBuffer(settings, &picture.extra_format, channel.input.data(),
                                           channel.input.size(),
                                           static_cast<uint32_t>(i)) == VOG_ENCODER_SUCCESS;
    }
  }
  bool done = false;
  if (settings != nullptr && ok) {
    VogEncoderCloseInput(enc);
    const VogEncoderStatus status = vog::testing::PullEncoderOutput(enc, kMaxOutputSize, file);
    Check(status == VOG_ENCODER_SUCCESS || status == VOG_ENCODER_ERROR);
    done = status == VOG_ENCODER_SUCCESS;
  }
  VogEncoderDestroy(enc);
  return done;
}

// What the decoder gives back for a picture: the colour buffer and one
// buffer per extra channel, in the output formats of `picture`.
struct Decoded {
  bool ok = false;
  VogBasicInfo info = {};
  int frames = 0;
  std::vector<uint8_t> colour;
  std::vector<std::vector<uint8_t>> extra;
};

Decoded Decode(const std::vector<uint8_t>& file, const FuzzPicture& picture) {
  Decoded out;
  VogDecoder* dec = VogDecoderCreate(vog::testing::CappedHeap());
  Check(dec != nullptr);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY);
  // Spot colours stay in their own channels, so that the colour samples can
  // be compared with the input's.
  VogDecoderSetRenderSpotcolors(dec, VOG_FALSE);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  // Bounded: every call returns an event or ends, and a one-frame file
  // has few events.
  for (int calls = 0; calls < 64; ++calls) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_OK) {
      out.ok = out.frames == 1;
      break;
    }
    if (status == VOG_EVENT_IMAGE_INFO) {
      if (VogDecoderGetBasicInfo(dec, &out.info) != VOG_DECODER_OK) break;
    } else if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      size_t size = 0;
      if (VogDecoderImageOutBufferSize(dec, &picture.output_format, &size) != VOG_DECODER_OK) {
        break;
      }
      out.colour.assign(size, 0x88);
      if (VogDecoderSetImageOutBuffer(dec, &picture.output_format, out.colour.data(), size) !=
              VOG_DECODER_OK ||
          VogDecoderSetImageOutBitDepth(dec, &picture.output_depth) != VOG_DECODER_OK) {
        break;
      }
      out.extra.resize(out.info.num_extra_channels);
      for (uint32_t i = 0; i < out.info.num_extra_channels; ++i) {
        if (VogDecoderExtraChannelBufferSize(dec, &picture.output_extra_format, &size, i) !=
            VOG_DECODER_OK) {
          break;
        }
        out.extra[i].assign(size, 0x88);
        VogDecoderSetExtraChannelBuffer(dec, &picture.output_extra_format, out.extra[i].data(),
                                        size, i);
      }
    } else if (status == VOG_EVENT_IMAGE_READY) {
      ++out.frames;
    } else {
      break;
    }
  }
  VogDecoderDestroy(dec);
  return out;
}

// Whether every checked sample of `picture` came back.
bool SamplesCameBack(const FuzzPicture& picture, const Decoded& decoded) {
  for (const ExpectedChannel& channel : picture.colour_expected) {
    if (!channel.Matches(decoded.colour, picture.output_format)) return false;
  }
  if (decoded.extra.size() != picture.extra.size()) return false;
  for (size_t i = 0; i < picture.extra.size(); ++i) {
    if (!picture.extra[i].expected.Matches(decoded.extra[i], picture.output_extra_format)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Under libFuzzer: inputs of up to 4 kB (the samples repeat, so longer
// inputs would add time and no new pictures) and the plain power schedule,
// as the reader targets have.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vog::testing::AddLibFuzzerDefaults(argc, argv, {"-max_len=4096", "-entropic=0"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EncoderFuzzCase c;
  if (!c.Parse(data, size)) return 0;
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  hwy::SetSupportedTargetsForTest(targets[c.simd_target % targets.size()]);
  const FuzzPicture picture = FuzzPicture::Make(c, data + EncoderFuzzCase::kHeaderSize,
                                                size - EncoderFuzzCase::kHeaderSize);
  std::vector<uint8_t> file;
  if (Encode(c, picture, &file)) {
    const Decoded decoded = Decode(file, picture);
    Check(decoded.ok && decoded.info.xsize == c.xsize && decoded.info.ysize == c.ysize &&
          decoded.info.num_extra_channels == picture.extra.size());
    if (c.lossless) Check(SamplesCameBack(picture, decoded));
  }
  hwy::SetSupportedTargetsForTest(0);
  return 0;
}

namespace {

using Bytes = std::vector<uint8_t>;

// Samples of a photo-like picture: smooth waves, edges and a little noise,
// `channels` bytes a pixel.
Bytes PhotoSamples(uint32_t xsize, uint32_t ysize, uint32_t channels, uint32_t seed) {
  Bytes out;
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        state = state * 1103515245u + 12345u;
        const double wave = 60 * sin(0.13 * x + 0.7 * c + seed) + 40 * cos(0.21 * y + 0.3 * c);
        const double edge = (x + 2 * y) % 23 < 11 ? 30 : -30;
        const int v = static_cast<int>(128 + wave + edge) + static_cast<int>((state >> 24) % 9) - 4;
        out.push_back(static_cast<uint8_t>(std::min(255, std::max(0, v))));
      }
    }
  }
  return out;
}

// Samples of a screen-like grey picture: dark glyphs of a few shapes
// repeated along lines of text on white, the content the patch search
// takes for patches.
Bytes ScreenSamples(uint32_t xsize, uint32_t ysize) {
  static constexpr uint8_t kGlyphs[3][7] = {{0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
                                            {0x1E, 0x11, 0x1E, 0x11, 0x11, 0x11, 0x1E},
                                            {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}};
  Bytes out(size_t{xsize} * ysize, 255);
  for (uint32_t y = 0; y < ysize; ++y) {
    const uint32_t line = y / 10, row = y % 10;
    if (row < 1 || row > 7) continue;
    for (uint32_t x = 0; x < xsize; ++x) {
      const uint32_t cell = x / 7, column = x % 7;
      if (column < 1 || column > 5) continue;
      const uint8_t bits = kGlyphs[(cell + line) % 3][row - 1];
      if ((bits >> (5 - column)) & 1) out[size_t{y} * xsize + x] = 20;
    }
  }
  return out;
}

// A seed: the settings of `c`, then `samples`.
Bytes Seed(const EncoderFuzzCase& c, const Bytes& samples) {
  // Sized once and filled (see ControlBytesThen in testing/fuzz_seeds.h).
  const Bytes header = c.Header();
  Bytes seed(header.size() + samples.size());
  std::copy(header.begin(), header.end(), seed.begin());
  std::copy(samples.begin(), samples.end(),
            seed.begin() + static_cast<std::ptrdiff_t>(header.size()));
  // The settings must read back as written.
  EncoderFuzzCase read;
  Check(read.Parse(seed.data(), seed.size()) && read.Header() == c.Header());
  return seed;
}

EncoderFuzzCase Picture(uint32_t xsize, uint32_t ysize, uint32_t type, bool grey, bool alpha) {
  EncoderFuzzCase c;
  c.xsize = xsize;
  c.ysize = ysize;
  c.type = type;
  c.grey = grey;
  c.alpha = alpha;
  return c;
}

EncoderFuzzCase Lossless(EncoderFuzzCase c, int effort) {
  c.lossless = true;
  c.effort_code = static_cast<uint32_t>(effort - 1);
  return c;
}

EncoderFuzzCase Lossy(EncoderFuzzCase c, float distance, int effort) {
  c.distance_step = static_cast<uint32_t>(lround((distance - 0.1f) / 0.2f));
  c.effort_code = static_cast<uint32_t>(effort - 1);
  return c;
}

// Cases of faults found by this target and fixed since: each trapped once.
std::vector<Bytes> FixedFaultSeeds() {
  std::vector<Bytes> seeds;
  // A lossless RGBA picture of 164 × 6 at efforts 5 and 7: the patch search
  // placed a 28 × 8 patch past the bottom edge, and the decoder refused
  // the file. Its samples repeat these 162 bytes.
  static constexpr uint8_t kPatchOutside[162] = {
      0xff, 0xff, 0xff, 0xff, 0xdf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x2f,
      0xff, 0xff, 0xff, 0xff, 0xdb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc3,
      0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
      0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
      0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
      0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
      0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
      0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3, 0xc3,
      0xc3, 0xb1, 0xbf, 0xa6, 0xea, 0xbe, 0xa5, 0xea, 0xbc, 0xa4, 0xeb, 0xb9, 0xa2, 0xeb, 0xb7,
      0xa1, 0xec, 0xae, 0x14, 0x77, 0xaa, 0x51, 0x59, 0x09, 0xed, 0xa3, 0x08};
  const Bytes patch_outside(kPatchOutside, kPatchOutside + sizeof(kPatchOutside));
  for (int effort : {5, 7}) {
    seeds.push_back(Seed(Lossless(Picture(164, 6, 0, false, true), effort), patch_outside));
  }
  // Lossless frames at effort 7 with options that change the decoded
  // samples: gaborish forced on, two iterations of the edge-preserving
  // filter, photon noise, resampling by 2, and the alpha channel of an
  // RGBA frame resampled by 2.
  const Bytes photo = PhotoSamples(24, 16, 3, 3);
  EncoderFuzzCase gab = Lossless(Picture(24, 16, 0, false, false), 7);
  gab.gaborish = 3;
  seeds.push_back(Seed(gab, photo));
  EncoderFuzzCase epf = Lossless(Picture(24, 16, 0, false, false), 7);
  epf.epf = 4;
  seeds.push_back(Seed(epf, photo));
  EncoderFuzzCase noisy = Lossless(Picture(24, 16, 0, false, false), 7);
  noisy.photon_noise = 4;
  seeds.push_back(Seed(noisy, photo));
  EncoderFuzzCase resampled = Lossless(Picture(24, 16, 0, false, false), 7);
  resampled.resampling = 3;
  seeds.push_back(Seed(resampled, photo));
  EncoderFuzzCase alpha_resampled = Lossless(Picture(24, 16, 0, false, true), 7);
  alpha_resampled.ec_resampling = 3;
  seeds.push_back(Seed(alpha_resampled, PhotoSamples(24, 16, 4, 6)));
  // Lossless samples coded at depths whose levels are not 8- or 16-bit
  // values, read back in the type's range: the decoder's dither of 8-bit
  // output (6-bit grey with an 8-bit alpha and a depth channel, 9-bit RGB
  // with a 1-bit selection mask) and the float rounding of its 16-bit
  // output (15-bit grey) moved some a step, and the target took that for
  // lost samples.
  EncoderFuzzCase six_bits = Lossless(Picture(6, 24, 0, true, true), 3);
  six_bits.depth_index = 5;
  six_bits.extra_depth = 1;
  six_bits.alpha_own_buffer = true;
  six_bits.premultiplied = true;
  six_bits.num_other_extra = 1;
  seeds.push_back(Seed(six_bits, photo));
  EncoderFuzzCase nine_bits = Lossless(Picture(60, 1, 0, false, false), 2);
  nine_bits.depth_index = 8;
  nine_bits.extra_depth = 2;
  nine_bits.num_other_extra = 1;
  nine_bits.extra_types[0] = 3;
  seeds.push_back(Seed(nine_bits, photo));
  // 32937 is level 16468 of 15 bits, which the float conversion to 16 bits
  // takes to 32936.5, and so to 32936.
  EncoderFuzzCase fifteen_bits = Lossless(Picture(8, 2, 1, true, false), 1);
  fifteen_bits.depth_index = 14;
  seeds.push_back(Seed(fifteen_bits, {0x54, 0x40}));
  // Float samples as the bytes give them, lossless and squeezed at an
  // integer depth of 14 bits: samples far outside the depth's range
  // (2e5 and -2e5, levels beyond 32 bits, taken as the 32-bit ends) made
  // squeeze residuals that 32 bits do not hold, and samples in range came
  // back wrong.
  EncoderFuzzCase squeezed = Lossless(Picture(16, 16, 3, true, false), 1);
  squeezed.depth_index = 6;
  squeezed.raw_samples = true;
  squeezed.responsive = 3;
  Bytes far_outside;
  for (int i = 0; i < 20; ++i) {
    for (const float v : {2e5f, -2e5f, static_cast<float>(i) / 20}) {
      const uint32_t bits = vog::testing::FloatBits(v);
      for (int b = 0; b < 4; ++b) far_outside.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
  }
  seeds.push_back(Seed(squeezed, far_outside));
  return seeds;
}

}  // namespace

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<Bytes> seeds;
  // Small pictures, most of them: short runs, and mutations that reach
  // the settings as often as the samples.
  const Bytes photo = PhotoSamples(16, 12, 3, 1);
  const Bytes photo_rgba = PhotoSamples(16, 12, 4, 2);
  // Lossy VarDCT at the default effort, and at efforts 3 and 9.
  seeds.push_back(Seed(Lossy(Picture(16, 12, 0, false, false), 1.0f, 7), photo));
  seeds.push_back(Seed(Lossy(Picture(24, 16, 0, false, false), 2.5f, 3), photo));
  EncoderFuzzCase slow = Lossy(Picture(12, 9, 1, false, false), 0.5f, 9);
  slow.use_runner = true;
  seeds.push_back(Seed(slow, photo));
  // Lossless: the fast path at effort 1 (RGBA), 12-bit grey read at the
  // codestream's depth, float32 samples, extra channels of every type.
  seeds.push_back(Seed(Lossless(Picture(16, 12, 0, false, true), 1), photo_rgba));
  EncoderFuzzCase grey = Lossless(Picture(24, 10, 1, true, false), 3);
  grey.depth_index = 11;
  grey.from_codestream = true;
  seeds.push_back(Seed(grey, photo));
  EncoderFuzzCase floats = Lossless(Picture(12, 10, 3, false, false), 2);
  floats.depth_index = 8;
  seeds.push_back(Seed(floats, photo));
  EncoderFuzzCase extras = Lossless(Picture(16, 10, 0, false, true), 4);
  extras.alpha_own_buffer = true;
  extras.num_other_extra = 3;
  extras.extra_types[0] = 0;
  extras.extra_types[1] = 1;
  extras.extra_types[2] = 3;
  seeds.push_back(Seed(extras, photo));
  // Lossy modular (squeezed), progressive VarDCT, half floats in XYB.
  EncoderFuzzCase modular = Lossy(Picture(16, 12, 0, false, false), 1.5f, 6);
  modular.modular = 3;
  modular.responsive = 3;
  seeds.push_back(Seed(modular, photo));
  EncoderFuzzCase progressive = Lossy(Picture(24, 16, 0, false, false), 1.0f, 7);
  progressive.progressive_dc = 2;
  progressive.two_pass_ac = 1;
  progressive.centre_first = 1;
  progressive.container = true;
  seeds.push_back(Seed(progressive, photo));
  EncoderFuzzCase half = Lossy(Picture(16, 16, 2, false, true), 2.0f, 5);
  half.depth_index = 9;
  half.xyb = true;
  seeds.push_back(Seed(half, photo_rgba));
  // Frames wider than a DC group, coded one group at a time.
  seeds.push_back(Seed(Lossy(Picture(2100, 1, 0, false, false), 1.0f, 7), photo));
  seeds.push_back(Seed(Lossless(Picture(4096, 1, 0, true, false), 2), photo));
  // Float samples as the bytes give them, NaN and infinities included.
  EncoderFuzzCase raw = Lossy(Picture(8, 8, 3, false, false), 1.0f, 3);
  raw.raw_samples = true;
  seeds.push_back(Seed(raw, photo));

  // Faults found from outside that never trapped here: requests refused
  // late, or coded far worse than their neighbours.
  // Gaborish forced on for a lossless frame at effort 3 (encoding failed).
  EncoderFuzzCase gab = Lossless(Picture(24, 16, 0, false, false), 3);
  gab.gaborish = 3;
  seeds.push_back(Seed(gab, photo));
  // Decoding speed 1 on a lossless frame (files far larger than raw).
  EncoderFuzzCase speed = Lossless(Picture(24, 16, 0, false, false), 5);
  speed.decoding_speed = 1;
  seeds.push_back(Seed(speed, photo));
  // Half-float alpha downsampled (resampled, and at distance 20).
  EncoderFuzzCase half_alpha = Lossy(Picture(16, 12, 2, false, true), 1.0f, 7);
  half_alpha.depth_index = 9;
  half_alpha.ec_resampling = 3;
  seeds.push_back(Seed(half_alpha, photo_rgba));
  half_alpha.ec_resampling = 0;
  half_alpha.distance_step = 99;
  seeds.push_back(Seed(half_alpha, photo_rgba));
  // Lossy modular coding of float samples in XYB.
  EncoderFuzzCase float_xyb = Lossy(Picture(12, 10, 3, false, false), 1.0f, 7);
  float_xyb.depth_index = 8;
  float_xyb.xyb = true;
  float_xyb.modular = 3;
  seeds.push_back(Seed(float_xyb, photo));
  // Photon noise of ISO 10^9.
  EncoderFuzzCase loud = Lossy(Picture(16, 12, 0, false, false), 1.0f, 7);
  loud.photon_noise = 7;
  seeds.push_back(Seed(loud, photo));
  // A float depth of one exponent bit.
  EncoderFuzzCase one_exponent = Lossless(Picture(12, 10, 3, false, false), 3);
  one_exponent.depth_index = 15;
  seeds.push_back(Seed(one_exponent, photo));
  // A uint16 buffer read at the codestream's depth of an 8-bit image, and
  // resampling with progressive DC.
  EncoderFuzzCase narrow = Lossless(Picture(12, 10, 1, false, false), 3);
  narrow.depth_index = 7;
  narrow.from_codestream = true;
  seeds.push_back(Seed(narrow, photo));
  EncoderFuzzCase dc_resampled = Lossy(Picture(24, 16, 0, false, false), 1.0f, 7);
  dc_resampled.resampling = 3;
  dc_resampled.progressive_dc = 2;
  seeds.push_back(Seed(dc_resampled, photo));
  // Pictures under 8 pixels high or wide at efforts 8 and 9.
  seeds.push_back(
      Seed(Lossy(Picture(300, 7, 0, false, false), 1.0f, 8), PhotoSamples(300, 4, 3, 4)));
  seeds.push_back(
      Seed(Lossy(Picture(7, 120, 0, false, false), 3.0f, 9), PhotoSamples(7, 120, 3, 5)));
  // Photon noise on a screen-like picture at effort 7, where the patch
  // reference frame took noise too.
  EncoderFuzzCase screen = Lossy(Picture(126, 30, 0, true, false), 1.0f, 7);
  screen.photon_noise = 4;
  screen.patches = 3;
  seeds.push_back(Seed(screen, ScreenSamples(126, 30)));

  // Lossy modular float32 colour in the image's own colours at distance
  // 15: the step of 32-bit patterns overflowed the residual multiplier
  // (encoding failed). XYB modular coding of float32 colour with a float32
  // alpha: the alpha left no room for the squeeze, and the colour was
  // coded at the steps of squeezed channels, far off.
  EncoderFuzzCase float_own = Lossy(Picture(16, 12, 3, false, false), 15.0f, 7);
  float_own.depth_index = 8;
  float_own.modular = 3;
  seeds.push_back(Seed(float_own, photo));
  EncoderFuzzCase float_alpha = Lossy(Picture(16, 12, 3, false, true), 1.0f, 7);
  float_alpha.depth_index = 8;
  float_alpha.xyb = true;
  float_alpha.modular = 3;
  seeds.push_back(Seed(float_alpha, photo));

  for (Bytes& seed : FixedFaultSeeds()) seeds.push_back(std::move(seed));
  return seeds;
}

// Each input encodes and decodes a picture of up to a few thousand pixels:
// the replay test runs far fewer mutations of each seed than the readers'.
size_t FuzzReplayMutationsPerSeed(size_t /*seed_size*/) { return 12; }
