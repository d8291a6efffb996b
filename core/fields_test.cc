// SPDX-License-Identifier: BSD-3-Clause
// Field codings and visitors: hand-derived bit patterns, costs and edge
// values, all-default bundles, extensions, nesting, and random round trips.
#include "core/fields.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

// Runs `write` into a fresh writer inside a generous allotment and returns
// the bytes.
template <typename Fn>
std::vector<uint8_t> WriteBits(Fn&& write, uint64_t* bits_written = nullptr) {
  BitWriter writer(Heap());
  EXPECT_TRUE(writer.WriteBounded(1024, 0, nullptr, [&] { return write(&writer); }).ok());
  if (bits_written != nullptr) *bits_written = writer.BitsWritten();
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

// Bit i of a byte vector, least significant bit first.
int BitAt(const std::vector<uint8_t>& bytes, size_t i) { return (bytes[i / 8] >> (i % 8)) & 1; }

// ---------------------------------------------------------------------------
// U32.

constexpr U32Distributions kSmall(Val(1), Val(2), Val(3), BitsOffset(3, 4));

TEST(U32CodingTest, ConstantsTakeTwoBitsAndOffsetsAddTheirBits) {
  struct Case {
    uint32_t value;
    bool codable;
    uint32_t selector;
    uint64_t bits;
  };
  const Case cases[] = {
      {1, true, 0, 2},    // Val(1)
      {3, true, 2, 2},    // Val(3): selector 2 alone
      {4, true, 3, 5},    // BitsOffset(3, 4) with extra bits 000
      {11, true, 3, 5},   // 4 + 7, the largest the offset form holds
      {12, false, 0, 0},  // 4 + 8 does not fit three bits
      {0, false, 0, 0},   // below every choice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint32_t selector = 99;
    uint64_t bits = 99;
    EXPECT_EQ(ChooseU32Selector(kSmall, c.value, &selector, &bits).ok(), c.codable);
    uint64_t cost = 99;
    EXPECT_EQ(U32BitCost(kSmall, c.value, &cost).ok(), c.codable);
    EXPECT_EQ(cost, c.bits);
    if (!c.codable) continue;
    EXPECT_EQ(selector, c.selector);
    EXPECT_EQ(bits, c.bits);
    uint64_t written = 0;
    const std::vector<uint8_t> bytes =
        WriteBits([&](BitWriter* w) { return WriteU32(kSmall, c.value, w); }, &written);
    EXPECT_EQ(written, c.bits);
    BitReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(ReadU32(kSmall, &reader), c.value);
    EXPECT_EQ(reader.TotalBitsConsumed(), c.bits);
  }
  // 4 is selector 3 (bits 1, 1) then three zero bits: 0b00011.
  const std::vector<uint8_t> four = WriteBits([](BitWriter* w) { return WriteU32(kSmall, 4, w); });
  EXPECT_EQ(four, std::vector<uint8_t>{0x03});
  EXPECT_EQ(MaxU32Bits(kSmall), 5u);
  EXPECT_EQ(MaxU32Bits(U32Distributions(Val(0), Val(1), Val(2), Val(3))), 2u);
}

TEST(U32CodingTest, SelectorChoiceFollowsCostThenOrder) {
  uint32_t selector = 0;
  uint64_t bits = 0;
  // A later constant beats an earlier fitting offset form.
  ASSERT_TRUE(ChooseU32Selector(U32Distributions(Bits(8), Val(5), Bits(12), Bits(16)), 5,
                                &selector, &bits)
                  .ok());
  EXPECT_EQ(selector, 1u);
  EXPECT_EQ(bits, 2u);
  // Of two fitting forms with the same width the earlier wins.
  ASSERT_TRUE(ChooseU32Selector(U32Distributions(Bits(12), BitsOffset(4, 0), BitsOffset(4, 1),
                                                 Bits(16)),
                                3, &selector, &bits)
                  .ok());
  EXPECT_EQ(selector, 1u);
  EXPECT_EQ(bits, 6u);
  // A cheaper later form beats an earlier wider one.
  ASSERT_TRUE(ChooseU32Selector(U32Distributions(Bits(12), Bits(4), Val(99), Val(98)), 3,
                                &selector, &bits)
                  .ok());
  EXPECT_EQ(selector, 1u);
  EXPECT_EQ(bits, 6u);
  // 32 extra bits with an offset hold the top of the range.
  const U32Distributions wide(Val(0), Bits(32), Val(1), Val(2));
  ASSERT_TRUE(ChooseU32Selector(wide, 0xFFFFFFFFu, &selector, &bits).ok());
  EXPECT_EQ(bits, 34u);
  const std::vector<uint8_t> bytes =
      WriteBits([&](BitWriter* w) { return WriteU32(wide, 0xFFFFFFFFu, w); });
  BitReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(ReadU32(wide, &reader), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// U64.

TEST(U64CodingTest, RoundTripsAndCostsAtEveryBoundary) {
  struct Case {
    uint64_t value;
    uint64_t bits;
  };
  const Case cases[] = {
      {0, 2},                      // selector 0
      {1, 6},                      // selector 1 + 4 bits
      {16, 6},                     //
      {17, 10},                    // selector 2 + 8 bits
      {272, 10},                   //
      {273, 15},                   // selector 3 + 12 bits + stop bit
      {4095, 15},                  //
      {4096, 24},                  // one 8-bit group: + 9, stop bit
      {uint64_t{1} << 20, 33},     // bits 12..20 need two groups
      {(uint64_t{1} << 60) - 1, 69},  // six groups and the stop bit
      {uint64_t{1} << 60, 73},     // six groups, then 1 + the last 4 bits
      {~uint64_t{0}, 73},          //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(U64BitCost(c.value), c.bits);
    uint64_t written = 0;
    std::vector<uint8_t> bytes = WriteBits(
        [&](BitWriter* w) {
          VOG_RETURN_IF_ERROR(WriteU64(c.value, w));
          w->Write(3, 0b101);  // a marker right behind the value
          return Status(STATUS_OK);
        },
        &written);
    EXPECT_EQ(written, c.bits + 3);
    BitReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(ReadU64(&reader), c.value);
    EXPECT_EQ(reader.TotalBitsConsumed(), c.bits);
    EXPECT_EQ(reader.ReadBits(3), 0b101u);
  }
}

TEST(U64CodingTest, LargestValueEndsWithoutStopBit) {
  const std::vector<uint8_t> bytes = WriteBits([](BitWriter* w) { return WriteU64(~0ull, w); });
  // 11, twelve 1s, then six times (1, eight 1s), then 1 and four 1s: 73 ones.
  ASSERT_EQ(bytes.size(), 10u);
  for (size_t i = 0; i < 73; ++i) EXPECT_EQ(BitAt(bytes, i), 1) << i;
  for (size_t i = 73; i < 80; ++i) EXPECT_EQ(BitAt(bytes, i), 0) << i;
}

// ---------------------------------------------------------------------------
// F16.

uint32_t HalfBitsOf(float value) {
  const std::vector<uint8_t> bytes = WriteBits([&](BitWriter* w) { return WriteF16(value, w); });
  return bytes[0] | (bytes[1] << 8);
}

float FloatFromHalfBits(uint32_t half, bool* ok) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(half), static_cast<uint8_t>(half >> 8)};
  BitReader reader(bytes, 2);
  float value = -12345.0f;
  *ok = ReadF16(&reader, &value).ok();
  return value;
}

TEST(F16CodingTest, WritesTruncatedHalves) {
  struct Case {
    float value;
    uint32_t half;
  };
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.5f, 0xC100},
      {65504.0f, 0x7BFF},                 // largest half
      {65520.0f, 0x7BFF},                 // truncated, not rounded to infinity
      {1.0f + 1.0f / 2048, 0x3C00},       // below half precision: truncated
      {1e-8f, 0x0000},                    // below the smallest subnormal
      {-1e-8f, 0x0000},                   // the sign is dropped too
      {5.9604645e-8f, 0x0001},            // 2^-24, smallest subnormal
      {-6.1035156e-5f, 0x8400},           // -2^-14, smallest normal
      {3.0517578e-5f, 0x0200},            // 2^-15, a subnormal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HalfBitsOf(c.value), c.half);
  }
  BitWriter writer(Heap());
  ASSERT_TRUE(writer
                  .WriteBounded(64, 0, nullptr,
                                [&] {
                                  EXPECT_FALSE(WriteF16(65536.0f, &writer).ok());
                                  EXPECT_FALSE(WriteF16(INFINITY, &writer).ok());
                                  EXPECT_FALSE(WriteF16(NAN, &writer).ok());
                                  return Status(STATUS_OK);
                                })
                  .ok());
  EXPECT_EQ(writer.BitsWritten(), 0u);
  EXPECT_TRUE(IsF16Codable(65504.0f));
  EXPECT_FALSE(IsF16Codable(65520.0f));
}

