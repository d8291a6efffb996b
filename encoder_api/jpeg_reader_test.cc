// SPDX-License-Identifier: BSD-3-Clause
// The JPEG reader on files written byte by byte in the test, on damaged
// variants of them, and on cjpeg's tables as the standard lists them.
#include "encoder_api/jpeg_reader.h"

#include <stdint.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/jpeg_data.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::Heap;
using testing::JpegSegment;
using Bytes = std::vector<uint8_t>;

void Append(Bytes* out, const Bytes& bytes) { out->insert(out->end(), bytes.begin(), bytes.end()); }

Bytes Dqt(uint8_t table_byte, uint32_t first_value) {
  Bytes payload = {table_byte};
  for (uint32_t i = 0; i < 64; ++i) {
    if (table_byte >> 4) payload.push_back(static_cast<uint8_t>((first_value + i) >> 8));
    payload.push_back(static_cast<uint8_t>(first_value + i));
  }
  return JpegSegment(0xDB, payload);
}

// 8x8 grey, baseline.
Bytes Sof(uint8_t marker = 0xC0) {
  return JpegSegment(marker, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
}

// DC: categories 0 and 3 with codes 00 and 01. AC: EOB 00, 0x01 01, ZRL 10;
// the sentinel takes 11.
Bytes DhtDc() { return JpegSegment(0xC4, {0x00, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}); }
Bytes DhtAc() {
  return JpegSegment(0xC4, {0x10, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0xF0});
}
Bytes Sos() { return JpegSegment(0xDA, {1, 1, 0x00, 0, 63, 0}); }

// DC 5 (01 101), -1 at zig-zag 1 (01 0), end of block (00): ten bits, then
// six padding bits.
Bytes BaseFile(uint8_t padding = 0x3F) {
  Bytes file = {0xFF, 0xD8};
  Append(&file, Dqt(0x00, 1));
  Append(&file, Sof());
  Append(&file, DhtDc());
  Append(&file, DhtAc());
  Append(&file, Sos());
  Append(&file, {0x6A, padding, 0xFF, 0xD9});
  return file;
}

Bytes WriteBack(const JpegData& jpeg) {
  Status status = STATUS_ERROR;
  const Bytes out = testing::WriteJpegBytes(jpeg, &status);
  EXPECT_TRUE(status.ok());
  return out;
}

TEST(JpegReaderTest, HandWrittenFileAsItIs) {
  const Bytes file = BaseFile();
  JpegData jpeg(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  EXPECT_EQ(jpeg.width, 8u);
  EXPECT_EQ(jpeg.height, 8u);
  EXPECT_EQ(jpeg.marker_order, (Bytes{0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9}));
  ASSERT_EQ(jpeg.quant.size(), 1u);
  // The file holds 1..64 in zig-zag order: position 8 (second row) is the
  // third value, position 2 the sixth.
  EXPECT_EQ(jpeg.quant[0].values[0], 1u);
  EXPECT_EQ(jpeg.quant[0].values[1], 2u);
  EXPECT_EQ(jpeg.quant[0].values[8], 3u);
  EXPECT_EQ(jpeg.quant[0].values[2], 6u);
  EXPECT_EQ(jpeg.quant[0].values[63], 64u);
  ASSERT_EQ(jpeg.huffman_code.size(), 2u);
  // The sentinel is one more code of the longest length.
  EXPECT_EQ(jpeg.huffman_code[0].counts[2], 3u);
  EXPECT_EQ(jpeg.huffman_code[0].values[2], kJpegHuffmanSentinel);
  EXPECT_EQ(jpeg.huffman_code[1].slot_id, 16u);
  EXPECT_EQ(jpeg.huffman_code[1].counts[2], 4u);
  ASSERT_EQ(jpeg.components.size(), 1u);
  const int16_t* c = jpeg.components[0].coefficients();
  EXPECT_EQ(c[0], 5);
  EXPECT_EQ(c[1], -1);
  for (int i = 2; i < 64; ++i) EXPECT_EQ(c[i], 0);
  EXPECT_EQ(jpeg.padding_bits, (Bytes{1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(jpeg.has_zero_padding_bit);
  EXPECT_EQ(WriteBack(jpeg), file);
}

TEST(JpegReaderTest, ZeroPaddingBitsAreRecorded) {
  const Bytes file = BaseFile(0x15);  // 010101
  JpegData jpeg(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  EXPECT_TRUE(jpeg.has_zero_padding_bit);
  EXPECT_EQ(jpeg.padding_bits, (Bytes{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(WriteBack(jpeg), file);
}

TEST(JpegReaderTest, FillBytesAndTailAreKept) {
  Bytes file = BaseFile();
  file.insert(file.end() - 2, {0xFF, 0xFF});
  Append(&file, {'t', 'a', 'i', 'l'});
  JpegData jpeg(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  EXPECT_EQ(jpeg.marker_order, (Bytes{0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xFF, 0xD9}));
  ASSERT_EQ(jpeg.inter_marker_data.size(), 1u);
  EXPECT_EQ(Bytes(jpeg.inter_marker_data[0].begin(), jpeg.inter_marker_data[0].end()),
            (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Bytes(jpeg.tail_data.begin(), jpeg.tail_data.end()), (Bytes{'t', 'a', 'i', 'l'}));
  EXPECT_EQ(WriteBack(jpeg), file);
}

// Offset of the first segment with `marker`.
size_t Find(const Bytes& file, uint8_t marker) {
  for (size_t i = 2; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  }
  return file.size();
}

Bytes InsertBefore(Bytes file, uint8_t marker, const Bytes& bytes) {
  file.insert(file.begin() + static_cast<long>(Find(file, marker)), bytes.begin(), bytes.end());
  return file;
}

TEST(JpegReaderTest, DamagedFilesFail) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"no SOI", [] { Bytes f = BaseFile(); f[1] = 0xD9; return f; }},
      {"ends without EOI", [] { Bytes f = BaseFile(); f.resize(f.size() - 2); return f; }},
      {"bytes after the scan, no EOI",
       [] { Bytes f = BaseFile(); f[f.size() - 2] = 0x00; f[f.size() - 1] = 0x00; return f; }},
      {"DRI of length 5", [] { return InsertBefore(BaseFile(), 0xDA, {0xFF, 0xDD, 0, 5, 0, 1, 0}); }},
      {"two DRI",
       [] { return InsertBefore(BaseFile(), 0xDA, {0xFF, 0xDD, 0, 4, 0, 0, 0xFF, 0xDD, 0, 4, 0, 0}); }},
      // Four codes of two bits fill the space: the sentinel has no room.
      {"complete Huffman code",
       [] {
         return InsertBefore(BaseFile(), 0xDA,
                             JpegSegment(0xC4, {0x11, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                1, 2, 3, 4}));
       }},
      {"DC symbol above 11",
       [] {
         return InsertBefore(BaseFile(), 0xDA,
                             JpegSegment(0xC4, {0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}));
       }},
      {"quantization value 0", [] { Bytes f = BaseFile(); f[2 + 4 + 1 + 10] = 0; return f; }},
      {"16-bit quantization value 0",
       [] { return InsertBefore(BaseFile(), 0xC0, Dqt(0x11, 0)); }},
      {"fifth quantization table",
       [] {
         Bytes f = BaseFile();
         for (uint8_t t = 1; t <= 4; ++t) f = InsertBefore(f, 0xC0, Dqt(t & 3, 1));
         return f;
       }},
      {"12-bit samples", [] { Bytes f = BaseFile(); f[Find(f, 0xC0) + 4] = 12; return f; }},
      {"scan of an unknown component", [] { Bytes f = BaseFile(); f[Find(f, 0xDA) + 5] = 2; return f; }},
      {"scan with an undefined table", [] { Bytes f = BaseFile(); f[Find(f, 0xDA) + 6] = 0x11; return f; }},
      // A 1 bit where the AC code of the second block would start: 11 is the
      // sentinel's code.
      {"AC symbol is the sentinel", [] { Bytes f = BaseFile(); f[f.size() - 3] = 0x7F; f[f.size() - 4] = 0x6A; return f; }},
      // Only 000 is a DC code (and 001 the sentinel): 1 leads nowhere.
      {"no code at these bits",
       [] {
         Bytes f = InsertBefore(BaseFile(), 0xDA,
                                JpegSegment(0xC4, {0x00, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
         f[f.size() - 4] = 0xEA;
         return f;
       }},
      // A second DC first scan over the same coefficient of a progressive
      // file.
      {"overlapping scans",
       [] {
         Bytes f = BaseFile();
         f[Find(f, 0xC0) + 1] = 0xC2;
         const Bytes dc_scan = JpegSegment(0xDA, {1, 1, 0x00, 0, 0, 0});
         Bytes out(f.begin(), f.begin() + static_cast<long>(Find(f, 0xDA)));
         for (int i = 0; i < 2; ++i) {
           Append(&out, dc_scan);
           Append(&out, {0x7F});  // category 0, padding
         }
         Append(&out, {0xFF, 0xD9});
         return out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    JpegData jpeg(Heap());
    EXPECT_FALSE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  }
}

// A marker inside a scan ends its data: a scan that would need bits from
// past it (read as zeros) is cut short and cannot be written back, so it must
// fail; whatever reads must come back byte for byte.
TEST(JpegReaderTest, ScanDataRunningIntoAMarkerFails) {
  const Bytes file = testing::RunCjpeg("-quality 90", testing::MakeTestPnm(16, 16, false, 1));
  size_t sos = 2;
  while (sos + 3 < file.size() && !(file[sos] == 0xFF && file[sos + 1] == 0xDA)) {
    sos += 2 + (file[sos + 2] << 8 | file[sos + 3]);
  }
  ASSERT_LT(sos + 3, file.size());
  const size_t scan_start = sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
  ASSERT_GT(file.size(), scan_start + 8);
  size_t failures = 0;
  for (size_t k = scan_start; k + 4 < file.size(); ++k) {
    Bytes damaged = file;
    damaged[k] = 0xFF;
    damaged[k + 1] = 0x80;
    JpegData jpeg(testing::Heap());
    if (!ReadJpeg(damaged.data(), damaged.size(), JpegReadMode::kAll, &jpeg).ok()) {
      ++failures;
      continue;
    }
    EXPECT_EQ(WriteBack(jpeg), damaged) << "marker at scan byte " << k - scan_start;
  }
  EXPECT_GT(failures, 0u);
}

TEST(JpegReaderTest, MoreThan511HuffmanCodesFail) {
  // One-symbol DC codes, 128 per DHT segment.
  Bytes segment_payload;
  for (int i = 0; i < 128; ++i) {
    Append(&segment_payload, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  for (int codes : {508, 512}) {
    Bytes file = BaseFile();
    Bytes tables;
    for (int i = 0; i < codes / 128; ++i) Append(&tables, JpegSegment(0xC4, segment_payload));
    file = InsertBefore(file, 0xC0, tables);
    JpegData jpeg(Heap());
    // 508 stored codes plus the file's two pass; 514 do not.
    EXPECT_EQ(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok(), codes == 508);
  }
}

TEST(JpegReaderTest, HugeFrameInATinyFileFailsWithoutAllocating) {
  // 65535 x 65535 with four components would need about 34 GB of
  // coefficients; the file cannot code one bit per block.
  Bytes file = {0xFF, 0xD8};
  Append(&file, JpegSegment(0xC0, {8, 0xFF, 0xFF, 0xFF, 0xFF, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11,
                                   0, 4, 0x11, 0}));
  Append(&file, {0xFF, 0xD9});
  testing::CountingMemoryManager memory;
  JpegData jpeg(memory.manager());
  EXPECT_FALSE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  EXPECT_LT(memory.live_bytes(), size_t{1} << 20);

  // A frame that does fit the file but whose allocation fails is a failure
  // too.
  const Bytes small = BaseFile();
  testing::CountingMemoryManager failing;
  failing.FailFromAllocation(0);
  JpegData refused(failing.manager());
  EXPECT_FALSE(ReadJpeg(small.data(), small.size(), JpegReadMode::kAll, &refused).ok());
}

TEST(JpegReaderTest, FrameHeaderAndTablesModes) {
  const Bytes file = BaseFile();
  JpegData header(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kFrameHeader, &header).ok());
  EXPECT_EQ(header.marker_order, (Bytes{0xDB, 0xC0}));
  EXPECT_FALSE(header.components[0].has_coefficients());
  JpegData tables(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kTables, &tables).ok());
  EXPECT_EQ(tables.huffman_code.size(), 2u);
  EXPECT_TRUE(tables.scan_info.empty());
}

// cjpeg at quality 50 writes the example tables of the JPEG standard
// unscaled; the values below are those tables as printed (row by row), an
// independent check of the zig-zag order.
TEST(JpegReaderTest, CjpegTablesInNaturalOrder) {
  const Bytes file = testing::RunCjpeg("-quality 50", testing::MakeTestPnm(16, 16, false, 1));
  ASSERT_FALSE(file.empty());
  JpegData jpeg(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  const uint32_t luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const uint32_t chroma_top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  ASSERT_EQ(jpeg.quant.size(), 2u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(jpeg.quant[0].values[i], luma[i]) << i;
  for (int i = 0; i < 64; ++i) {
    const int row = i / 8, column = i % 8;
    const uint32_t expected = row < 4 && column < 4 ? chroma_top[row][column] : 99;
    EXPECT_EQ(jpeg.quant[1].values[i], expected) << i;
  }
  EXPECT_EQ(jpeg.components[1].quant_idx, 1u);
  EXPECT_EQ(jpeg.components[0].h_samp_factor, 2u);
}

}  // namespace
}  // namespace vog
