// SPDX-License-Identifier: BSD-3-Clause
// The reconstruction data header: a stream written field by field in the
// test, read and written back bit for bit, and its refused variants.
#include "core/jpeg_data.h"

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/fields.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

// How the hand-written stream differs from the plain one.
struct Variant {
  bool end_after_sos = false;      // no EOI in the marker order
  bool sos_before_dht = false;     // a scan before its tables are defined
  uint32_t quant_tables = 1;       // 1..4 (4 is refused)
  uint32_t component_table = 0;    // table used by the component
  int32_t extra_dc_symbol = -1;    // one more symbol in the DC code
  int32_t extra_ac_symbol = -1;
  int64_t reset_point = -1;        // one reset point of the scan
};

// Grey, markers SOF0 DHT SOS EOI, one DC and one AC code holding only the
// sentinel, one scan. Fields in stream order with their codings spelled out.
std::vector<uint8_t> HandWrittenHeader(const Variant& v, uint64_t* bits = nullptr) {
  return testing::BitStream(
      [&](BitWriter* w) {
        const auto sel = [&](uint32_t selector) { w->Write(2, selector); };
        w->Write(1, 1);  // grey
        const std::vector<uint32_t> markers =
            v.sos_before_dht ? std::vector<uint32_t>{0x00, 0x1A, 0x04, 0x19}
                             : std::vector<uint32_t>{0x00, 0x04, 0x1A, 0x19};
        for (size_t i = 0; i < markers.size(); ++i) {
          if (v.end_after_sos && i == 3) return;
          w->Write(6, markers[i]);  // marker - 0xC0
        }
        sel(v.quant_tables - 1);  // Val(1) .. Val(4)
        for (uint32_t t = 0; t < v.quant_tables && t < 4; ++t) {
          w->Write(1, 0);  // precision
          w->Write(2, t);  // index
          w->Write(1, t + 1 == v.quant_tables ? 1 : 0);  // is last
        }
        if (v.quant_tables == 4) return;
        w->Write(2, 0);  // component type: one component, identifier 1
        w->Write(2, v.component_table);
        sel(1);  // Huffman codes: BitsOffset(3, 2) = 2
        w->Write(3, 0);
        for (int code = 0; code < 2; ++code) {
          const int32_t extra = code == 0 ? v.extra_dc_symbol : v.extra_ac_symbol;
          w->Write(1, code);  // AC
          w->Write(2, 0);     // slot number
          w->Write(1, code);  // is last: both codes in one DHT
          for (int length = 0; length <= 16; ++length) {
            // counts: Val(0), Val(1), BitsOffset(3, 2) = 2
            if (length == 1 && extra >= 0) {
              sel(2);
              w->Write(3, 0);
            } else {
              sel(length == 1 ? 1 : 0);
            }
          }
          if (extra >= 0) {  // 8..23: BitsOffset(4, 8)
            sel(2);
            w->Write(4, static_cast<uint32_t>(extra) - 8);
          }
          sel(3);  // 256: BitsOffset(8, 1)
          w->Write(8, 255);
        }
        sel(0);           // scan components: Val(1)
        w->Write(6, 0);   // Ss
        w->Write(6, 63);  // Se
        w->Write(4, 0);   // Al
        w->Write(4, 0);   // Ah
        w->Write(2, 0);   // component index
        w->Write(2, 0);   // AC slot
        w->Write(2, 0);   // DC slot
        sel(0);           // last needed pass: Val(0)
        if (v.reset_point >= 0) {
          sel(1);  // one reset point: BitsOffset(2, 1)
          w->Write(2, 0);
          sel(3);  // the point as a gap: BitsOffset(28, 41)
          w->Write(28, static_cast<uint32_t>(v.reset_point - 41));
        } else {
          sel(0);
        }
        sel(0);          // extra zero runs
        sel(0);          // tail size
        w->Write(1, 0);  // no padding bits
      },
      bits);
}

Status Read(const std::vector<uint8_t>& bytes, JpegData* jpeg) {
  BitReader reader(bytes.data(), bytes.size());
  const Status status = ReadBundle(&reader, jpeg);
  reader.Close().IgnoreError();
  return status;
}

