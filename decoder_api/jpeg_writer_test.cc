// SPDX-License-Identifier: BSD-3-Clause
// The JPEG writer against bytes derived by hand: fixed segments, delivery to
// the output function, Huffman tables, and the scan writers' bits.
#include "decoder_api/jpeg_writer.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/jpeg_data.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_bits.h"
#include "testing/jpeg_codec.h"

namespace vog {
namespace {

using testing::Heap;
using testing::JpegBits;

std::vector<uint8_t> Write(const JpegData& jpeg, Status* status) {
  return testing::WriteJpegBytes(jpeg, status);
}

// A change to a model that writes, which the writer must refuse.
struct ModelChange {
  const char* name;
  void (*change)(JpegData*);
};

void ExpectChangeRefused(const ModelChange& c, JpegData* jpeg) {
  SCOPED_TRACE(c.name);
  Status status = STATUS_ERROR;
  Write(*jpeg, &status);
  ASSERT_TRUE(status.ok());
  c.change(jpeg);
  Write(*jpeg, &status);
  EXPECT_EQ(status, STATUS_ERROR);
}

void SetBytes(PaddedBytes* bytes, const std::vector<uint8_t>& values) {
  ASSERT_TRUE(bytes->Resize(values.size()).ok());
  if (!values.empty()) memcpy(bytes->data(), values.data(), values.size());
}

TEST(JpegWriterTest, FixedSegmentsAsDerivedByHand) {
  JpegData jpeg(Heap());
  jpeg.marker_order = {0xDB, 0xC4, 0xFF, 0xD9};
  JpegQuantTable table;
  table.precision = 1;
  table.index = 2;
  for (int i = 0; i < 64; ++i) table.values[i] = 0x100 + i;  // natural order
  jpeg.quant.push_back(table);
  JpegHuffmanCode first;  // lengths 2, 2, 3 for 5, 7 and the sentinel
  first.slot_id = 0;
  first.counts[2] = 2;
  first.counts[3] = 1;
  first.values[0] = 5;
  first.values[1] = 7;
  first.values[2] = kJpegHuffmanSentinel;
  first.is_last = false;
  JpegHuffmanCode second;  // the sentinel alone, AC slot 1
  second.slot_id = 17;
  second.counts[1] = 1;
  second.values[0] = kJpegHuffmanSentinel;
  jpeg.huffman_code = {first, second};
  jpeg.inter_marker_data.emplace_back(Heap());
  SetBytes(&jpeg.inter_marker_data[0], {0xFF, 0xFF});
  SetBytes(&jpeg.tail_data, {1, 2, 3});

  std::vector<uint8_t> expected = {0xFF, 0xD8};
  // DQT: length 2 + 129; 16-bit values in zig-zag order, high byte first.
  const std::vector<uint8_t> dqt_head = {0xFF, 0xDB, 0x00, 0x83, 0x12};
  expected.insert(expected.end(), dqt_head.begin(), dqt_head.end());
  for (int i = 0; i < 64; ++i) {
    expected.push_back(0x01);
    expected.push_back(static_cast<uint8_t>(kJpegNaturalOrder[i]));
  }
  // One DHT for both codes: length 2 + (16 + 3) + (16 + 1); the sentinel's
  // count and symbol are left out.
  const std::vector<uint8_t> dht_head = {0xFF, 0xC4, 0x00, 0x26, 0x00, 0x00, 0x02};
  expected.insert(expected.end(), dht_head.begin(), dht_head.end());
  expected.insert(expected.end(), 14, 0x00);
  expected.push_back(5);
  expected.push_back(7);
  expected.push_back(0x11);
  expected.insert(expected.end(), 16, 0x00);
  // The stored inter-marker bytes verbatim, EOI and the tail.
  const std::vector<uint8_t> end = {0xFF, 0xFF, 0xFF, 0xD9, 1, 2, 3};
  expected.insert(expected.end(), end.begin(), end.end());

  Status status = STATUS_ERROR;
  EXPECT_EQ(Write(jpeg, &status), expected);
  EXPECT_TRUE(status.ok());

  JpegHuffmanTable built;
  ASSERT_TRUE(BuildJpegHuffmanTable(first, &built).ok());
  EXPECT_EQ(built.depth[5], 2);
  EXPECT_EQ(built.code[5], 0);
  EXPECT_EQ(built.depth[7], 2);
  EXPECT_EQ(built.code[7], 1);
  EXPECT_EQ(built.depth[6], JpegHuffmanTable::kUndefinedDepth);
}

TEST(JpegWriterTest, OutputFunctionMayTakeLittleOrNothing) {
  JpegData jpeg(Heap());
  jpeg.marker_order = {0xFE, 0xD9};
  jpeg.com_data.emplace_back(Heap());
  SetBytes(&jpeg.com_data[0], {0xFE, 0x00, 0x04, 'h', 'i'});
  const std::vector<uint8_t> expected = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xD9};

