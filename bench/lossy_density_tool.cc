// SPDX-License-Identifier: BSD-3-Clause
// Rate and quality of one lossy encode, for bench/lossy_density_compare.py,
// bench/own_colour_compare.py and bench/tune_quant_tables.py:
//
//   lossy_density_tool encode IN.ppm EFFORT DISTANCE OUT.ppm [DESIGN]
//                      [--colours xyb|ycbcr|none] [--grey]
//   lossy_density_tool compare IN.ppm DECODED.ppm
//
// encode writes IN (a binary 8-bit sRGB PPM) at EFFORT and DISTANCE on one
// thread, decodes the file back to 8-bit sRGB into OUT.ppm and prints one
// line: the file's bytes, the perceptual metric's score (the largest value
// of its map) and the 3-norm of its map, both of the decoded pixels against
// IN in linear light, and the share of the picture's pixels that each group
// of transforms covers (the encoder's eleven block counters, in their
// order: identity, 2x2 and 4x4; 4x8; AFV; 8x8; 8x16; 8x32; 16x16; 16x32;
// 32x32; 32x64; 64x64). DESIGN, when given, is the quantization tables' band design
// as "X,Y,B,REACH[,RISE]": the support exponents of the three channels, the
// boost reach and the luma exponent's rise per octave of distance
// (encode_lossy/quant_table_design.h); without it the encoder's own.
// --colours codes the image in XYB (the default) or in its own colours with
// the colour transform YCbCr or none; --grey codes IN's green samples as a
// grey image (the scripts give it pictures of equal R, G and B), and OUT
// repeats the decoded grey in R, G and B. compare prints the score and the
// 3-norm of DECODED against IN.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <vog/decode.h>
#include <vog/encode.h>

#include "bench/bench_pictures.h"
#include "core/allocator.h"
#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "encode_lossy/perceptual_metric.h"
#include "encode_lossy/quant_table_design.h"
#include "encoder_api/frame_settings.h"

namespace {

using Picture = vog::bench::Rgb;

bool WritePpm(const char* path, const Picture& picture) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  fprintf(f, "P6\n%zu %zu\n255\n", picture.xsize, picture.ysize);
  const bool ok = fwrite(picture.samples.data(), 1, picture.samples.size(), f) == picture.samples.size();
  return fclose(f) == 0 && ok;
}

// How the picture is coded.
struct Coding {
  std::shared_ptr<const vog::QuantTableDesign> design;
  // -1 for XYB, else the colour transform of the image's own colours.
  int colour_transform = -1;
  bool grey = false;
};

bool Encode(const Picture& in, int effort, float distance, const Coding& coding,
            vog::EncoderStats* stats, std::vector<uint8_t>* file) {
  VogEncoder* enc = VogEncoderCreate(nullptr);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(in.xsize);
  info.ysize = static_cast<uint32_t>(in.ysize);
  info.bits_per_sample = 8;
  info.num_color_channels = coding.grey ? 1 : 3;
  info.uses_stored_profile = coding.colour_transform >= 0 ? VOG_TRUE : VOG_FALSE;
  bool ok = settings != nullptr && VogEncoderSetBasicInfo(enc, &info) == VOG_ENCODER_SUCCESS;
  VogColorEncoding srgb;
  VogColorEncodingSetToSRGB(&srgb, coding.grey ? VOG_TRUE : VOG_FALSE);
  ok = ok && VogEncoderSetColorEncoding(enc, &srgb) == VOG_ENCODER_SUCCESS;
  ok = ok && VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort) ==
                 VOG_ENCODER_SUCCESS;
  ok = ok && VogEncoderSetFrameDistance(settings, distance) == VOG_ENCODER_SUCCESS;
  if (coding.colour_transform >= 0) {
    ok = ok && VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_COLOUR_TRANSFORM,
                                                coding.colour_transform) == VOG_ENCODER_SUCCESS;
  }
  if (ok) {
    settings->values.stats = stats;
    settings->values.params.quant_table_design = coding.design;
  }
  std::vector<uint8_t> grey;
  if (coding.grey) {
    for (size_t i = 1; i < in.samples.size(); i += 3) grey.push_back(in.samples[i]);
  }
  const std::vector<uint8_t>& samples = coding.grey ? grey : in.samples;
  const VogPixelFormat format = {coding.grey ? 1u : 3u, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  ok = ok && VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) ==
                 VOG_ENCODER_SUCCESS;
  VogEncoderCloseInput(enc);
  while (ok) {
    const size_t used = file->size();
    file->resize(used + (size_t{1} << 20));
    uint8_t* next = file->data() + used;
    size_t avail = size_t{1} << 20;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    file->resize(file->size() - avail);
    if (status == VOG_ENCODER_SUCCESS) break;
    ok = status == VOG_ENCODER_NEED_MORE_OUTPUT;
  }
  VogEncoderDestroy(enc);
  return ok;
}

