// SPDX-License-Identifier: BSD-3-Clause
// The DC part of the chroma-from-luma map against bit sequences derived by
// hand from its field layout, and read back by the decoder.
#include "encode_lossy/colour_correlation_writer.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"

namespace vog {
namespace {

struct Written {
  Status status = STATUS_OK;
  uint64_t bits = 0;
  std::vector<uint8_t> bytes;
  uint64_t charged = 0;
};

Written Write(const ChromaFromLumaMap& map) {
  VogMemoryManager manager;
  EXPECT_TRUE(InitMemoryManager(&manager, nullptr).ok());
  BitWriter writer(&manager);
  EncoderStats stats;
  Written out;
  out.status = WriteColourCorrelationHeader(map, &writer, 8, &stats);
  out.bits = writer.BitsWritten();
  out.charged = stats.layers[8].total_bits;
  if (out.status.ok()) {
    PaddedBytes bytes = std::move(writer).TakeBytes();
    out.bytes.assign(bytes.data(), bytes.data() + bytes.size());
  }
  return out;
}

TEST(ColourCorrelationWriterTest, DefaultMapIsOneBit) {
  ChromaFromLumaMap map;  // 84, base X 0, base B 1, DC factors 0
  const Written out = Write(map);
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(out.bits, 1u);
  EXPECT_EQ(out.charged, 1u);
  EXPECT_EQ(out.bytes, std::vector<uint8_t>({0x01}));
}

TEST(ColourCorrelationWriterTest, FieldsInTheirOrderAndForms) {
  struct Case {
    const char* what;
    uint32_t colour_factor;
    float base_x, base_b;
    int32_t ytox_dc, ytob_dc;
    uint64_t bits;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // The JPEG frames' map: bit 0, selector 0 (Val 84), two zero half
      // floats, then 128 and 128: bits 42 and 50 set.
      {"jpeg", 84, 0.0f, 0.0f, 0, 0, 51, {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04}},
      // Bit 0; selector 2 (BitsOffset(8, 2)) = bits 1..2 "01"; 98 in bits
      // 3..10; 0.5 = 0x3800 in bits 11..26; 1.0 = 0x3C00 in bits 27..42;
      // -3 + 128 = 0x7D in bits 43..50; 5 + 128 = 0x85 in bits 51..58.
      {"factor 100", 100, 0.5f, 1.0f, -3, 5, 59,
       {0x14, 0x03, 0xC0, 0x01, 0xE0, 0xE9, 0x2B, 0x04}},
      // Selector 1 (Val 256) = bits 1..2 "10" (0x02); -0.25 is the half
      // float 0xB400 in bits 3..18; base B 0 and DC factors -128 (0) and 127
      // (0xFF in bits 43..50).
      {"factor 256", 256, -0.25f, 0.0f, -128, 127, 51,
       {0x02, 0xA0, 0x05, 0x00, 0x00, 0xF8, 0x07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChromaFromLumaMap map;
    map.colour_factor = c.colour_factor;
    map.base_correlation_x = c.base_x;
    map.base_correlation_b = c.base_b;
    map.ytox_dc = c.ytox_dc;
    map.ytob_dc = c.ytob_dc;
    const Written out = Write(map);
    ASSERT_TRUE(out.status.ok());
    EXPECT_EQ(out.bits, c.bits);
    EXPECT_EQ(out.charged, c.bits);
    EXPECT_EQ(out.bytes, c.bytes);

    // The decoder reads the same fields back.
    BitReader reader(out.bytes.data(), out.bytes.size());
    ChromaFromLumaMap read;
    ASSERT_TRUE(read.ReadDc(&reader).ok());
    EXPECT_EQ(read.colour_factor, c.colour_factor);
    EXPECT_EQ(read.base_correlation_x, c.base_x);
    EXPECT_EQ(read.base_correlation_b, c.base_b);
    EXPECT_EQ(read.ytox_dc, c.ytox_dc);
    EXPECT_EQ(read.ytob_dc, c.ytob_dc);
    EXPECT_TRUE(reader.Close().ok());
  }
}

TEST(ColourCorrelationWriterTest, RefusesWhatTheFieldsCannotHold) {
  struct Case {
    const char* what;
    uint32_t colour_factor;
    float base_x;
    int32_t ytox_dc, ytob_dc;
  };
  const Case cases[] = {
      {"16-bit factor form: 67 bits over the bound of 61", 258, 0.0f, 0, 0},
      {"factor 1 fits no form", 1, 0.0f, 0, 0},
      {"base beyond half floats", 84, 70000.0f, 0, 0},
      {"NaN base", 84, NAN, 0, 0},
      {"DC factor below -128", 84, 0.0f, -129, 0},
      {"DC factor above 127", 84, 0.0f, 0, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChromaFromLumaMap map;
    map.colour_factor = c.colour_factor;
    map.base_correlation_x = c.base_x;
    map.ytox_dc = c.ytox_dc;
    map.ytob_dc = c.ytob_dc;
    EXPECT_FALSE(Write(map).status.ok());
  }
}

}  // namespace
}  // namespace vog