  // One byte per call, and the empty tail offered once with count 0.
  std::vector<uint8_t> out;
  size_t empty_offers = 0;
  EXPECT_TRUE(WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) -> uint64_t {
                if (count == 0) {
                  ++empty_offers;
                  return 0;
                }
                out.push_back(data[0]);
                return 1;
              }).ok());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(empty_offers, 1u);

  // An output that takes nothing is asked once.
  size_t calls = 0;
  const Status status = WriteJpeg(jpeg, [&](const uint8_t*, uint64_t) -> uint64_t {
    ++calls;
    return 0;
  });
  EXPECT_EQ(status, STATUS_INPUT_EXHAUSTED);
  EXPECT_EQ(calls, 1u);
}

TEST(JpegWriterTest, RefusesModelsItCannotWrite) {
  const ModelChange cases[] = {
      {"empty marker order", [](JpegData* j) { j->marker_order.clear(); }},
      {"SOI in the order", [](JpegData* j) { j->marker_order.insert(j->marker_order.begin(), 0xD8); }},
      {"COM without payload", [](JpegData* j) { j->com_data.clear(); }},
      {"payload shorter than its length field",
       [](JpegData* j) { j->com_data[0][2] = 9; }},
      {"inter-marker data missing", [](JpegData* j) { j->marker_order.insert(j->marker_order.begin(), 0xFF); }},
      {"SOF with a missing table", [](JpegData* j) { j->components[0].quant_idx = 1; }},
      {"DQT past the tables", [](JpegData* j) { j->marker_order.insert(j->marker_order.begin(), 0xDB); }},
      {"padding bits left over",
       [](JpegData* j) {
         j->has_zero_padding_bit = true;
         j->padding_bits = {1};
       }},
  };
  for (const ModelChange& c : cases) {
    JpegData jpeg(Heap());
    jpeg.marker_order = {0xDB, 0xC0, 0xFE, 0xD9};
    jpeg.quant.emplace_back();
    jpeg.quant[0].values.fill(1);
    jpeg.width = jpeg.height = 8;
    jpeg.components.resize(1);
    jpeg.components[0].id = 1;
    jpeg.com_data.emplace_back(Heap());
    SetBytes(&jpeg.com_data[0], {0xFE, 0x00, 0x02});
    ExpectChangeRefused(c, &jpeg);
  }
}