// Decodes to 8-bit RGB in the file's original colour space (sRGB here);
// a grey image's samples are repeated in R, G and B.
bool Decode(const std::vector<uint8_t>& file, bool grey, Picture* out) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  bool ok = VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY) ==
                VOG_DECODER_OK &&
            VogDecoderSetInput(dec, file.data(), file.size()) == VOG_DECODER_OK;
  VogDecoderCloseInput(dec);
  const VogPixelFormat format = {grey ? 1u : 3u, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  bool ready = false;
  while (ok && !ready) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_IMAGE_INFO) {
      VogBasicInfo info;
      ok = VogDecoderGetBasicInfo(dec, &info) == VOG_DECODER_OK;
      out->xsize = info.xsize;
      out->ysize = info.ysize;
    } else if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      out->samples.resize(out->xsize * out->ysize * format.num_channels);
      ok = VogDecoderSetImageOutBuffer(dec, &format, out->samples.data(), out->samples.size()) ==
           VOG_DECODER_OK;
    } else if (status == VOG_EVENT_IMAGE_READY) {
      ready = true;
    } else {
      ok = false;
    }
  }
  VogDecoderDestroy(dec);
  if (ok && ready && grey) {
    std::vector<uint8_t> rgb(3 * out->samples.size());
    for (size_t i = 0; i < out->samples.size(); ++i) {
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = out->samples[i];
    }
    out->samples = std::move(rgb);
  }
  return ok && ready;
}

const VogMemoryManager* Memory() {
  static VogMemoryManager memory = [] {
    VogMemoryManager m;
    (void)vog::InitMemoryManager(&m, nullptr);
    return m;
  }();
  return &memory;
}

float SrgbToLinear(uint8_t v) {
  const float x = static_cast<float>(v) / 255.0f;
  return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f);
}

bool Linear(const Picture& picture, vog::ThreePlaneImage* image) {
  auto created = vog::CreateThreePlaneImage(Memory(), picture.xsize, picture.ysize);
  if (!created.ok()) return false;
  *image = std::move(created).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < picture.ysize; ++y) {
      float* row = image->Row<float>(c, y);
      const uint8_t* in = picture.samples.data() + y * picture.xsize * 3 + c;
      for (size_t x = 0; x < picture.xsize; ++x) row[x] = SrgbToLinear(in[3 * x]);
    }
  }
  return true;
}

