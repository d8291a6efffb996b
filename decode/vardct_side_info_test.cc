// SPDX-License-Identifier: BSD-3-Clause
// Quantizer, chroma-from-luma map, block context map and coefficient orders
// read from fields written in the test.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <vector>

#include "core/allocator.h"
#include "decode/block_context_map.h"
#include "decode/chroma_from_luma.h"
#include "decode/coefficient_order.h"
#include "decode/dequant_tables.h"
#include "decode/quantizer.h"
#include "decode/transform_type.h"
#include "testing/counting_memory_manager.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using testing::BitBuilder;

// Each test builds its inputs by hand, mostly as bit fields in the order the decoder reads them,
// runs one decoder and compares the resulting state with values worked out from those fields. The
// quantizer tests also go the encoder's way, from a float field to integer quant values. ReaderOf
// hands the reader a pointer into the builder's bytes, so the builder stays a named local until
// the reader is closed. Readers are closed explicitly, also after a decode that is expected to
// fail.
BitReader ReaderOf(const BitBuilder& bits) {
  return BitReader(bits.bytes().data(), bits.bytes().size());
}

TEST(QuantizerTest, DerivedValues) {
  DequantizationTables tables;
  Quantizer quantizer(&tables);
  // The inverse scale is 65536 / global scale, so the 64 of a fresh quantizer stands for a global
  // scale of 1024. The channel 1 multiplier divides it by a DC quantizer of 64 and that channel's
  // 512, giving 1/512.
  EXPECT_FLOAT_EQ(quantizer.inverse_global_scale(), 64.0f);
  EXPECT_FLOAT_EQ(quantizer.dc_multipliers()[1], 64.0f / 64 / 512);
  // Global scale 1 (selector 0, 11 bits 0) and DC quantizer 16 (selector 0).
  BitBuilder bits;
  bits.Bits(1, 0);  // not all default
  bits.Bits(2, 0);
  bits.Bits(11, 0);
  // Selector 0 means the constant 16 and has no payload bits. The fields add up to 1 + 2 + 11 + 2
  // = 16 bits, exactly two bytes.
  bits.Bits(2, 0);
  BitReader reader = ReaderOf(bits);
  ASSERT_EQ(quantizer.Decode(&reader), STATUS_OK);
  EXPECT_EQ(quantizer.global_scale(), 1);
  EXPECT_EQ(quantizer.dc_quantizer(), 16);
  EXPECT_FLOAT_EQ(quantizer.inverse_global_scale(), 65536.0f);
  EXPECT_FLOAT_EQ(quantizer.scale(), 1.0f / 65536);
  // Channel 0 divides by 4096 where channel 1 divides by 512, so this comes to 65536 / 16 / 4096 =
  // 1.
  EXPECT_FLOAT_EQ(quantizer.dc_multipliers()[0], 65536.0f / 16 / 4096);
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

TEST(QuantizerTest, EncoderField) {
  DequantizationTables tables;
  Quantizer quantizer(&tables);
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  auto field = CreateFloatPlane(&mm, 3, 1);
  auto raw = CreatePlane(&mm, 3, 1, 4, 0);
  ASSERT_TRUE(field.ok() && raw.ok());
  float* f = field.value().Row<float>(0);
  f[0] = 1e-6f;  // below one step: 1
  f[1] = 0.5f;
  f[2] = 1e6f;   // far above: 256
  quantizer.SetQuantField(field.value(), Rect{0, 0, 3, 1}, &raw.value());
  const int32_t* q = raw.value().Row<int32_t>(0);
  // 1e-6 * 64 + 0.5 truncates to 0, so the 1 comes from the lower clamp. The middle value gives
  // 32.5, truncated to 32, and the last is cut to the upper limit of 256.
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], static_cast<int32_t>(0.5f * 64 + 0.5f));
  EXPECT_EQ(q[2], 256);
  // A DC quantization too small for d > 0 and a large spread: scale 1.
  quantizer.SetScales(1e-5f, 10.0f, 0.0f);
  EXPECT_EQ(quantizer.global_scale(), 1);
}