TEST(F16CodingTest, ReadsHalvesAndRefusesInfinityAndNan) {
  bool ok = false;
  EXPECT_EQ(FloatFromHalfBits(0x3C00, &ok), 1.0f);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FloatFromHalfBits(0x7BFF, &ok), 65504.0f);
  EXPECT_EQ(FloatFromHalfBits(0x0001, &ok), ldexpf(1.0f, -24));
  EXPECT_EQ(FloatFromHalfBits(0x83FF, &ok), -1023 * ldexpf(1.0f, -24));
  EXPECT_EQ(FloatFromHalfBits(0x7C00, &ok), -12345.0f);  // infinity: output untouched
  EXPECT_FALSE(ok);
  EXPECT_EQ(FloatFromHalfBits(0xFE01, &ok), -12345.0f);  // NaN
  EXPECT_FALSE(ok);
  // Every finite half survives a write after its read.
  for (uint32_t half = 0; half < 0x10000; ++half) {
    if (((half >> 10) & 0x1F) == 31) continue;
    const float value = FloatFromHalfBits(half, &ok);
    ASSERT_TRUE(ok);
    if (half == 0x8000) continue;  // -0 is written as +0
    ASSERT_EQ(HalfBitsOf(value), half) << half;
  }
}

// ---------------------------------------------------------------------------
// Bundles.