TEST(JpegWriterTest, HuffmanTablesFromCraftedCountsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> counts;
  };
  const Case cases[] = {
      // The DHT length would count it, the segment would not hold it.
      {"count of length 0", {{0, 1}, {2, 1}}},
      // Three codes of one bit: the canonical codes would collide.
      {"over-subscribed", {{1, 3}}},
      {"over-subscribed deeper", {{2, 4}, {3, 1}}},
      {"more than 257 symbols", {{16, 255}, {15, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegHuffmanCode code;
    uint32_t total = 0;
    for (const auto& count : c.counts) {
      code.counts[count.first] = count.second;
      total += count.second;
    }
    for (uint32_t i = 0; i < total && i < kJpegMaxHuffmanValues; ++i) code.values[i] = i;
    code.values[std::min<uint32_t>(total, kJpegMaxHuffmanValues) - 1] = kJpegHuffmanSentinel;
    JpegHuffmanTable table;
    EXPECT_FALSE(BuildJpegHuffmanTable(code, &table).ok());
  }
}

// Codes for the scan tests: DC category s has the 4-bit code s; the AC
// symbols of AcSymbols() have 8-bit codes equal to their position.
std::vector<uint32_t> AcSymbols() {
  std::vector<uint32_t> symbols = {0x00, 0xF0};
  for (uint32_t r = 0; r < 16; ++r) {
    for (uint32_t s = 1; s <= 10; ++s) symbols.push_back(r * 16 + s);
  }
  for (uint32_t r = 1; r < 15; ++r) symbols.push_back(r * 16);  // EOBr
  return symbols;
}

uint32_t AcCode(uint32_t symbol) {
  const std::vector<uint32_t> symbols = AcSymbols();
  return static_cast<uint32_t>(std::find(symbols.begin(), symbols.end(), symbol) - symbols.begin());
}

// A grey model of width x height blocks with the codes above and one scan.
JpegData GreyModel(uint32_t width_blocks, uint32_t height_blocks, bool progressive) {
  JpegData jpeg(Heap());
  jpeg.width = 8 * width_blocks;
  jpeg.height = 8 * height_blocks;
  jpeg.quant.emplace_back();
  jpeg.quant[0].values.fill(1);
  jpeg.components.resize(1);
  JpegComponent& c = jpeg.components[0];
  c.id = 1;
  c.width_in_blocks = width_blocks;
  c.height_in_blocks = height_blocks;
  EXPECT_TRUE(c.AllocateCoefficients(Heap()).ok());
  JpegHuffmanCode dc;
  dc.counts[4] = 13;
  for (uint32_t i = 0; i < 12; ++i) dc.values[i] = i;
  dc.values[12] = kJpegHuffmanSentinel;
  dc.is_last = false;
  JpegHuffmanCode ac;
  ac.slot_id = 16;
  const std::vector<uint32_t> symbols = AcSymbols();
  ac.counts[8] = static_cast<uint32_t>(symbols.size() + 1);
  for (size_t i = 0; i < symbols.size(); ++i) ac.values[i] = symbols[i];
  ac.values[symbols.size()] = kJpegHuffmanSentinel;
  jpeg.huffman_code = {dc, ac};
  jpeg.scan_info.resize(1);
  jpeg.scan_info[0].num_components = 1;
  jpeg.marker_order = {0xDB, progressive ? uint8_t{0xC2} : uint8_t{0xC0}, 0xC4, 0xDA, 0xD9};
  return jpeg;
}

// The entropy-coded bytes of each scan: from the end of its SOS segment to
// the next marker other than a restart marker.
std::vector<std::vector<uint8_t>> ScansData(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> scans;
  for (size_t i = 0; i + 3 < file.size(); ++i) {
    if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
    size_t end = i + 2 + ((file[i + 2] << 8) | file[i + 3]);
    const size_t start = end;
    while (end + 1 < file.size() &&
           !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0)) {
      ++end;
    }
    scans.emplace_back(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(end));
    i = end - 1;
  }
  return scans;
}

std::vector<uint8_t> ScanData(const std::vector<uint8_t>& file) {
  const std::vector<std::vector<uint8_t>> scans = ScansData(file);
  return scans.size() == 1 ? scans[0] : std::vector<uint8_t>();
}

TEST(JpegWriterTest, SequentialBlocksAsDerivedByHand) {
  JpegData jpeg = GreyModel(3, 1, false);
  int16_t* c = jpeg.components[0].coefficients();
  // Block 0: DC 5, -1 at zig-zag 1, nothing else: the value bits of -1 are
  // its width's low bits of -2.
  c[0] = 5;
  c[kJpegNaturalOrder[1]] = -1;
  // Block 1: DC 2 (difference -3), 3 after a run of 40 zeros, 1 at the last
  // position: no end of block.
  c[64] = 2;
  c[64 + kJpegNaturalOrder[41]] = 3;
  c[64 + kJpegNaturalOrder[63]] = 1;
  // Block 2: the last five positions zero and two extra zero runs stored:
  // they replace the end of block.
  c[128] = 2;
  c[128 + kJpegNaturalOrder[58]] = -2;
  jpeg.scan_info[0].extra_zero_runs = {{2, 2}};

  JpegBits bits;
  bits.Put(4, 3);  // DC category 3
  bits.Put(3, 5);
  bits.Put(8, AcCode(0x01));
  bits.Put(1, 0);
  bits.Put(8, AcCode(0x00));
  bits.Put(4, 2);  // DC difference -3: category 2, bits of -4
  bits.Put(2, 0);
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0x82));
  bits.Put(2, 3);
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0x51));
  bits.Put(1, 1);
  bits.Put(4, 0);  // DC difference 0
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0x92));  // 57 zeros: three ZRLs, then run 9
  bits.Put(2, 1);  // -2: low bits of -3
  bits.Put(8, AcCode(0xF0));
  bits.Put(8, AcCode(0xF0));
  bits.Pad();

  Status status = STATUS_ERROR;
  const std::vector<uint8_t> file = Write(jpeg, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(ScanData(file), bits.bytes());
}

