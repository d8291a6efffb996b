// SPDX-License-Identifier: BSD-3-Clause
// The encoder's own perceptual metric as a command, for the benchmark
// scripts that judge lossy files by more than SSIM and PSNR:
//
//   perceptual_distance_tool REFERENCE.ppm DECODED.ppm
//
// Both are binary 8-bit PPM files of one size, read as sRGB. Prints the
// largest value of the difference map (the score the encoder's distance
// aims at; 1 is about visually lossless) on standard output.
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/image_plane.h"
#include "encode_lossy/perceptual_metric.h"

namespace vog {
namespace {

struct Ppm {
  size_t xsize = 0;
  size_t ysize = 0;
  std::vector<unsigned char> samples;
};

bool ReadPpm(const char* path, Ppm* ppm) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned maxval = 0;
  bool ok = fscanf(f, "P6 %zu %zu %u", &ppm->xsize, &ppm->ysize, &maxval) == 3 &&
            maxval == 255 && fgetc(f) != EOF && ppm->xsize > 0 && ppm->ysize > 0 &&
            ppm->xsize < (1u << 16) && ppm->ysize < (1u << 16);
  if (ok) {
    ppm->samples.resize(ppm->xsize * ppm->ysize * 3);
    ok = fread(ppm->samples.data(), 1, ppm->samples.size(), f) == ppm->samples.size();
  }
  fclose(f);
  return ok;
}

// The sRGB curve undone, in linear samples of 0 to 1.
Status ToLinear(const Ppm& ppm, const VogMemoryManager* manager, ThreePlaneImage* image) {
  VOG_ASSIGN_OR_RETURN(*image, CreateThreePlaneImage(manager, ppm.xsize, ppm.ysize));
  float linear[256];
  for (int v = 0; v < 256; ++v) {
    const double e = v / 255.0;
    linear[v] = static_cast<float>(e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4));
  }
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < ppm.ysize; ++y) {
      float* row = image->Row<float>(c, y);
      const unsigned char* in = ppm.samples.data() + y * ppm.xsize * 3 + c;
      for (size_t x = 0; x < ppm.xsize; ++x) row[x] = linear[in[3 * x]];
    }
  }
  return STATUS_OK;
}

Status Distance(const Ppm& reference, const Ppm& decoded, double* score) {
  VogMemoryManager memory;
  VOG_RETURN_IF_ERROR(InitMemoryManager(&memory, nullptr));
  ThreePlaneImage a, b;
  VOG_RETURN_IF_ERROR(ToLinear(reference, &memory, &a));
  VOG_RETURN_IF_ERROR(ToLinear(decoded, &memory, &b));
  VOG_ASSIGN_OR_RETURN(MemoryManagerPtr<PerceptualMetric> metric,
                       PerceptualMetric::Create(&memory, a, MetricParams()));
  VOG_ASSIGN_OR_RETURN(ImagePlane map, CreateFloatPlane(&memory, reference.xsize, reference.ysize));
  VOG_RETURN_IF_ERROR(metric->DiffMap(b, &map));
  *score = MaxDiffScore(map);
  return STATUS_OK;
}

}  // namespace
}  // namespace vog

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s REFERENCE.ppm DECODED.ppm\n", argc > 0 ? argv[0] : "tool");
    return 2;
  }
  vog::Ppm reference, decoded;
  if (!vog::ReadPpm(argv[1], &reference) || !vog::ReadPpm(argv[2], &decoded) ||
      reference.xsize != decoded.xsize || reference.ysize != decoded.ysize) {
    fprintf(stderr, "%s, %s: not two binary 8-bit PPM files of one size\n", argv[1], argv[2]);
    return 1;
  }
  double score = 0;
  if (!vog::Distance(reference, decoded, &score).ok()) {
    fprintf(stderr, "the metric failed\n");
    return 1;
  }
  printf("%.4f\n", score);
  return 0;
}