TEST(JpegDataFieldsTest, HandWrittenHeaderReadsAndWritesBack) {
  uint64_t bits = 0;
  const std::vector<uint8_t> stream = HandWrittenHeader(Variant(), &bits);
  JpegData jpeg(Heap());
  ASSERT_TRUE(Read(stream, &jpeg).ok());
  EXPECT_EQ(jpeg.marker_order, (std::vector<uint8_t>{0xC0, 0xC4, 0xDA, 0xD9}));
  ASSERT_EQ(jpeg.components.size(), 1u);
  EXPECT_EQ(jpeg.components[0].id, 1u);
  ASSERT_EQ(jpeg.quant.size(), 1u);
  EXPECT_TRUE(jpeg.quant[0].is_last);
  ASSERT_EQ(jpeg.huffman_code.size(), 2u);
  EXPECT_EQ(jpeg.huffman_code[0].slot_id, 0u);
  EXPECT_FALSE(jpeg.huffman_code[0].is_last);
  EXPECT_EQ(jpeg.huffman_code[1].slot_id, 16u);
  EXPECT_EQ(jpeg.huffman_code[1].counts[1], 1u);
  EXPECT_EQ(jpeg.huffman_code[1].values[0], kJpegHuffmanSentinel);
  ASSERT_EQ(jpeg.scan_info.size(), 1u);
  EXPECT_EQ(jpeg.scan_info[0].Se, 63u);
  EXPECT_EQ(jpeg.scan_info[0].last_needed_pass, 0u);
  EXPECT_TRUE(jpeg.app_data.empty());
  EXPECT_FALSE(jpeg.has_zero_padding_bit);

  // Writing picks the same (cheapest) codings.
  uint64_t written_bits = 0;
  EXPECT_EQ(testing::BundleBytes(&jpeg, &written_bits), stream);
  EXPECT_EQ(written_bits, bits);
}

TEST(JpegDataFieldsTest, RefusedAndAcceptedVariants) {
  struct Case {
    const char* name;
    Variant variant;
    Status expected;
  };
  Variant no_eoi;
  no_eoi.end_after_sos = true;
  Variant early_scan;
  early_scan.sos_before_dht = true;
  Variant four_tables;
  four_tables.quant_tables = 4;
  Variant three_tables;
  three_tables.quant_tables = 3;
  Variant first_unused = three_tables;
  first_unused.component_table = 1;
  Variant dc_12;
  dc_12.extra_dc_symbol = 12;
  Variant ac_12;
  ac_12.extra_ac_symbol = 12;
  Variant last_point;
  last_point.reset_point = (int64_t{3} << 26) - 1;
  Variant past_point;
  past_point.reset_point = int64_t{3} << 26;
  const Case cases[] = {
      // Markers are read until EOI; the input ends first.
      {"marker order without EOI", no_eoi, STATUS_INPUT_EXHAUSTED},
      {"scan before its Huffman slots", early_scan, STATUS_ERROR},
      {"four quantization tables", four_tables, STATUS_ERROR},
      // Tables nobody uses are copies of the one before (all values are
      // still 0 here); only the first must be used.
      {"three tables, the first used", three_tables, STATUS_OK},
      {"first table unused", first_unused, STATUS_ERROR},
      {"DC code with symbol 12", dc_12, STATUS_ERROR},
      {"AC code with symbol 12", ac_12, STATUS_OK},
      {"reset point just below the limit", last_point, STATUS_OK},
      {"reset point at the limit", past_point, STATUS_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegData jpeg(Heap());
    EXPECT_EQ(Read(HandWrittenHeader(c.variant), &jpeg), c.expected);
  }
}

TEST(JpegDataFieldsTest, ModelsTheFieldsCannotHoldAreNotWritten) {
  struct Case {
    const char* name;
    void (*change)(JpegData*);
  };
  const Case cases[] = {
      {"EOI not last", [](JpegData* j) { j->marker_order.insert(j->marker_order.begin(), 0xD9); }},
      {"marker below 0xC0", [](JpegData* j) { j->marker_order[0] = 0x10; }},
      {"two components", [](JpegData* j) { j->components.resize(2); }},
      {"four components", [](JpegData* j) { j->components.resize(4); }},
      {"APP marker without payload", [](JpegData* j) { j->marker_order.insert(j->marker_order.begin(), 0xE0); }},
      {"extra zero run of count 0", [](JpegData* j) { j->scan_info[0].extra_zero_runs = {{3, 0}}; }},
      {"reset points out of order", [](JpegData* j) { j->scan_info[0].reset_points = {5, 5}; }},
      {"Huffman slot 5", [](JpegData* j) { j->huffman_code[0].slot_id = 5; }},
      {"tail too long", [](JpegData* j) { ASSERT_TRUE(j->tail_data.Resize(kMaxJpegTailBytes + 1).ok()); }},
      {"inter-marker block too long",
       [](JpegData* j) {
         j->marker_order.insert(j->marker_order.begin(), 0xFF);
         j->inter_marker_data.emplace_back(Heap());
         ASSERT_TRUE(j->inter_marker_data[0].Resize(65536).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegData jpeg(Heap());
    ASSERT_TRUE(Read(HandWrittenHeader(Variant()), &jpeg).ok());
    uint64_t bits = 0;
    EXPECT_FALSE(testing::BundleBytes(&jpeg, &bits).empty());
    c.change(&jpeg);
    EXPECT_TRUE(testing::BundleBytes(&jpeg, &bits).empty());
  }
}

}  // namespace
}  // namespace vog