enum class Shape : uint32_t { kRound = 0, kSquare = 1, kStar = 5 };
constexpr uint64_t kShapes = (1u << 0) | (1u << 1) | (1u << 5);

struct InnerBundle : public HeaderBundle {
  InnerBundle() { InitBundleDefaults(this).IgnoreError(); }
  Status VisitFields(FieldVisitor* visitor) override {
    bool skip = false;
    VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
    if (skip) {
      visitor->ApplyDefaults(this);
      return STATUS_OK;
    }
    VOG_RETURN_IF_ERROR(
        visitor->U32(U32Distributions(Val(7), Bits(3), BitsOffset(8, 8), Bits(16)), 7, &value));
    VOG_RETURN_IF_ERROR(VisitEnum(visitor, Shape::kRound, &shape, kShapes));
    VOG_RETURN_IF_ERROR(visitor->OpenExtensions(&extensions));
    return visitor->CloseExtensions();
  }
  bool all_default;
  uint32_t value;
  Shape shape;
  uint64_t extensions;
};

struct OuterBundle : public HeaderBundle {
  OuterBundle() { InitBundleDefaults(this).IgnoreError(); }
  Status VisitFields(FieldVisitor* visitor) override {
    bool skip = false;
    VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
    if (skip) {
      visitor->ApplyDefaults(this);
      return STATUS_OK;
    }
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &flag));
    VOG_RETURN_IF_ERROR(visitor->Bits(5, 3, &small));
    VOG_RETURN_IF_ERROR(visitor->U64(0, &big));
    VOG_RETURN_IF_ERROR(visitor->F16(1.5f, &half));
    if (!visitor->ShouldSkip(flag)) {
      VOG_RETURN_IF_ERROR(
          visitor->U32(U32Distributions(Val(0), Bits(4), Bits(8), Bits(32)), 0, &conditional));
    }
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&inner));
    VOG_RETURN_IF_ERROR(VisitNameField(visitor, &name));
    VOG_RETURN_IF_ERROR(visitor->OpenExtensions(&extensions));
    return visitor->CloseExtensions();
  }
  bool all_default;
  bool flag;
  uint32_t small;
  uint64_t big;
  float half;
  uint32_t conditional;
  InnerBundle inner;
  std::string name;
  uint64_t extensions;
};