TEST(QuantizerTest, ScalesFromTheFieldsMedianAndSpread) {
  // Five blocks: median 0.3 (the third smallest), absolute deviations
  // 0.2 0 0.1 0.2 0.1, whose median is 0.1.
  DequantizationTables tables;
  testing::CountingMemoryManager counting;
  // The planes are allocated before the manager is told to fail at the end of the test, so that
  // failure can only hit an allocation made inside ComputeFromField.
  auto field = CreateFloatPlane(counting.manager(), 5, 1);
  auto raw = CreatePlane(counting.manager(), 5, 1, 4, 0);
  ASSERT_TRUE(field.ok() && raw.ok());
  const float values[5] = {0.1f, 0.3f, 0.2f, 0.5f, 0.4f};
  for (size_t x = 0; x < 5; ++x) field.value().Row<float>(0)[x] = values[x];
  Quantizer expected(&tables);
  // The spread is written as a difference, not as 0.1f, because the two are different floats.
  // Among the five float deviations the third smallest is exactly |0.2f - 0.3f|: |0.4f - 0.3f|
  // rounds slightly lower and the two near 0.2 are larger.
  expected.SetScales(0.01f, 0.3f, fabsf(0.2f - 0.3f));
  Quantizer computed(&tables);
  ASSERT_EQ(computed.ComputeFromField(field.value(), &raw.value(), 0.01f), STATUS_OK);
  EXPECT_EQ(computed.global_scale(), expected.global_scale());
  EXPECT_EQ(computed.dc_quantizer(), expected.dc_quantizer());
  auto expected_raw = CreatePlane(counting.manager(), 5, 1, 4, 0);
  ASSERT_TRUE(expected_raw.ok());
  // Quantizing with the expected scales shows that ComputeFromField fills the raw plane with the
  // scales it has just derived, not with those the quantizer started with.
  expected.SetQuantField(field.value(), Rect{0, 0, 5, 1}, &expected_raw.value());
  for (size_t x = 0; x < 5; ++x) {
    EXPECT_EQ(raw.value().Row<int32_t>(0)[x], expected_raw.value().Row<int32_t>(0)[x]);
  }
  // The copy of the field comes from the field's manager.
  counting.FailFromAllocation(0);
  EXPECT_EQ(Quantizer(&tables).ComputeFromField(field.value(), nullptr, 0.01f), STATUS_ERROR);
}

// A field of NaN or infinite values (from pixels the encoder was given)
// gives quant values and scales in range: NaN counts as the coarsest value,
// +infinity as the finest, and the medians skip neither.
TEST(QuantizerTest, NonFiniteFieldsGiveValuesInRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  DequantizationTables tables;
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  auto field = CreateFloatPlane(&mm, 4, 1);
  auto raw = CreatePlane(&mm, 4, 1, 4, 0);
  ASSERT_TRUE(field.ok() && raw.ok());
  const float values[4] = {nan, inf, -inf, 0.5f};
  for (size_t x = 0; x < 4; ++x) field.value().Row<float>(0)[x] = values[x];
  Quantizer quantizer(&tables);
  // The limits must apply before the conversion to int32_t, since converting a NaN or an
  // out-of-range float to an integer is undefined in C++.
  quantizer.SetQuantField(field.value(), Rect{0, 0, 4, 1}, &raw.value());
  const int32_t* q = raw.value().Row<int32_t>(0);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[1], 256);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[3], static_cast<int32_t>(0.5f * 64 + 0.5f));
  // The DC quantization can itself be NaN or infinite. Only the ranges of the scales are checked
  // here, not particular values.
  for (const float dc : {nan, inf, 1.0f}) {
    SCOPED_TRACE(dc);
    Quantizer computed(&tables);
    ASSERT_EQ(computed.ComputeFromField(field.value(), &raw.value(), dc), STATUS_OK);
    EXPECT_GE(computed.global_scale(), 1);
    EXPECT_LE(computed.global_scale(), 32768);
    EXPECT_GE(computed.dc_quantizer(), 1);
    EXPECT_LE(computed.dc_quantizer(), 65536);
  }
  // Every value of a field of NaN.
  for (size_t x = 0; x < 4; ++x) field.value().Row<float>(0)[x] = nan;
  Quantizer all_nan(&tables);
  ASSERT_EQ(all_nan.ComputeFromField(field.value(), &raw.value(), 1.0f), STATUS_OK);
  // The result is 1 whatever scale was derived from the NaN medians.
  for (size_t x = 0; x < 4; ++x) EXPECT_EQ(raw.value().Row<int32_t>(0)[x], 1);
}