TEST(JpegWriterTest, DataByteFfIsStuffed) {
  JpegData jpeg = GreyModel(1, 1, false);
  // Run 1 then 15: the symbol's code 0x0F and the value bits 1111 make the
  // second byte FF.
  jpeg.components[0].coefficients()[kJpegNaturalOrder[2]] = 15;
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> file = Write(jpeg, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(AcCode(0x14), 15u);
  EXPECT_EQ(ScanData(file), (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0x00}));
}

TEST(JpegWriterTest, RestartMarkersWithStoredPadding) {
  JpegData jpeg = GreyModel(5, 1, false);
  jpeg.marker_order.insert(jpeg.marker_order.begin(), 0xDD);
  jpeg.restart_interval = 2;
  for (int b = 0; b < 5; ++b) jpeg.components[0].coefficients()[64 * b] = 1;
  jpeg.has_zero_padding_bit = true;
  // 7, 7 and 3 padding bits.
  jpeg.padding_bits = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  JpegBits bits;
  for (int b = 0; b < 5; ++b) {
    if (b == 2 || b == 4) {
      bits.Pad(b == 2 ? 0x7F : 0x00);
      bits.Marker(b == 2 ? 0xD0 : 0xD1);
    }
    // The predictor restarts at 0 after each marker.
    const bool first = b % 2 == 0;
    bits.Put(4, first ? 1 : 0);
    if (first) bits.Put(1, 1);
    bits.Put(8, AcCode(0x00));
  }
  ASSERT_EQ(bits.PaddingNeeded(), 3u);
  bits.Pad(0x2);  // 010
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> file = Write(jpeg, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(ScanData(file), bits.bytes());

  // One stored bit too many or too few fails.
  jpeg.padding_bits.push_back(1);
  Write(jpeg, &status);
  EXPECT_EQ(status, STATUS_ERROR);
  jpeg.padding_bits.resize(16);
  Write(jpeg, &status);
  EXPECT_EQ(status, STATUS_ERROR);
}

TEST(JpegWriterTest, RestartNumbersWrapAfterSeven) {
  JpegData jpeg = GreyModel(10, 1, false);
  jpeg.marker_order.insert(jpeg.marker_order.begin(), 0xDD);
  jpeg.restart_interval = 1;
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> data = ScanData(Write(jpeg, &status));
  ASSERT_TRUE(status.ok());
  std::vector<uint8_t> markers;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7) markers.push_back(data[i + 1]);
  }
  EXPECT_EQ(markers, (std::vector<uint8_t>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0}));
}

TEST(JpegWriterTest, EndOfBandRunsSplitAtTheirLimitAndAtResetPoints) {
  // 40,000 blocks, all zero in the band 1..63: a run of 32,767 (EOB14 and
  // 14 bits), then the remaining 7,233 (EOB12 and its 12 low bits).
  JpegData jpeg = GreyModel(200, 200, true);
  jpeg.scan_info[0].Ss = 1;
  jpeg.huffman_code.erase(jpeg.huffman_code.begin());
  Status status = STATUS_ERROR;
  JpegBits bits;
  bits.Put(8, AcCode(0xE0));
  bits.Put(14, 32767);
  bits.Put(8, AcCode(0xC0));
  bits.Put(12, 7233 & 0xFFF);
  bits.Pad();
  EXPECT_EQ(ScanData(Write(jpeg, &status)), bits.bytes());
  EXPECT_TRUE(status.ok());

  // A reset point at block 10 of 20 ends the run before block 10.
  JpegData small = GreyModel(20, 1, true);
  small.scan_info[0].Ss = 1;
  small.huffman_code.erase(small.huffman_code.begin());
  small.scan_info[0].reset_points = {10};
  JpegBits split;
  for (int i = 0; i < 2; ++i) {
    split.Put(8, AcCode(0x30));  // a run of 10: EOB3 and 010
    split.Put(3, 2);
  }
  split.Pad();
  EXPECT_EQ(ScanData(Write(small, &status)), split.bytes());
  EXPECT_TRUE(status.ok());
}

