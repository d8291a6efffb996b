// SPDX-License-Identifier: BSD-3-Clause
// Reconstruction data both ways: which APP segments are rebuilt rather than
// stored, the segments rebuilt from boxes and the profile, and damaged or
// oversized boxes.
#include "decoder_api/jpeg_reconstruction.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "core/fields.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::Heap;
using Bytes = std::vector<uint8_t>;

Bytes Filler(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

const Bytes& BaseJpeg() {
  static const Bytes file = testing::RunCjpeg("-quality 70", testing::MakeTestPnm(24, 16, false, 3));
  return file;
}

// cjpeg's file with `segments` after its APP0.
Bytes WithSegments(const Bytes& segments) { return testing::InsertAfterSoi(BaseJpeg(), segments, true); }

Status ReadFile(const Bytes& file, JpegData* jpeg) {
  return testing::ReadJpegBytes(file, jpeg);
}

Status MakeJbrd(const Bytes& file, JpegData* jpeg, PaddedBytes* jbrd) {
  VOG_RETURN_IF_ERROR(ReadFile(file, jpeg));
  return testing::WriteReconstructionData(jpeg, jbrd);
}

TEST(JpegReconstructionTest, AppSegmentsRebuiltFromTheCodestream) {
  struct Case {
    const char* name;
    Bytes segments;
    bool writes;
    // Types of the file's APP payloads after its APP0.
    std::vector<uint32_t> types;
  };
  const Bytes icc = Filler(1200, 1);
  Bytes chunks_1_and_3;
  {
    // Chunks 1 and 3 of 3.
    const Bytes all = testing::IccSegments(icc, 400);
    const size_t chunk = all.size() / 3;
    chunks_1_and_3.assign(all.begin(), all.begin() + static_cast<long>(chunk));
    chunks_1_and_3.insert(chunks_1_and_3.end(), all.begin() + static_cast<long>(2 * chunk), all.end());
  }
  const Bytes signature_only = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  Bytes number_only = signature_only;
  number_only.push_back(1);
  Bytes malformed_app2 = testing::JpegSegment(0xE2, Filler(20, 2));
  malformed_app2[3] += 1;  // the length field claims one byte more
  Bytes two_exif = testing::ExifSegment(Filler(10, 3));
  const Bytes second_exif = testing::ExifSegment(Filler(12, 4));
  two_exif.insert(two_exif.end(), second_exif.begin(), second_exif.end());
  const Case cases[] = {
      {"three ICC chunks", testing::IccSegments(icc, 400), true, {1, 1, 1}},
      {"ICC chunks 1 and 3 of 3", chunks_1_and_3, false, {}},
      // Length fields 14 and 15: no room for the number and count after the
      // signature, so the segments are stored as they are.
      {"ICC signature, no number", testing::JpegSegment(0xE2, signature_only), true, {0}},
      {"ICC signature and number only", testing::JpegSegment(0xE2, number_only), true, {0}},
      {"malformed APP2", {}, false, {}},
      {"two Exif segments", two_exif, true, {2, 0}},
      // An Exif segment needs a byte after its signature to be rebuilt.
      {"empty Exif", testing::ExifSegment({}), true, {0}},
      {"XMP", testing::XmpSegment(Filler(5, 5)), true, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    if (c.segments.empty()) {
      // The malformed segment cannot be read as a segment; put it in a model.
      JpegData jpeg(Heap());
      ASSERT_TRUE(ReadFile(BaseJpeg(), &jpeg).ok());
      jpeg.marker_order.insert(jpeg.marker_order.begin() + 1, 0xE2);
      PaddedBytes payload(Heap());
      ASSERT_TRUE(payload.Append(malformed_app2.data() + 1, malformed_app2.size() - 1).ok());
      jpeg.app_data.insert(jpeg.app_data.begin() + 1, std::move(payload));
      PaddedBytes jbrd(Heap());
      EXPECT_FALSE(testing::WriteReconstructionData(&jpeg, &jbrd).ok());
      continue;
    }
    JpegData jpeg(Heap());
    PaddedBytes jbrd(Heap());
    const Status status = MakeJbrd(WithSegments(c.segments), &jpeg, &jbrd);
    ASSERT_EQ(status.ok(), c.writes);
    if (!c.writes) continue;
    ASSERT_EQ(jpeg.app_marker_type.size(), c.types.size() + 1);
    EXPECT_EQ(jpeg.app_marker_type[0], kJpegAppUnknown);  // JFIF
    for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(jpeg.app_marker_type[i + 1], c.types[i]);
  }
}

TEST(JpegReconstructionTest, FourQuantizationTablesCannotBeStored) {
  // The header holds at most three tables.
  Bytes tables;
  for (uint8_t t = 2; t < 4; ++t) {
    Bytes payload = {t};
    payload.insert(payload.end(), 64, 1);
    const Bytes segment = testing::JpegSegment(0xDB, payload);
    tables.insert(tables.end(), segment.begin(), segment.end());
  }
  JpegData jpeg(Heap());
  PaddedBytes jbrd(Heap());
  EXPECT_FALSE(MakeJbrd(WithSegments(tables), &jpeg, &jbrd).ok());
}

TEST(JpegReconstructionTest, ExifAndXmpSegmentsTakeBoxesOfTheirSize) {
  JpegData original(Heap());
  PaddedBytes jbrd(Heap());
  const Bytes exif = testing::ExifSegment(Filler(100 - 9 + 0, 6));  // a 100-byte payload
  ASSERT_EQ(exif.size() - 1, 100u);
  Bytes segments = exif;
  const Bytes xmp = testing::XmpSegment(Filler(40, 7));
  segments.insert(segments.end(), xmp.begin(), xmp.end());
  ASSERT_TRUE(MakeJbrd(WithSegments(segments), &original, &jbrd).ok());

  JpegData decoded(Heap());
  ASSERT_TRUE(DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok());
  uint64_t exif_size = 0, xmp_size = 0;
  ASSERT_TRUE(ExpectedMetadataSizes(decoded, &exif_size, &xmp_size).ok());
  EXPECT_EQ(exif_size, 95u);
  EXPECT_EQ(xmp_size, 40u);
  // A box one byte longer does not fit the segment.
  const Bytes long_box(96, 0);
  EXPECT_FALSE(FillExifMarker(long_box.data(), long_box.size(), &decoded).ok());
  Bytes box(4, 0);
  box.insert(box.end(), exif.begin() + 10, exif.end());
  ASSERT_EQ(box.size(), 95u);
  ASSERT_TRUE(FillExifMarker(box.data(), box.size(), &decoded).ok());
  EXPECT_EQ(Bytes(decoded.app_data[1].begin(), decoded.app_data[1].end()),
            Bytes(exif.begin() + 1, exif.end()));
  EXPECT_FALSE(FillXmpMarker(box.data(), 41, &decoded).ok());
}

TEST(JpegReconstructionTest, IccProfileSpreadsOverItsSegments) {
  // 1000 profile bytes in two segments of 517 bytes (500 profile bytes each).
  const Bytes profile = Filler(1000, 8);
  JpegData original(Heap());
  PaddedBytes jbrd(Heap());
  ASSERT_TRUE(MakeJbrd(WithSegments(testing::IccSegments(profile, 500)), &original, &jbrd).ok());
  ASSERT_EQ(original.app_data[1].size(), 517u);
  for (size_t size : {size_t{1001}, size_t{999}}) {
    JpegData decoded(Heap());
    ASSERT_TRUE(DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok());
    EXPECT_FALSE(SetIccIntoJpegMarkers(Filler(size, 8), &decoded).ok());
  }
  JpegData decoded(Heap());
  ASSERT_TRUE(DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok());
  ASSERT_TRUE(SetIccIntoJpegMarkers(profile, &decoded).ok());
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Bytes(decoded.app_data[i].begin(), decoded.app_data[i].end()),
              Bytes(original.app_data[i].begin(), original.app_data[i].end()));
  }
}

