// SPDX-License-Identifier: BSD-3-Clause
// JPEG models with pseudo-random coefficients, written by the JPEG writer,
// and files written by cjpeg.
#include "testing/jpeg_seed_files.h"

#include <string.h>

#include <random>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_writer.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace testing {
namespace {

// A code for every symbol the scans can need: DC categories 0..11 and AC
// symbols of run 0..15 with sizes 0..10 (so EOBn too), in canonical order of
// lengths 4 (DC) and 8 (AC).
JpegHuffmanCode DcCode(uint32_t slot) {
  JpegHuffmanCode code;
  code.slot_id = slot;
  code.counts[4] = 13;
  for (uint32_t i = 0; i < 12; ++i) code.values[i] = i;
  code.values[12] = kJpegHuffmanSentinel;
  code.is_last = false;
  return code;
}

JpegHuffmanCode AcCode(uint32_t slot) {
  JpegHuffmanCode code;
  code.slot_id = 16 + slot;
  uint32_t n = 0;
  for (uint32_t r = 0; r < 16; ++r) {
    for (uint32_t s = 0; s <= 10; ++s) code.values[n++] = r * 16 + s;
  }
  code.values[n] = kJpegHuffmanSentinel;
  // 176 symbols and the sentinel: 8 bits each.
  code.counts[8] = n + 1;
  return code;
}

void AddPayload(std::vector<PaddedBytes>* list, const std::vector<uint8_t>& bytes) {
  list->emplace_back(Heap());
  if (!list->back().Append(bytes.data(), bytes.size()).ok()) list->pop_back();
}

JpegData Model(uint32_t width, uint32_t height, const std::vector<uint32_t>& factors,
               uint32_t seed, uint32_t max_magnitude) {
  JpegData jpeg(Heap());
  jpeg.width = width;
  jpeg.height = height;
  // One table per kind of component: the reconstruction data keeps no
  // tables that no component uses.
  const size_t tables = factors.size() == 1 ? 1 : 2;
  jpeg.quant.resize(tables);
  for (size_t t = 0; t < tables; ++t) {
    jpeg.quant[t].index = static_cast<uint32_t>(t);
    jpeg.quant[t].is_last = t + 1 == tables;
    for (uint32_t i = 0; i < 64; ++i) jpeg.quant[t].values[i] = 1 + (i + t) % 50;
  }
  uint32_t max_h = 1, max_v = 1;
  for (size_t c = 0; c < factors.size(); ++c) {
    max_h = std::max(max_h, factors[c] >> 4);
    max_v = std::max(max_v, factors[c] & 15);
  }
  std::mt19937 rng(seed);
  for (size_t c = 0; c < factors.size(); ++c) {
    jpeg.components.emplace_back();
    JpegComponent& component = jpeg.components.back();
    component.id = static_cast<uint32_t>(c + 1);
    component.h_samp_factor = factors[c] >> 4;
    component.v_samp_factor = factors[c] & 15;
    component.quant_idx = c == 0 ? 0 : 1;
    component.width_in_blocks = component.h_samp_factor * ((width + 8 * max_h - 1) / (8 * max_h));
    component.height_in_blocks = component.v_samp_factor * ((height + 8 * max_v - 1) / (8 * max_v));
    if (!component.AllocateCoefficients(Heap()).ok()) continue;
    int16_t* coeffs = component.coefficients();
    for (size_t b = 0; b < component.num_blocks(); ++b) {
      coeffs[64 * b] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
      // Mostly zeros, a few small values at low frequencies.
      for (uint32_t k = 1; k < 64; ++k) {
        if (rng() % (2 + k) == 0) {
          const int magnitude = 1 + static_cast<int>(rng() % max_magnitude);
          coeffs[64 * b + kJpegNaturalOrder[k]] =
              static_cast<int16_t>(rng() % 2 ? magnitude : -magnitude);
        }
      }
    }
  }
  jpeg.huffman_code = {DcCode(0), AcCode(0)};
  return jpeg;
}

JpegScanInfo Scan(std::vector<uint32_t> components, uint32_t ss, uint32_t se, uint32_t ah,
                  uint32_t al) {
  JpegScanInfo scan;
  scan.Ss = ss;
  scan.Se = se;
  scan.Ah = ah;
  scan.Al = al;
  scan.num_components = static_cast<uint32_t>(components.size());
  for (size_t i = 0; i < components.size(); ++i) scan.components[i] = {components[i], 0, 0};
  return scan;
}

std::vector<uint8_t> WriteFile(const JpegData& jpeg) {
  std::vector<uint8_t> out;
  const Status status = WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) {
    out.insert(out.end(), data, data + count);
    return count;
  });
  if (!status.ok()) out.clear();
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> MakeJpegSeedFiles() {
  std::vector<std::vector<uint8_t>> files;

  JpegData grey = Model(40, 24, {0x11}, 1, 40);
  grey.restart_interval = 3;
  grey.scan_info = {Scan({0}, 0, 63, 0, 0)};
  grey.marker_order = {0xFE, 0xDB, 0xC0, 0xC4, 0xDD, 0xDA, 0xD9};
  AddPayload(&grey.com_data, {0xFE, 0x00, 0x06, 's', 'e', 'e', 'd'});
  files.push_back(WriteFile(grey));

  JpegData colour = Model(35, 21, {0x22, 0x11, 0x11}, 2, 100);
  colour.scan_info = {Scan({0, 1, 2}, 0, 63, 0, 0)};
  colour.marker_order = {0xE2, 0xDB, 0xC1, 0xC4, 0xDA, 0xD9};
  std::vector<uint8_t> icc = {0xE2, 0x00, 0x00, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  for (int i = 0; i < 40; ++i) icc.push_back(static_cast<uint8_t>(i));
  icc[1] = static_cast<uint8_t>((icc.size() - 1) >> 8);
  icc[2] = static_cast<uint8_t>(icc.size() - 1);
  AddPayload(&colour.app_data, icc);
  colour.app_marker_type = {0};
  if (!colour.tail_data.Append(reinterpret_cast<const uint8_t*>("tail"), 4).ok()) return files;
  files.push_back(WriteFile(colour));

  // Spectral selection and successive approximation, DC and AC.
  JpegData progressive = Model(30, 30, {0x11, 0x11, 0x11}, 3, 30);
  progressive.scan_info = {Scan({0, 1, 2}, 0, 0, 0, 1), Scan({0}, 1, 5, 0, 2),
                           Scan({1}, 1, 63, 0, 1),      Scan({2}, 1, 63, 0, 0),
                           Scan({0}, 6, 63, 0, 1),      Scan({0}, 1, 5, 2, 1),
                           Scan({0, 1, 2}, 0, 0, 1, 0), Scan({0}, 1, 63, 1, 0),
                           Scan({1}, 1, 63, 1, 0)};
  progressive.marker_order = {0xDB, 0xC2, 0xC4};
  for (size_t i = 0; i < progressive.scan_info.size(); ++i) progressive.marker_order.push_back(0xDA);
  progressive.marker_order.push_back(0xD9);
  files.push_back(WriteFile(progressive));
  return files;
}

std::vector<std::vector<uint8_t>> MakeCjpegSeedFiles() {
  struct File {
    const char* args;
    uint32_t width, height;
    bool grey;
  };
  static constexpr File kFiles[] = {
      // Small files of every mode.
      {"-quality 85", 25, 18, false},
      {"-quality 90 -sample 1x1,1x1,1x1", 26, 19, false},
      {"-quality 70 -sample 2x1,1x1,1x1 -optimize", 27, 20, false},
      {"-quality 60 -sample 1x2,1x1,1x1 -restart 1", 28, 21, false},
      {"-progressive -quality 75", 29, 22, false},
      {"-rgb -quality 80", 30, 23, false},
      {"-quality 5 -sample 1x1,1x1,1x1", 31, 24, false},
      {"-grayscale -progressive", 19, 21, true},
      // Files of 16 to 40 kB: many MCU rows and restart intervals,
      // progressive scans over hundreds of blocks.
      {"-quality 90", 160, 120, false},
      {"-quality 95 -sample 1x1,1x1,1x1 -progressive", 128, 112, false},
      {"-quality 75 -sample 2x1,1x1,1x1 -restart 2 -optimize", 200, 120, false},
      {"-quality 85 -progressive -restart 1", 192, 160, true},
      {"-quality 80 -sample 1x2,1x1,1x1", 240, 80, false},
      {"-rgb -quality 90", 120, 96, false},
      // Restarts counted in blocks: counted in MCU rows, cjpeg gives the
      // single-component scans of a colour progressive file another
      // interval than the interleaved ones, which the reader refuses.
      {"-quality 92 -progressive -restart 20B", 256, 176, false},
  };
  std::vector<std::vector<uint8_t>> files;
  uint32_t seed = 1;
  for (const File& f : kFiles) {
    const std::vector<uint8_t> file =
        RunCjpeg(f.args, MakeTestPnm(f.width, f.height, f.grey, seed++));
    if (!file.empty()) files.push_back(file);
  }
  return files;
}

}  // namespace testing
}  // namespace vog