TEST(ChromaFromLumaTest, DcFields) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  auto made = CreateChromaFromLumaMap(&mm, 65, 1, true);
  ASSERT_TRUE(made.ok());
  ChromaFromLumaMap map = std::move(made).value();
  // A width of 65 gives two map columns and a height of 1 gives one row: a partly covered tile
  // still has its own entry.
  EXPECT_EQ(map.ytox.xsize(), 2u);
  EXPECT_EQ(map.ytox.ysize(), 1u);
  EXPECT_EQ(map.dc_factors[0], 0.0f);
  EXPECT_EQ(map.dc_factors[2], 1.0f);
  // One coded header and its expected outcome. Selector 2 adds 8 bits to 2, selector 3 adds 16
  // bits to 258 (5 gives 263), and selector 0 is the constant 84 with no extra bits. The base
  // correlations may reach 4.0 in magnitude, as 0x4400 and 0xC400 (-4.0) do; the third case is one
  // step beyond and must be rejected.
  struct Case {
    uint32_t selector, extra, extra_bits;
    uint16_t base_x, base_b;  // half-float bits
    uint32_t dc_x, dc_b;
    bool ok;
    uint32_t factor;
  };
  // 0x4400 is 4.0, 0x4401 the next half-float 4.00390625.
  for (const Case& c : {Case{2, 0, 8, 0x3C00, 0x0000, 0, 255, true, 2},
                        Case{3, 5, 16, 0x4400, 0xC400, 128, 128, true, 263},
                        Case{0, 0, 0, 0x4401, 0, 0, 0, false, 84}}) {
    BitBuilder bits;
    bits.Bits(1, 0);
    bits.Bits(2, c.selector);
    bits.Bits(c.extra_bits, c.extra);
    bits.Bits(16, c.base_x);
    bits.Bits(16, c.base_b);
    bits.Bits(8, c.dc_x);
    bits.Bits(8, c.dc_b);
    BitReader reader = ReaderOf(bits);
    ChromaFromLumaMap m;
    EXPECT_EQ(m.ReadDc(&reader).ok(), c.ok);
    // A rejected header can leave the reader partway through its bits, so the status of Close is
    // not checked.
    reader.Close().IgnoreError();
    if (!c.ok) continue;
    EXPECT_EQ(m.colour_factor, c.factor);
    // The DC bytes are stored with an offset of 128: 0 is -128, 128 is 0 and 255 is 127.
    EXPECT_EQ(m.ytox_dc, static_cast<int32_t>(c.dc_x) - 128);
    EXPECT_EQ(m.ytob_dc, static_cast<int32_t>(c.dc_b) - 128);
    // In the first case this is 1.0 - 128 / 2 = -63; in the second the DC term is 0 and the base
    // of 4.0 remains.
    EXPECT_FLOAT_EQ(m.dc_factors[0], m.base_correlation_x + m.ytox_dc / float(c.factor));
  }
}

TEST(BlockContextMapTest, DefaultMap) {
  BlockContextMap map;
  EXPECT_EQ(map.num_contexts, 15u);
  // Buckets 8 to 12 share contexts: 14 for channels 0 and 2, and 6 for channel 1.
  for (size_t bucket = 8; bucket < 13; ++bucket) {
    EXPECT_EQ(map.Context(0, 1, bucket, 0), 14);
    EXPECT_EQ(map.Context(0, 1, bucket, 2), 14);
    EXPECT_EQ(map.Context(0, 1, bucket, 1), 6);
  }
  EXPECT_EQ(map.Context(0, 1, 0, 1), 0);
  EXPECT_EQ(map.Context(0, 1, 0, 0), 7);
}

