// SPDX-License-Identifier: BSD-3-Clause
// Hostile ICC profiles through the default module: parsing must answer
// cleanly, and a profile that parses must either be refused as a transform
// source or convert a row without touching memory outside its buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vog/cms.h>

#include <vector>

#include "cms/cms_test_profiles.h"
#include "testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VogCmsInterface* cms = VogGetDefaultCms();
  VogColorEncoding c;
  VogBool cmyk = 0;
  if (!cms->parse_icc(cms->parse_opaque, data, size, &c, &cmyk)) return 0;
  // A parsed record holds only values of the public enumerations.
  if (static_cast<uint32_t>(c.color_space) > 3 || static_cast<uint32_t>(c.rendering_intent) > 3) {
    abort();
  }
  if (cmyk != 0 && cmyk != 1) abort();

  const std::vector<uint8_t> srgb = vog::testing::LcmsSrgbProfile();
  VogColorProfile input, output;
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  input.icc_data = data;
  input.icc_size = size;
  input.num_channels = cmyk ? 4 : c.color_space == VOG_COLOR_SPACE_GRAY ? 1 : 3;
  output.icc_data = srgb.data();
  output.icc_size = srgb.size();
  output.num_channels = 3;
  constexpr size_t kPixels = 7;
  void* state = cms->init_transform(cms->init_opaque, 1, kPixels, &input, &output, 255.0f);
  if (state == nullptr) return 0;
  float* in = cms->get_input_buffer(state, 0);
  for (size_t i = 0; i < kPixels * input.num_channels; ++i) in[i] = (i % 5) * 0.25f;
  if (!cms->run_transform(state, 0, in, cms->get_output_buffer(state, 0), kPixels)) abort();
  cms->destroy_transform(state);
  return 0;
}

// One RGB profile keeps the replay short under the sanitizers; the grey and
// CMYK paths have tests of their own.
std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  return {vog::testing::RgbGammaProfile(vog::testing::kAdobeChromaticities, 2.2, 2.2, 2.2)};
}