TEST(JpegReconstructionTest, DamagedBoxesFail) {
  JpegData original(Heap());
  PaddedBytes jbrd(Heap());
  ASSERT_TRUE(MakeJbrd(WithSegments(testing::JpegSegment(0xFE, Filler(300, 9))), &original, &jbrd).ok());
  const Bytes good(jbrd.begin(), jbrd.end());
  struct Case {
    const char* name;
    Bytes box;
    Status expected;
  };
  Bytes extra = good;
  extra.push_back(0);
  // A COM segment whose own length field disagrees with its stored size.
  Bytes wrong_length;
  {
    JpegData model(Heap());
    ASSERT_TRUE(ReadFile(WithSegments(testing::JpegSegment(0xFE, Filler(300, 9))), &model).ok());
    model.com_data[0][2] ^= 1;
    PaddedBytes bytes(Heap());
    ASSERT_TRUE(testing::WriteReconstructionData(&model, &bytes).ok());
    wrong_length.assign(bytes.begin(), bytes.end());
  }
  const Case cases[] = {
      {"byte after the Brotli stream", extra, STATUS_ERROR},
      {"payload length field disagrees", wrong_length, STATUS_ERROR},
      // Cut inside the stream: the rest may still arrive.
      {"cut short", Bytes(good.begin(), good.end() - 5), STATUS_INPUT_EXHAUSTED},
      {"header cut short", Bytes(good.begin(), good.begin() + 3), STATUS_INPUT_EXHAUSTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegData decoded(Heap());
    EXPECT_EQ(DecodeJpegData(c.box.data(), c.box.size(), &decoded), c.expected);
  }
  // A bounded box that was cut short is complete as given: it fails.
  JpegReconstructionState state(Heap());
  state.StartBox(false, good.size() - 5);
  const uint8_t* input = good.data();
  size_t size = good.size() - 5;
  EXPECT_EQ(state.Consume(&input, &size), VOG_DECODER_FAILED);
}

// The declared sizes of the segments the decoder rebuilds (up to 16,384 of
// 64 KiB) are not allocated by decoding; they are allocated once the bytes
// to fill them exist and fit.
TEST(JpegReconstructionTest, DeclaredSizesAreNotAllocatedUpFront) {
  JpegData model(Heap());
  ASSERT_TRUE(ReadFile(BaseJpeg(), &model).ok());
  const size_t kPayloads = 64;
  for (size_t i = 0; i < kPayloads; ++i) {
    Bytes payload = {0xE2, 0xFF, 0xFF, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    payload.push_back(static_cast<uint8_t>(i + 1));
    payload.push_back(static_cast<uint8_t>(kPayloads));
    payload.resize(65536, 0);
    PaddedBytes bytes(Heap());
    ASSERT_TRUE(bytes.Append(payload.data(), payload.size()).ok());
    model.app_data.push_back(std::move(bytes));
    model.marker_order.insert(model.marker_order.begin() + 1, 0xE2);
  }
  PaddedBytes jbrd(Heap());
  ASSERT_TRUE(testing::WriteReconstructionData(&model, &jbrd).ok());
  testing::CountingMemoryManager memory;
  {
    JpegData decoded(memory.manager());
    ASSERT_TRUE(DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok());
    EXPECT_LT(memory.live_bytes(), kPayloads * 65536 / 8);
    // A profile that does not add up allocates nothing more.
    const size_t before = memory.live_bytes();
    EXPECT_FALSE(SetIccIntoJpegMarkers(Filler(1000, 1), &decoded).ok());
    EXPECT_EQ(memory.live_bytes(), before);
  }
  EXPECT_EQ(memory.num_live(), 0u);
}

TEST(JpegReconstructionTest, AllocationFailuresAreFailures) {
  JpegData original(Heap());
  PaddedBytes jbrd(Heap());
  ASSERT_TRUE(MakeJbrd(WithSegments(testing::JpegSegment(0xFE, Filler(3000, 9))), &original, &jbrd).ok());
  // Fail each allocation in turn until decoding needs no more of them.
  int64_t failing_points = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    testing::CountingMemoryManager memory;
    memory.FailFromAllocation(n);
    bool ok;
    {
      JpegData decoded(memory.manager());
      ok = DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok();
    }
    EXPECT_EQ(memory.num_live(), 0u);
    if (ok) break;
    ++failing_points;
    ASSERT_LT(n, 100);
  }
  EXPECT_GE(failing_points, 2);
}

}  // namespace
}  // namespace vog