void ExpectSameOuter(const OuterBundle& a, const OuterBundle& b) {
  EXPECT_EQ(a.all_default, b.all_default);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.small, b.small);
  EXPECT_EQ(a.big, b.big);
  EXPECT_EQ(a.half, b.half);
  if (a.flag) {
    EXPECT_EQ(a.conditional, b.conditional);
  }
  EXPECT_EQ(a.inner.all_default, b.inner.all_default);
  EXPECT_EQ(a.inner.value, b.inner.value);
  EXPECT_EQ(a.inner.shape, b.inner.shape);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.extensions, b.extensions);
}

std::vector<uint8_t> WriteOuter(OuterBundle* bundle, uint64_t* bits) {
  BitWriter writer(Heap());
  EXPECT_TRUE(WriteBundle(bundle, &writer, 0, nullptr).ok());
  *bits = writer.BitsWritten();
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

void Scramble(OuterBundle* b) {
  b->flag = true;
  b->small = 31;
  b->big = 99;
  b->half = -4.0f;
  b->conditional = 77;
  b->inner.value = 2;
  b->inner.shape = Shape::kStar;
  b->name = "leftover";
}

TEST(HeaderBundleTest, ConstructorSetsEveryDefaultIncludingConditionalOnes) {
  OuterBundle b;
  EXPECT_TRUE(b.all_default);
  EXPECT_FALSE(b.flag);
  EXPECT_EQ(b.small, 3u);
  EXPECT_EQ(b.half, 1.5f);
  EXPECT_EQ(b.conditional, 0u);  // behind a false condition, still defaulted
  EXPECT_EQ(b.inner.value, 7u);
  EXPECT_TRUE(IsBundleAllDefault(&b));
  b.conditional = 5;  // not coded while flag is false
  EXPECT_TRUE(IsBundleAllDefault(&b));
  b.flag = true;
  EXPECT_FALSE(IsBundleAllDefault(&b));
  b.flag = false;
  b.inner.value = 8;  // nested bundles are compared too
  EXPECT_FALSE(IsBundleAllDefault(&b));
  OuterBundle n;
  n.name = "x";
  EXPECT_FALSE(IsBundleAllDefault(&n));
  ASSERT_TRUE(InitBundleDefaults(&n).ok());
  EXPECT_EQ(n.name, "");
}

TEST(HeaderBundleTest, AllDefaultBundleIsOneBitAndReadsBackEveryDefault) {
  OuterBundle b;
  uint64_t extension_bits = 9, total_bits = 0;
  ASSERT_TRUE(CountBundleBits(&b, &extension_bits, &total_bits).ok());
  EXPECT_EQ(total_bits, 1u);
  EXPECT_EQ(extension_bits, 0u);
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = WriteOuter(&b, &bits);
  EXPECT_EQ(bits, 1u);
  EXPECT_EQ(bytes, std::vector<uint8_t>{0x01});
  // A stream of a 1 bit followed by junk: exactly one bit is read, and every
  // field, nested ones included, returns to its default.
  const uint8_t stream[2] = {0xFF, 0xFF};
  OuterBundle read;
  Scramble(&read);
  read.all_default = false;
  read.inner.all_default = false;
  BitReader reader(stream, 2);
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_EQ(reader.TotalBitsConsumed(), 1u);
  ExpectSameOuter(read, OuterBundle());
  EXPECT_EQ(read.conditional, 0u);
}

TEST(HeaderBundleTest, HandBuiltStreamReadsFieldByField) {
  // all_default 0 | flag 1 | small 5 bits = 9 | big U64 selector 1, 4 bits = 2
  // (value 3) | half 0x3C00 (1.0) | conditional selector 1, 4 bits = 6 |
  // inner: all_default 0, value selector 2 + BitsOffset(8, 8) bits = 12
  // (value 20), shape enum selector 2 + 4 bits = 3 (value 5), extensions 00 |
  // name length selector 0 | extensions 00.
  const std::vector<uint8_t> bytes = WriteBits([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(1, 1);
    w->Write(5, 9);
    w->Write(2, 1);
    w->Write(4, 2);
    w->Write(16, 0x3C00);
    w->Write(2, 1);
    w->Write(4, 6);
    w->Write(1, 0);
    w->Write(2, 2);
    w->Write(8, 12);
    w->Write(2, 2);
    w->Write(4, 3);
    w->Write(2, 0);
    w->Write(2, 0);
    w->Write(2, 0);
    return Status(STATUS_OK);
  });
  OuterBundle read;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_EQ(reader.TotalBitsConsumed(), 58u);
  EXPECT_FALSE(read.all_default);
  EXPECT_TRUE(read.flag);
  EXPECT_EQ(read.small, 9u);
  EXPECT_EQ(read.big, 3u);
  EXPECT_EQ(read.half, 1.0f);
  EXPECT_EQ(read.conditional, 6u);
  EXPECT_EQ(read.inner.value, 20u);
  EXPECT_EQ(read.inner.shape, Shape::kStar);
  // Writing the bundle back gives the same bits.
  uint64_t bits = 0;
  EXPECT_EQ(WriteOuter(&read, &bits), bytes);
  EXPECT_EQ(bits, 58u);
}

TEST(HeaderBundleTest, InvalidValuesFailCleanly) {
  // Enumeration value 2 is no member: reading fails, but the input sufficed.
  InnerBundle inner;
  {
    // value field first: selector 0 (Val 7), then the enum.
    const std::vector<uint8_t> stream = WriteBits([](BitWriter* w) {
      w->Write(1, 0);
      w->Write(2, 0);
      w->Write(2, 2);
      w->Write(4, 0);
      w->Write(2, 0);
      return Status(STATUS_OK);
    });
    BitReader reader(stream.data(), stream.size());
    EXPECT_EQ(ReadBundle(&reader, &inner), STATUS_ERROR);
    BitReader again(stream.data(), stream.size());
    EXPECT_TRUE(CanReadBundle(&again, &inner));
  }
  // A half with exponent 31 is refused, after the visit has gone on.
  const std::vector<uint8_t> nan_stream = WriteBits([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(1, 0);
    w->Write(5, 3);
    w->Write(2, 0);
    w->Write(16, 0x7C00);
    w->Write(1, 1);  // inner all default
    w->Write(2, 0);
    w->Write(2, 0);
    return Status(STATUS_OK);
  });
  OuterBundle outer;
  BitReader reader(nan_stream.data(), nan_stream.size());
  EXPECT_EQ(ReadBundle(&reader, &outer), STATUS_ERROR);
  EXPECT_EQ(reader.TotalBitsConsumed(), 30u);  // every field was visited
  EXPECT_EQ(outer.half, 1.5f);                 // the refused half left alone
  // Values their codings cannot hold fail the count, so nothing is written.
  struct Bad {
    const char* what;
    void (*spoil)(OuterBundle*);
  };
  const Bad bad[] = {
      {"bits above the width", [](OuterBundle* b) { b->small = 32; }},
      {"half above 65504", [](OuterBundle* b) { b->half = 65520.0f; }},
      {"half NaN", [](OuterBundle* b) { b->half = NAN; }},
      {"U32 without a fitting choice", [](OuterBundle* b) { b->inner.value = 70000; }},
      {"enumeration outside its members", [](OuterBundle* b) { b->inner.shape = Shape(3); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    OuterBundle bundle;
    b.spoil(&bundle);
    uint64_t extension_bits = 0, total_bits = 0;
    EXPECT_FALSE(CountBundleBits(&bundle, &extension_bits, &total_bits).ok());
    BitWriter writer(Heap());
    EXPECT_FALSE(WriteBundle(&bundle, &writer, 0, nullptr).ok());
  }
}

TEST(HeaderBundleTest, TruncatedInputIsExhaustedNotAnError) {
  OuterBundle b;
  b.all_default = false;
  b.flag = true;
  b.conditional = 0xABCDEF01u;
  b.big = ~0ull;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = WriteOuter(&b, &bits);
  ASSERT_GT(bytes.size(), 8u);
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + size);
    BitReader probe(prefix.data(), prefix.size());
    OuterBundle scratch;
    EXPECT_FALSE(CanReadBundle(&probe, &scratch));
    BitReader reader(prefix.data(), prefix.size());
    OuterBundle read;
    EXPECT_EQ(ReadBundle(&reader, &read), STATUS_INPUT_EXHAUSTED);
  }
  // Empty input: the flag itself cannot be read, which is reported as such
  // and not taken for "flag false".
  BitReader empty(nullptr, 0);
  OuterBundle read;
  Scramble(&read);
  EXPECT_EQ(ReadBundle(&empty, &read), STATUS_INPUT_EXHAUSTED);
  EXPECT_EQ(read.small, 31u);  // nothing was overwritten
}

TEST(HeaderBundleTest, RandomBundlesCountWriteAndReadBackExactly) {
  std::mt19937_64 rng(20261215);
  for (int iteration = 0; iteration < 300; ++iteration) {
    SCOPED_TRACE(iteration);
    OuterBundle b;
    b.flag = rng() & 1;
    b.small = rng() % 32;
    const int big_bits = static_cast<int>(rng() % 65);
    b.big = big_bits == 0 ? 0 : rng() >> (64 - big_bits);
    b.half = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 8.0f;
    b.conditional = static_cast<uint32_t>(rng() >> (32 + rng() % 32));
    const uint32_t inner_choice = rng() % 4;
    b.inner.value = inner_choice == 0   ? 7
                    : inner_choice == 1 ? rng() % 8
                    : inner_choice == 2 ? 8 + rng() % 256
                                        : rng() % 65536;
    const Shape shapes[] = {Shape::kRound, Shape::kSquare, Shape::kStar};
    b.inner.shape = shapes[rng() % 3];
    b.name.assign(rng() % 40, 'a');
    for (char& c : b.name) c = static_cast<char>(rng());
    uint64_t extension_bits = 0, total_bits = 0;
    ASSERT_TRUE(CountBundleBits(&b, &extension_bits, &total_bits).ok());
    uint64_t bits = 0;
    const std::vector<uint8_t> bytes = WriteOuter(&b, &bits);
    EXPECT_EQ(bits, total_bits);
    OuterBundle read;
    Scramble(&read);
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadBundle(&reader, &read).ok());
    EXPECT_EQ(reader.TotalBitsConsumed(), bits);
    ExpectSameOuter(read, b);
    // Only the all-default flags may differ from the written bundle, and the
    // count set them.
    if (iteration % 10 == 0) {
      for (size_t size = 0; size < bytes.size(); ++size) {
        BitReader probe(bytes.data(), size);
        OuterBundle scratch;
        ASSERT_FALSE(CanReadBundle(&probe, &scratch)) << size;
      }
    }
  }
}