// The metric's score and the 3-norm of its map.
bool Score(const Picture& reference, const Picture& decoded, double* score, double* norm) {
  vog::ThreePlaneImage a, b;
  if (reference.xsize != decoded.xsize || reference.ysize != decoded.ysize ||
      !Linear(reference, &a) || !Linear(decoded, &b)) {
    return false;
  }
  auto metric = vog::PerceptualMetric::Create(Memory(), a, vog::MetricParams());
  if (!metric.ok()) return false;
  auto map = vog::CreateFloatPlane(Memory(), a.xsize(), a.ysize());
  if (!map.ok()) return false;
  vog::ImagePlane diffmap = std::move(map).value();
  if (metric.value()->DiffMap(b, &diffmap) != vog::STATUS_OK) return false;
  *score = vog::MaxDiffScore(diffmap);
  double sum = 0.0;
  for (size_t y = 0; y < diffmap.ysize(); ++y) {
    const float* row = diffmap.Row<float>(y);
    for (size_t x = 0; x < diffmap.xsize(); ++x) sum += pow(row[x], 3.0);
  }
  *norm = cbrt(sum / static_cast<double>(diffmap.xsize() * diffmap.ysize()));
  return true;
}

std::shared_ptr<const vog::QuantTableDesign> ParseDesign(const char* text) {
  auto design = std::make_shared<vog::QuantTableDesign>();
  // The rise is optional: without it the encoder's.
  const int read = sscanf(text, "%f,%f,%f,%f,%f", &design->support_exponent[0],
                          &design->support_exponent[1], &design->support_exponent[2],
                          &design->boost_reach, &design->luma_rise_per_octave);
  if (read != 4 && read != 5) return nullptr;
  return design;
}

int Usage() {
  fprintf(stderr,
          "usage: lossy_density_tool encode IN.ppm EFFORT DISTANCE OUT.ppm [X,Y,B,REACH[,RISE]]\n"
          "                          [--colours xyb|ycbcr|none] [--grey]\n"
          "       lossy_density_tool compare IN.ppm DECODED.ppm\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  const Picture in = vog::bench::ReadPpm(argv[2]);
  if (in.samples.empty()) {
    fprintf(stderr, "%s: not a binary 8-bit PPM\n", argv[2]);
    return 1;
  }
  double score = 0, norm = 0;
  if (command == "compare" && argc == 4) {
    const Picture decoded = vog::bench::ReadPpm(argv[3]);
    if (decoded.samples.empty() || !Score(in, decoded, &score, &norm)) {
      fprintf(stderr, "%s: cannot compare\n", argv[3]);
      return 1;
    }
    printf("%.6f %.6f\n", score, norm);
    return 0;
  }
  if (command != "encode" || argc < 6) return Usage();
  Coding coding;
  for (int i = 6; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--grey") {
      coding.grey = true;
    } else if (arg == "--colours" && i + 1 < argc) {
      const std::string colours = argv[++i];
      if (colours == "xyb") {
        coding.colour_transform = -1;
      } else if (colours == "none") {
        coding.colour_transform = 1;
      } else if (colours == "ycbcr") {
        coding.colour_transform = 2;
      } else {
        return Usage();
      }
    } else if (coding.design != nullptr || (coding.design = ParseDesign(argv[i])) == nullptr) {
      return Usage();
    }
  }
  vog::EncoderStats stats;
  std::vector<uint8_t> file;
  Picture decoded;
  if (!Encode(in, atoi(argv[3]), static_cast<float>(atof(argv[4])), coding, &stats, &file) ||
      !Decode(file, coding.grey, &decoded) || !WritePpm(argv[5], decoded) ||
      !Score(in, decoded, &score, &norm)) {
    fprintf(stderr, "%s: encoding or decoding failed\n", argv[2]);
    return 1;
  }
  // Pixels per varblock of each counter's group.
  static constexpr double kPixels[11] = {64, 64, 64, 64, 128, 256, 256, 512, 1024, 2048, 4096};
  const double pixels = static_cast<double>(in.xsize * in.ysize);
  printf("%zu %.6f %.6f", file.size(), score, norm);
  for (int i = 0; i < 11; ++i) {
    const double count = static_cast<double>(stats.block_counts[i]);
    printf(" %.5f", count * kPixels[i] / pixels);
  }
  printf("\n");
  return 0;
}