TEST(BlockContextMapTest, CodedMaps) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  // No DC thresholds, one quant threshold {4} (selector 0, value 3 + 1),
  // then a simple context map of 78 entries: class 0 -> 0, class 1 -> 1.
  BitBuilder bits;
  bits.Bits(1, 0);
  for (int c = 0; c < 3; ++c) bits.Bits(4, 0);
  bits.Bits(4, 1);
  bits.Bits(2, 0);
  bits.Bits(2, 3);
  bits.Bits(1, 1);  // simple context map
  bits.Bits(2, 1);  // one bit per entry
  // The 78 entries are 2 quant classes x 3 channels x 13 buckets. The quant class is the innermost
  // index, so alternating bits make the context equal to the class.
  for (size_t i = 0; i < 78; ++i) bits.Bits(1, i % 2);
  BitReader reader = ReaderOf(bits);
  BlockContextMap map;
  ASSERT_EQ(DecodeBlockContextMap(&mm, &reader, &map), STATUS_OK);
  EXPECT_EQ(reader.Close(), STATUS_OK);
  EXPECT_EQ(map.num_contexts, 2u);
  // A threshold belongs to the class below it: 4 is still in class 0, and 5 is the first value of
  // class 1.
  for (int32_t q = 1; q <= 4; ++q) EXPECT_EQ(map.Context(0, q, 3, 1), 0) << q;
  for (int32_t q : {5, 100, 256}) EXPECT_EQ(map.Context(0, q, 3, 1), 1) << q;
  // Five X thresholds (6 classes) and ten quant thresholds (11): 66 > 64.
  BitBuilder many;
  many.Bits(1, 0);
  many.Bits(4, 5);
  // Each threshold is a 2-bit selector of 0 followed by its 4-bit payload, written here as one
  // 6-bit zero.
  for (int i = 0; i < 5; ++i) many.Bits(2 + 4, 0);
  many.Bits(4, 0);
  many.Bits(4, 0);
  many.Bits(4, 10);
  for (int i = 0; i < 10; ++i) many.Bits(2 + 2, 0);
  BitReader many_reader = ReaderOf(many);
  EXPECT_EQ(DecodeBlockContextMap(&mm, &many_reader, &map), STATUS_ERROR);
  many_reader.Close().IgnoreError();
}

TEST(CoefficientOrderTest, NaturalOrdersWithoutBits) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  // The fill value 7 marks entries that the decoder has not written.
  std::vector<uint32_t> orders(kCoefficientOrderSize, 7);
  BitReader reader(nullptr, 0);
  // The zero mask says that no order is coded, so an empty reader is enough; the second mask names
  // the transform types whose buckets must be filled.
  ASSERT_EQ(DecodeCoefficientOrders(&mm, 0, (1u << DCT8) | (1u << DCT16X8), orders.data(),
                                    &reader),
            STATUS_OK);
  EXPECT_EQ(reader.TotalBitsConsumed(), 0u);
  // A DCT16X8 varblock covers two 8x8 blocks, hence 128 coefficients. Each of the three channels
  // must hold its own copy of the order.
  std::vector<uint32_t> natural(128);
  NaturalCoefficientOrder(DCT16X8, natural.data());
  for (size_t c = 0; c < 3; ++c) {
    const uint32_t* order = orders.data() + CoefficientOrderOffset(kOrderBucket[DCT16X8], c);
    EXPECT_EQ(std::vector<uint32_t>(order, order + 128), natural);
  }
  // Buckets no type uses are left alone.
  EXPECT_EQ(orders[CoefficientOrderOffset(2, 0)], 7u);
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

}  // namespace
}  // namespace vog