TEST(HeaderBundleExtensionsTest, UnknownExtensionBitsAreSkipped) {
  // Inner bundle: all_default 0, value selector 0 (7), shape selector 0,
  // extension mask 1 (U64 selector 1, 4 bits 0), length 5 (selector 1, bits
  // 4), five extension bits 10110, then a marker 0b11 after the bundle.
  const std::vector<uint8_t> bytes = WriteBits([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(2, 0);
    w->Write(2, 0);
    w->Write(2, 1);
    w->Write(4, 0);
    w->Write(2, 1);
    w->Write(4, 4);
    w->Write(5, 0b01101);
    w->Write(2, 0b11);
    return Status(STATUS_OK);
  });
  InnerBundle inner;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &inner).ok());
  EXPECT_EQ(inner.extensions, 1u);
  EXPECT_EQ(reader.TotalBitsConsumed(), 22u);
  EXPECT_EQ(reader.ReadBits(2), 0b11u);
  // The same stream cut inside the extension bits is exhausted.
  BitReader short_reader(bytes.data(), 2);
  InnerBundle scratch;
  EXPECT_EQ(ReadBundle(&short_reader, &scratch), STATUS_INPUT_EXHAUSTED);
  // A length far beyond the input is exhausted too, without wrapping the
  // reader's bit count.
  const std::vector<uint8_t> huge = WriteBits([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(4, 0);
    VOG_RETURN_IF_ERROR(WriteU64(1, w));
    return WriteU64(~0ull - 100, w);
  });
  BitReader huge_reader(huge.data(), huge.size());
  EXPECT_EQ(ReadBundle(&huge_reader, &scratch), STATUS_INPUT_EXHAUSTED);
  // Lengths that add up beyond 64 bits are an error.
  const std::vector<uint8_t> overflow = WriteBits([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(4, 0);
    VOG_RETURN_IF_ERROR(WriteU64(3, w));
    VOG_RETURN_IF_ERROR(WriteU64(~0ull, w));
    return WriteU64(1, w);
  });
  BitReader overflow_reader(overflow.data(), overflow.size());
  EXPECT_EQ(ReadBundle(&overflow_reader, &scratch), STATUS_ERROR);
}

