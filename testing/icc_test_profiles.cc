// SPDX-License-Identifier: BSD-3-Clause
// ICC profiles for tests.
#include "testing/icc_test_profiles.h"

#include <string.h>

#include <string>

#include "core/allocator.h"
#include "core/colour_encoding.h"
#include "core/icc_predict.h"
#include "core/padded_bytes.h"

namespace vog {
namespace testing {
namespace {

// Builds ICC profiles as byte vectors for tests and wraps the codec's own profile calls.
// MakeDisplayProfile writes a complete profile front to back, with tag offsets computed before the
// contents they point to; MakeLargeTableProfile parses that result and rebuilds it around one
// extra tag. The remaining functions turn codec results into plain values, with an empty vector
// standing for failure. The output is the same on every run, as nothing random or external enters
// it.
void AppendBe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(static_cast<uint8_t>(x >> s));
}
void AppendText(std::vector<uint8_t>* v, const char* text) {
  v->insert(v->end(), text, text + strlen(text));
}

}  // namespace

std::vector<uint8_t> MakeDisplayProfile() {
  std::vector<uint8_t> p(128, 0);
  memcpy(&p[4], "vog ", 4);
  p[8] = 4;
  p[9] = 0x40;
  memcpy(&p[12], "mntr", 4);
  memcpy(&p[16], "RGB ", 4);
  memcpy(&p[20], "XYZ ", 4);
  memcpy(&p[36], "acsp", 4);
  memcpy(&p[40], "APPL", 4);
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  memcpy(&p[68], d50, 12);
  const uint32_t tags = 8;
  AppendBe32(&p, tags);
  const uint32_t data = 128 + 4 + 12 * tags;
  // A curve takes 12 bytes of type, zero and count, then 64 two-byte samples: 140. Offsets count
  // from the start of the profile, so desc lies at 228, wtpt at 268 and the shared curve at 348.
  // The appends below must keep exactly this order and these sizes.
  const uint32_t curve_size = 12 + 2 * 64;
  struct Entry {
    const char* name;
    uint32_t offset, size;
  } entries[tags] = {{"desc", data, 40},           {"wtpt", data + 40, 20},
                     {"rXYZ", data + 60, 20},      {"gXYZ", data + 80, 20},
                     {"bXYZ", data + 100, 20},     {"rTRC", data + 120, curve_size},
                     {"gTRC", data + 120, curve_size}, {"bTRC", data + 120, curve_size}};
  for (const Entry& e : entries) {
    AppendText(&p, e.name);
    AppendBe32(&p, e.offset);
    AppendBe32(&p, e.size);
  }
  // The name record is 28 bytes long, which is also the text offset it stores; six characters of
  // two bytes follow, giving the 40 bytes entered for desc.
  AppendText(&p, "mluc");
  AppendBe32(&p, 0);
  AppendBe32(&p, 1);
  AppendBe32(&p, 12);
  AppendText(&p, "enUS");
  AppendBe32(&p, 12);
  AppendBe32(&p, 28);
  for (char c : std::string("vog!!!")) {
    p.push_back(0);
    p.push_back(static_cast<uint8_t>(c));
  }
  // One pass each for wtpt, rXYZ, gXYZ and bXYZ, 4 + 4 + 12 = 20 bytes apiece. The values are
  // merely distinct, not real colours: the first pass writes 21845, 21922, 21999.
  for (int i = 0; i < 4; ++i) {
    AppendText(&p, "XYZ ");
    AppendBe32(&p, 0);
    for (int k = 0; k < 3; ++k) AppendBe32(&p, 0x10000u * (i + 1) / 3 + 77 * k);
  }
  AppendText(&p, "curv");
  AppendBe32(&p, 0);
  AppendBe32(&p, 64);
  for (uint32_t i = 0; i < 64; ++i) {
    // The last sample is 63 * 63 * 16 = 63504, so the curve rises throughout and still fits 16
    // bits.
    const uint32_t v = i * i * 16;
    p.push_back(static_cast<uint8_t>(v >> 8));
    p.push_back(static_cast<uint8_t>(v));
  }
  // The header's size field can be filled only once everything is appended: 488 is stored as 0, 0,
  // 1, 0xE8.
  const uint32_t size = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return p;
}

std::vector<uint8_t> MakeLargeTableProfile(uint32_t grid) {
  // The display profile's tags, moved by the new tag entry, then the table.
  const std::vector<uint8_t> display = MakeDisplayProfile();
  const auto be32 = [&](size_t at) {
    return uint32_t{display[at]} << 24 | uint32_t{display[at + 1]} << 16 |
           uint32_t{display[at + 2]} << 8 | display[at + 3];
  };
  const uint32_t tags = be32(128);
  std::vector<uint8_t> p(display.begin(), display.begin() + 128);
  AppendBe32(&p, tags + 1);
  for (uint32_t t = 0; t < tags; ++t) {
    const size_t entry = 132 + 12 * t;
    p.insert(p.end(), display.begin() + entry, display.begin() + entry + 4);
    // The table grows by one 12-byte entry, so contents shift by 12: desc moves from 228 to 240.
    // Sizes stay as they were.
    AppendBe32(&p, be32(entry + 4) + 12);
    AppendBe32(&p, be32(entry + 8));
  }
  const size_t data = 132 + 12 * tags;
  // Rounded up to a multiple of 4; here 488 + 12 = 500 already is one, so the resize below adds no
  // padding.
  const uint32_t table_offset = static_cast<uint32_t>((display.size() + 12 + 3) & ~size_t{3});
  const uint32_t table_size = 8 + grid * grid * grid * 3 * 2;
  AppendText(&p, "vogT");
  AppendBe32(&p, table_offset);
  AppendBe32(&p, table_size);
  p.insert(p.end(), display.begin() + data, display.end());
  p.resize(table_offset, 0);
  AppendText(&p, "vogT");
  AppendBe32(&p, 0);
  uint32_t state = 7;
  for (uint32_t r = 0; r < grid; ++r) {
    for (uint32_t g = 0; g < grid; ++g) {
      for (uint32_t b = 0; b < grid; ++b) {
        for (uint32_t c = 0; c < 3; ++c) {
          state = state * 1103515245u + 12345u;
          const uint32_t axis = c == 0 ? r : c == 1 ? g : b;
          // Each channel mainly follows its own axis, plus noise of 0 to 7 from the generator's
          // top three bits. A grid of 40 peaks at 62400 + 2340 + 7 = 64747; from 41 on, values
          // exceed 16 bits and lose their high bits.
          const uint32_t v = axis * 1600 + (r + g + b) * 20 + (state >> 29);
          p.push_back(static_cast<uint8_t>(v >> 8));
          p.push_back(static_cast<uint8_t>(v));
        }
      }
    }
  }
  const uint32_t size = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return p;
}

std::vector<uint8_t> PredictedIccProfile(const std::vector<uint8_t>& icc) {
  VogMemoryManager manager;
  if (!InitMemoryManager(&manager, nullptr).ok()) return {};
  PaddedBytes encoded(&manager);
  if (!PredictIccProfile(icc.data(), icc.size(), &encoded).ok()) return {};
  // Copied out because the encoded bytes belong to a local buffer tied to the local manager.
  return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

VogColorEncoding EnumeratedColourEncoding(VogColorSpace space, VogWhitePoint white_point,
                                          VogPrimaries primaries, VogTransferFunction transfer,
                                          VogRenderingIntent intent) {
  VogColorEncoding encoding;
  memset(&encoding, 0, sizeof(encoding));
  encoding.color_space = space;
  encoding.white_point = white_point;
  encoding.primaries = primaries;
  encoding.transfer_function = transfer;
  encoding.rendering_intent = intent;
  return encoding;
}

std::vector<uint8_t> SynthesisedIccProfile(const VogColorEncoding& encoding) {
  ColourEncoding colour;
  // The second call works on what the first has filled in, and runs only if that succeeded.
  if (!ColourEncodingFromPublic(&colour, encoding).ok() || !CreateIccProfile(&colour).ok()) {
    return {};
  }
  return colour.icc;
}

}  // namespace testing
}  // namespace vog