TEST(JpegWriterTest, DcScansOfProgressiveFiles) {
  // A first DC scan with Al 1 codes c[0] >> 1; a refinement writes one bit
  // per block (bit Al of the two's complement value).
  JpegData jpeg = GreyModel(3, 1, true);
  int16_t* c = jpeg.components[0].coefficients();
  c[0] = 6;
  c[64] = -3;
  c[128] = 7;
  jpeg.scan_info[0].Se = 0;
  jpeg.scan_info[0].Al = 1;
  jpeg.scan_info.push_back(jpeg.scan_info[0]);
  jpeg.scan_info[1].Ah = 1;
  jpeg.scan_info[1].Al = 0;
  jpeg.marker_order = {0xDB, 0xC2, 0xC4, 0xDA, 0xDA, 0xD9};
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> file = Write(jpeg, &status);
  ASSERT_TRUE(status.ok());
  JpegBits first;
  first.Put(4, 2);  // 3
  first.Put(2, 3);
  first.Put(4, 3);  // -2 - 3 = -5: category 3, bits of -6
  first.Put(3, 2);
  first.Put(4, 3);  // 3 - (-2) = 5
  first.Put(3, 5);
  first.Pad();
  // Bit 0 of 6, -3 and 7: 0, 1, 1.
  const std::vector<std::vector<uint8_t>> scans = ScansData(file);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0], first.bytes());
  EXPECT_EQ(scans[1], std::vector<uint8_t>{0x7F});
}

TEST(JpegWriterTest, ManyExtraZeroRunsStayInsideTheChunks) {
  // 275 stored zero runs (the most the reconstruction data holds) on each of
  // 64 blocks, with a zero-run code of 15 ones and a zero: with its stuffing
  // bytes a block takes about 825 bytes, more than a block's reserve.
  JpegData jpeg = GreyModel(8, 8, false);
  JpegHuffmanCode& ac = jpeg.huffman_code[1];
  ac = JpegHuffmanCode();
  ac.slot_id = 16;
  for (int length = 1; length <= 15; ++length) {
    ac.counts[length] = 1;
    ac.values[length - 1] = static_cast<uint32_t>(length);  // any AC symbols
  }
  ac.counts[16] = 2;
  ac.values[15] = 0xF0;
  ac.values[16] = kJpegHuffmanSentinel;
  for (uint32_t b = 0; b < 64; ++b) jpeg.scan_info[0].extra_zero_runs.push_back({b, 275});
  JpegBits bits;
  for (int b = 0; b < 64; ++b) {
    bits.Put(4, 0);
    for (int i = 0; i < 275; ++i) bits.Put(16, 0xFFFE);
  }
  bits.Pad();
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> file = Write(jpeg, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_GT(bits.bytes().size(), 64u * 800u);
  EXPECT_EQ(ScanData(file), bits.bytes());
}

TEST(JpegWriterTest, ScanFailures) {
  const ModelChange cases[] = {
      {"AC -32768", [](JpegData* j) { j->components[0].coefficients()[1] = -32768; }},
      // A difference of -32768 has no category a DC table can hold.
      {"DC difference -32768", [](JpegData* j) { j->components[0].coefficients()[0] = -32768; }},
      {"blocks outside the coefficient grid", [](JpegData* j) { j->width = 8 * 3; }},
      {"component index out of range", [](JpegData* j) { j->scan_info[0].components[0].comp_idx = 1; }},
      {"undefined table", [](JpegData* j) { j->scan_info[0].components[0].ac_tbl_idx = 2; }},
      {"symbol without a code", [](JpegData* j) { j->components[0].coefficients()[1] = 2047; }},
  };
  for (const ModelChange& c : cases) {
    JpegData jpeg = GreyModel(2, 1, false);
    ExpectChangeRefused(c, &jpeg);
  }
}

}  // namespace
}  // namespace vog