// An outer bundle whose inner bundle (value 7, shape 1) carries extension 2
// with `length` extension bits of value `extension`, then the outer bundle's
// empty name and its own empty extension mask.
std::vector<uint8_t> NestedExtensionStream(uint64_t length, uint64_t extension,
                                           uint64_t* bits = nullptr) {
  return WriteBits(
      [&](BitWriter* w) {
        w->Write(1, 0);        // outer all_default
        w->Write(1, 0);        // flag
        w->Write(5, 3);        // small
        w->Write(2, 0);        // big
        w->Write(16, 0x3E00);  // half 1.5
        w->Write(1, 0);        // inner all_default
        w->Write(2, 0);        // value 7
        w->Write(2, 1);        // shape 1
        VOG_RETURN_IF_ERROR(WriteU64(4, w));       // mask: extension 2
        VOG_RETURN_IF_ERROR(WriteU64(length, w));  // its length
        w->Write(length, extension);               // extension bits
        w->Write(2, 0);                            // name length 0
        w->Write(2, 0);                            // outer extension mask 0
        return Status(STATUS_OK);
      },
      bits);
}

TEST(HeaderBundleExtensionsTest, ExtensionsOfANestedBundleDoNotSpillIntoItsParent) {
  // The inner bundle carries a 3-bit extension; the outer bundle's fields and
  // its own (empty) extension block follow. Each block is closed on its own.
  const std::vector<uint8_t> bytes = NestedExtensionStream(3, 0b111);
  OuterBundle read;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_EQ(read.inner.extensions, 4u);
  EXPECT_EQ(read.inner.shape, Shape::kSquare);
  EXPECT_EQ(reader.TotalBitsConsumed(), 49u);
}

TEST(HeaderBundleExtensionsTest, ANestedBlocksExtensionBitsEndWithTheNestedBundle) {
  // The inner bundle carries an extension (mask 4, no extension fields); the
  // outer bundle's fields and its own empty mask follow. The inner length is
  // 0: the outer mask after the nested bundle is not an extension bit.
  OuterBundle b;
  b.inner.shape = Shape::kSquare;
  b.inner.extensions = 4;
  uint64_t expected_bits = 0;
  const std::vector<uint8_t> expected = NestedExtensionStream(0, 0, &expected_bits);
  uint64_t extension_bits = 9, total_bits = 0;
  ASSERT_EQ(CountBundleBits(&b, &extension_bits, &total_bits), STATUS_OK);
  EXPECT_EQ(extension_bits, 0u);
  EXPECT_EQ(total_bits, expected_bits);
  uint64_t bits = 0;
  EXPECT_EQ(WriteOuter(&b, &bits), expected);
  EXPECT_EQ(bits, expected_bits);
  OuterBundle read;
  BitReader reader(expected.data(), expected.size());
  ASSERT_EQ(ReadBundle(&reader, &read), STATUS_OK);
  EXPECT_EQ(read.inner.extensions, 4u);
  EXPECT_EQ(read.extensions, 0u);
  EXPECT_EQ(reader.TotalBitsConsumed(), expected_bits);
}

TEST(HeaderBundleExtensionsTest, WrittenMasksCarryOneLengthPerSetBit) {
  InnerBundle inner;
  inner.extensions = 0b1011;  // three extensions, no extension fields
  uint64_t extension_bits = 9, total_bits = 0;
  ASSERT_TRUE(CountBundleBits(&inner, &extension_bits, &total_bits).ok());
  EXPECT_EQ(extension_bits, 0u);
  // flag 1 + value 2 + shape 2 + mask U64(11) 6 + three lengths of 0, 2 each.
  EXPECT_EQ(total_bits, 17u);
  BitWriter writer(Heap());
  ASSERT_TRUE(WriteBundle(&inner, &writer, 0, nullptr).ok());
  EXPECT_EQ(writer.BitsWritten(), 17u);
  InnerBundle read;
  BitReader reader(writer.data(), writer.WrittenBytes());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_EQ(read.extensions, 0b1011u);
  EXPECT_EQ(reader.TotalBitsConsumed(), 17u);
  // Two bundles of one tree with extensions cannot be counted.
  OuterBundle outer;
  outer.extensions = 1;
  outer.inner.extensions = 1;
  EXPECT_EQ(CountBundleBits(&outer, &extension_bits, &total_bits), STATUS_ERROR);
}

// A chain of bundles nested `levels` deep.
struct ChainBundle : public HeaderBundle {
  explicit ChainBundle(size_t levels) {
    if (levels > 1) next = std::make_unique<ChainBundle>(levels - 1);
    InitBundleDefaults(this).IgnoreError();
  }
  Status VisitFields(FieldVisitor* visitor) override {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &bit));
    if (next) VOG_RETURN_IF_ERROR(visitor->VisitChild(next.get()));
    return STATUS_OK;
  }
  bool bit;
  std::unique_ptr<ChainBundle> next;
};

TEST(HeaderBundleTest, NestingIsLimitedTo64Bundles) {
  const uint8_t zeros[16] = {};
  ChainBundle ok_chain(64);
  BitReader reader(zeros, sizeof(zeros));
  EXPECT_TRUE(ReadBundle(&reader, &ok_chain).ok());
  EXPECT_EQ(reader.TotalBitsConsumed(), 64u);
  ChainBundle deep(65);
  BitReader deep_reader(zeros, sizeof(zeros));
  EXPECT_EQ(ReadBundle(&deep_reader, &deep), STATUS_ERROR);
  uint64_t extension_bits = 0, total_bits = 0;
  EXPECT_EQ(CountBundleBits(&deep, &extension_bits, &total_bits), STATUS_ERROR);
}

// A bundle with a run-time-length byte array.
struct BlobBundle : public HeaderBundle {
  BlobBundle() { InitBundleDefaults(this).IgnoreError(); }
  Status VisitFields(FieldVisitor* visitor) override {
    VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Val(0), Bits(8), Bits(16), Bits(32)), 0,
                                     &size));
    if (visitor->IsDecoding()) {
      VOG_RETURN_IF_ERROR(CheckBitsAvailable(visitor, uint64_t{size} * 8));
      bytes.resize(size);
    }
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t byte = bytes[i];
      VOG_RETURN_IF_ERROR(visitor->Bits(8, 0, &byte));
      bytes[i] = static_cast<uint8_t>(byte);
    }
    return STATUS_OK;
  }
  uint32_t size;
  std::vector<uint8_t> bytes;
};

TEST(HeaderBundleTest, RunTimeLengthsAreCheckedAgainstTheInputBeforeUse) {
  // A claimed 2^32 - 1 bytes behind a 6-byte stream: exhausted before any
  // allocation.
  const std::vector<uint8_t> bytes = WriteBits([](BitWriter* w) {
    w->Write(2, 3);
    w->Write(32, 0xFFFFFFFFu);
    return Status(STATUS_OK);
  });
  BlobBundle blob;
  BitReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(ReadBundle(&reader, &blob), STATUS_INPUT_EXHAUSTED);
  EXPECT_TRUE(blob.bytes.empty());
  blob.size = 2;
  blob.bytes = {0xAB, 0xCD};
  BitWriter writer(Heap());
  ASSERT_TRUE(WriteBundle(&blob, &writer, 0, nullptr).ok());
  BlobBundle read;
  BitReader ok_reader(writer.data(), writer.WrittenBytes());
  ASSERT_TRUE(ReadBundle(&ok_reader, &read).ok());
  EXPECT_EQ(read.bytes, blob.bytes);
}

TEST(HeaderBundleTest, WriteChargesTheStatisticsLayer) {
  OuterBundle b;
  b.small = 4;
  BitWriter writer(Heap());
  EncoderStats stats;
  ASSERT_TRUE(b.Write(&writer, 3, &stats).ok());
  EXPECT_EQ(stats.layers[3].total_bits, writer.BitsWritten());
  EXPECT_GT(writer.BitsWritten(), 1u);
}

}  // namespace
}  // namespace vog
