// SPDX-License-Identifier: BSD-3-Clause
// Dequantization tables and DC steps: written bits counted by hand, read
// back by the decoder's readers, and the refusals that keep files readable.
#include "encode_lossy/dequant_table_writer.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "core/bit_reader.h"
#include "core/image_plane.h"
#include "decode/block_context_map.h"
#include "decode/dc_dequant.h"
#include "decode/modular_image.h"
#include "decode/quantizer.h"
#include "encode_lossy/encoder_quant_encodings.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using ::vog::testing::Heap;

const uint32_t kNoStreamIds[kNumQuantKinds] = {};

// Mode bits of every kind: 3 each after the all-default bit.
constexpr uint64_t kModeBits = 1 + 3 * kNumQuantKinds;

// Bits of the written tables (their writer alone), or 0 on failure.
uint64_t WrittenBits(const DequantizationTables& tables, std::vector<uint8_t>* bytes = nullptr) {
  BitWriter writer(Heap());
  if (!WriteDequantMatrices(Heap(), tables, kNoStreamIds, &writer, 0, nullptr).ok()) return 0;
  if (bytes != nullptr) bytes->assign(writer.data(), writer.data() + writer.WrittenBytes());
  return writer.BitsWritten();
}

// The tables the decoder reads from what `tables` writes.
DequantizationTables ReadBackTables(const DequantizationTables& tables) {
  std::vector<uint8_t> bytes;
  EXPECT_NE(WrittenBits(tables, &bytes), 0u);
  DequantizationTables read;
  BitReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(DecodeDequantizationTables(&read, Heap(), &reader, nullptr), STATUS_OK);
  EXPECT_EQ(reader.Close(), STATUS_OK);
  return read;
}

void ExpectSameBands(const DctBandParameters& a, const DctBandParameters& b) {
  ASSERT_EQ(a.count, b.count);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t j = 0; j < a.count; ++j) EXPECT_EQ(a.values[c][j], b.values[c][j]) << c << j;
  }
}

void ExpectSameEncoding(const QuantTableEncoding& a, const QuantTableEncoding& b) {
  ASSERT_EQ(a.mode, b.mode);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(a.identity[c][i], b.identity[c][i]);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(a.dct2[c][i], b.dct2[c][i]);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(a.dct4_multipliers[c][i], b.dct4_multipliers[c][i]);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(a.afv[c][i], b.afv[c][i]);
    EXPECT_EQ(a.dct4x8_multipliers[c], b.dct4x8_multipliers[c]);
  }
  if (a.mode >= QUANT_MODE_DCT4 && a.mode <= QUANT_MODE_DCT) ExpectSameBands(a.bands, b.bands);
  if (a.mode == QUANT_MODE_AFV) ExpectSameBands(a.afv_bands_4x4, b.afv_bands_4x4);
}

// Every weight and multiplier of the types in `mask`, compared exactly.
void ExpectSameWeights(DequantizationTables* a, DequantizationTables* b, uint32_t mask) {
  ASSERT_EQ(a->EnsureComputed(Heap(), mask), STATUS_OK);
  ASSERT_EQ(b->EnsureComputed(Heap(), mask), STATUS_OK);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    if (((mask >> type) & 1) == 0) continue;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < CoefficientCount(type); ++k) {
        ASSERT_EQ(a->Weights(type, c)[k], b->Weights(type, c)[k]) << +type << " " << c << " " << k;
        ASSERT_EQ(a->Multipliers(type, c)[k], b->Multipliers(type, c)[k]);
      }
    }
  }
}

TEST(DequantTableWriterTest, DefaultTablesAreOneBitEach) {
  DequantizationTables tables;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(WrittenBits(tables, &bytes), 1u);
  EXPECT_EQ(bytes[0] & 1, 1);
  BitWriter writer(Heap());
  EncoderStats stats;
  ASSERT_EQ(WriteDcQuantWeights(tables, &writer, 3, &stats), STATUS_OK);
  EXPECT_EQ(writer.BitsWritten(), 1u);
  EXPECT_EQ(writer.data()[0] & 1, 1);
  EXPECT_EQ(stats.layers[3].total_bits, 1u);
}

// One kind in each mode, the others in library mode. The values are half
// floats after the writer's scaling, so the decoder reads them exactly.
TEST(DequantTableWriterTest, EveryModeCostsItsParametersAndReadsBack) {
  QuantTableEncoding dct4x8;
  dct4x8.mode = QUANT_MODE_DCT4X8;
  dct4x8.bands = LibraryQuantEncoding(3).bands;
  const float dct4x8_first[3] = {2176, 768, 512};
  for (size_t c = 0; c < 3; ++c) {
    dct4x8.bands.values[c][0] = dct4x8_first[c];
    dct4x8.dct4x8_multipliers[c] = 1.5f + c;
  }
  QuantTableEncoding afv = LibraryQuantEncoding(10);
  afv.bands = dct4x8.bands;
  QuantTableEncoding six_bands;
  six_bands.mode = QUANT_MODE_DCT;
  six_bands.bands.count = 6;
  const float rest[5] = {0, -0.375f, -0.5f, 0.25f, -2};
  for (size_t c = 0; c < 3; ++c) {
    six_bands.bands.values[c][0] = 4096.0f * (c + 1);
    for (size_t j = 1; j < 6; ++j) six_bands.bands.values[c][j] = rest[j - 1];
  }
  QuantTableEncoding one_band;
  one_band.mode = QUANT_MODE_DCT;
  one_band.bands.count = 1;
  for (size_t c = 0; c < 3; ++c) one_band.bands.values[c][0] = 64.0f * (c + 3);
  struct Case {
    const char* name;
    size_t kind;
    QuantTableEncoding encoding;
    // Bits after the mode, by hand: F16 values are 16 bits, band lists 4
    // bits of count and 16 bits per band and channel.
    uint64_t parameter_bits;
  };
  const Case cases[] = {
      {"identity, 3 x 3 values", 1, LibraryQuantEncoding(1), 9 * 16},
      {"DCT2, 3 x 6 values", 2, LibraryQuantEncoding(2), 18 * 16},
      {"DCT4, 3 x 2 multipliers, 4 bands", 3, LibraryQuantEncoding(3), 6 * 16 + 4 + 12 * 16},
      {"DCT4x8, 3 multipliers, 4 bands", 9, dct4x8, 3 * 16 + 4 + 12 * 16},
      {"AFV, 3 x 9 values, 4 + 4 bands", 10, afv, 27 * 16 + 2 * (4 + 12 * 16)},
      {"DCT of 32x32, 6 bands", 5, six_bands, 4 + 18 * 16},
      {"DCT of 8x8, 1 band", 0, one_band, 4 + 3 * 16},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    DequantizationTables tables;
    *tables.mutable_encoding(test.kind) = test.encoding;
    EXPECT_EQ(WrittenBits(tables), kModeBits + test.parameter_bits);
    DequantizationTables read = ReadBackTables(tables);
    for (size_t k = 0; k < kNumQuantKinds; ++k) {
      if (k == test.kind) {
        ExpectSameEncoding(read.encoding(k), test.encoding);
      } else {
        EXPECT_EQ(read.encoding(k).mode, QUANT_MODE_LIBRARY) << k;
      }
    }
  }
}

// 17 kinds of mode 6 with one band of 1000 per channel, as maximum-error
// coding with weights 1000 installs them: 1 + 17 x (3 + 4 + 3 x 16) bits.
// 1000 / 64 = 15.625 = 1.953125 x 2^3 is the half float 0 10010 1111010000.
TEST(DequantTableWriterTest, SingleBandTablesAreBitsByHand) {
  const float weights[3] = {1000, 1000, 1000};
  DequantizationTables tables;
  ASSERT_EQ(SetCustomDequantMatrices(Heap(), SingleBandQuantEncodings(weights), &tables),
            STATUS_OK);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(WrittenBits(tables, &bytes), 1u + 17 * (3 + 4 + 3 * 16));
  uint64_t expected_bits = 0;
  const std::vector<uint8_t> expected = ::vog::testing::BitStream(
      [](BitWriter* w) {
        w->Write(1, 0);
        for (size_t k = 0; k < kNumQuantKinds; ++k) {
          w->Write(3, 6);
          w->Write(4, 0);
          for (size_t c = 0; c < 3; ++c) w->Write(16, 0x4BD0);
        }
      },
      &expected_bits);
  EXPECT_EQ(expected_bits, 936u);
  EXPECT_EQ(bytes, expected);
  // The decoder's weights: 1000 everywhere but the corner it fills from the DC.
  ASSERT_EQ(tables.EnsureComputed(Heap(), 1u << DCT16X16), STATUS_OK);
  EXPECT_EQ(tables.Weights(DCT16X16, 2)[0], 0.0f);
  EXPECT_EQ(tables.Weights(DCT16X16, 2)[2], 1000.0f);
  EXPECT_EQ(tables.Multipliers(DCT16X16, 0)[255], 0.001f);
}

// Kinds 0 to 3 stay library, each other kind is stated with its default's
// band count: the DCT kinds 4 and 6 with 7 bands (3 + 4 + 21 x 16 bits),
// the nine others with 8 (3 + 4 + 24 x 16), the 4x8 kind (3 + 3 x 16 + 4 +
// 12 x 16) and AFV (3 + 27 x 16 + 2 x (4 + 12 x 16)).
TEST(DequantTableWriterTest, EncoderTablesStateEveryUnknownDefault) {
  const std::vector<QuantTableEncoding> encodings = EncoderQuantEncodings();
  ASSERT_EQ(encodings.size(), kNumQuantKinds);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(encodings[k].mode, QUANT_MODE_LIBRARY) << k;
  // The default's mode, band count and first bands; the bands behind them
  // are designed (quant_table_design_test.cc checks what they hold).
  for (size_t k = 4; k < kNumQuantKinds; ++k) {
    SCOPED_TRACE(k);
    const QuantTableEncoding& e = encodings[k];
    const QuantTableEncoding& library = LibraryQuantEncoding(k);
    EXPECT_EQ(e.mode, k == 9 ? QUANT_MODE_DCT4X8 : k == 10 ? QUANT_MODE_AFV : QUANT_MODE_DCT);
    ASSERT_EQ(e.bands.count, library.bands.count);
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(e.bands.values[c][0], library.bands.values[c][0]);
  }
  EXPECT_EQ(encodings[9].dct4x8_multipliers[1], 1.0f);
  EXPECT_EQ(encodings[10].afv[2][8], -0.25f);
  ExpectSameBands(encodings[10].bands, encodings[9].bands);
  ExpectSameBands(encodings[10].afv_bands_4x4, LibraryQuantEncoding(3).bands);

  DequantizationTables tables;
  ASSERT_EQ(SetCustomDequantMatrices(Heap(), encodings, &tables), STATUS_OK);
  EXPECT_EQ(WrittenBits(tables), 1u + 4 * 3 + 2 * (3 + 4 + 21 * 16) + 9 * (3 + 4 + 24 * 16) +
                                     (3 + 3 * 16 + 4 + 12 * 16) +
                                     (3 + 27 * 16 + 2 * (4 + 12 * 16)));
  // A frame's reader computes identical weights for every transform.
  DequantizationTables read = ReadBackTables(tables);
  ExpectSameWeights(&tables, &read, kAllTransformTypesMask);
}

TEST(DequantTableWriterTest, CustomTablesHoldWhatTheDecoderReads) {
  std::vector<QuantTableEncoding> encodings(kNumQuantKinds);
  encodings[0].mode = QUANT_MODE_DCT;
  encodings[0].bands.count = 1;
  // 1000.3 / 64 is no half float: the tables take its rounding.
  for (size_t c = 0; c < 3; ++c) encodings[0].bands.values[c][0] = 1000.3f;
  DequantizationTables tables;
  ASSERT_EQ(SetCustomDequantMatrices(Heap(), encodings, &tables), STATUS_OK);
  EXPECT_EQ(tables.encoding(0).bands.values[1][0], 1000.0f);
  DequantizationTables read = ReadBackTables(tables);
  ExpectSameWeights(&tables, &read, 1u << DCT8);

  encodings.pop_back();
  EXPECT_NE(SetCustomDequantMatrices(Heap(), encodings, &tables), STATUS_OK);
}

// What the decoder refuses to read is refused when written.
TEST(DequantTableWriterTest, UnreadableEncodingsFail) {
  struct Case {
    const char* name;
    size_t kind;
    void (*change)(QuantTableEncoding*);
  };
  const Case cases[] = {
      {"no bands", 0, [](QuantTableEncoding* e) { e->bands.count = 0; }},
      {"17 bands", 0, [](QuantTableEncoding* e) { e->bands.count = 17; }},
      {"first band beyond half floats", 0,
       [](QuantTableEncoding* e) { e->bands.values[1][0] = 64 * 70000.0f; }},
      {"first band negative", 0, [](QuantTableEncoding* e) { e->bands.values[0][0] = -64; }},
      {"first band written as 0", 0, [](QuantTableEncoding* e) { e->bands.values[2][0] = 1e-7f; }},
      {"band NaN", 0, [](QuantTableEncoding* e) { e->bands.values[2][3] = NAN; }},
      {"identity value 0", 1, [](QuantTableEncoding* e) { e->identity[1][2] = 0; }},
      {"DCT2 value infinite", 2, [](QuantTableEncoding* e) { e->dct2[0][0] = INFINITY; }},
      {"DCT4 multiplier 0", 3, [](QuantTableEncoding* e) { e->dct4_multipliers[2][1] = 0; }},
      {"AFV value beyond half floats", 10, [](QuantTableEncoding* e) { e->afv[0][7] = 1e6f; }},
      {"DCT4 on a 16x16 kind", 4,
       [](QuantTableEncoding* e) { *e = LibraryQuantEncoding(3); }},
      {"mode 8", 0, [](QuantTableEncoding* e) { e->mode = 8; }},
  };
  const std::vector<QuantTableEncoding> valid = EncoderQuantEncodings();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    DequantizationTables tables;
    QuantTableEncoding e = test.kind < 4 ? LibraryQuantEncoding(test.kind) : valid[test.kind];
    test.change(&e);
    *tables.mutable_encoding(test.kind) = e;
    BitWriter writer(Heap());
    EXPECT_NE(WriteDequantMatrices(Heap(), tables, kNoStreamIds, &writer, 0, nullptr), STATUS_OK);
  }
}

TEST(DequantTableWriterTest, DcWeightsAreInverseSteps) {
  DequantizationTables tables;
  // Steps 1/64, 1/32, 1/16: x 128 they are the half floats 2, 4, 8.
  const float weights[3] = {64, 32, 16};
  ASSERT_EQ(SetDcQuantWeights(Heap(), weights, &tables), STATUS_OK);
  EXPECT_EQ(tables.DcStep(0), 1.0f / 64);
  EXPECT_EQ(tables.InverseDcStep(2), 16.0f);
  BitWriter writer(Heap());
  ASSERT_EQ(WriteDcQuantWeights(tables, &writer, 0, nullptr), STATUS_OK);
  const std::vector<uint8_t> expected = ::vog::testing::BitStream([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(16, 0x4000);  // 2
    w->Write(16, 0x4400);  // 4
    w->Write(16, 0x4800);  // 8
  });
  ASSERT_EQ(writer.BitsWritten(), 49u);
  EXPECT_EQ(std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes()), expected);

  // Ratio 2 doubles every step.
  ASSERT_EQ(ScaleDcQuantWeights(Heap(), 2.0f, &tables), STATUS_OK);
  EXPECT_EQ(tables.DcStep(0), 1.0f / 32);
  EXPECT_EQ(tables.DcStep(1), 1.0f / 16);
  EXPECT_EQ(tables.DcStep(2), 1.0f / 8);
  // Otherwise the half-float rounding of the written step decides: 1/3000
  // x 128 is 0.0426666, written as 1398 x 2^-15 (mantissa cut to 10 bits).
  const float thirds[3] = {3000, 3000, 3000};
  ASSERT_EQ(SetDcQuantWeights(Heap(), thirds, &tables), STATUS_OK);
  EXPECT_EQ(tables.DcStep(1), ldexpf(1398, -15) / 128);
  EXPECT_NE(ScaleDcQuantWeights(Heap(), 0.0f, &tables), STATUS_OK);
  EXPECT_NE(ScaleDcQuantWeights(Heap(), NAN, &tables), STATUS_OK);
}

// A weight of 0.001 is a step of 1000, x 128 beyond the half floats; tiny
// steps would be written as 0, which the decoder refuses.
TEST(DequantTableWriterTest, DcStepsThatAreNoHalfFloatsFail) {
  const float cases[][3] = {{512, 0.001f, 512}, {1e12f, 512, 512}, {512, 512, 0}, {512, NAN, 512}};
  for (const auto& weights : cases) {
    DequantizationTables tables;
    EXPECT_NE(SetDcQuantWeights(Heap(), weights, &tables), STATUS_OK);
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(tables.DcStep(c), DequantizationTables::kDefaultDcSteps[c]);
    }
  }
}

// The encoder's DC, quantized with its own quantizer, is what the decoder
// dequantizes from the written DC steps and quantizer parameters.
TEST(DequantTableWriterTest, DecoderDequantizesTheEncodersDc) {
  // Maximum-error coding's weights (1 / 0.001), a JPEG table's, a default.
  const float cases[][3] = {{1000, 1000, 1000}, {2040.0f / 16, 2040.0f / 11, 2040.0f / 12},
                            {4096, 512, 256}};
  for (const auto& weights : cases) {
    DequantizationTables tables;
    ASSERT_EQ(SetDcQuantWeights(Heap(), weights, &tables), STATUS_OK);
    Quantizer quantizer(&tables, 37, 3000);
    // The DC-global section as the frame writes it.
    BitWriter writer(Heap());
    ASSERT_EQ(WriteDcQuantWeights(tables, &writer, 0, nullptr), STATUS_OK);
    QuantizerParameters parameters = QuantizerParameters::FromQuantizer(quantizer);
    ASSERT_EQ(WriteBundle(&parameters, &writer, 0, nullptr), STATUS_OK);
    ASSERT_EQ(writer.ZeroPadToByte(0, nullptr), STATUS_OK);
    DequantizationTables decoder_tables;
    Quantizer decoder_quantizer(&decoder_tables);
    BitReader reader(writer.data(), writer.WrittenBytes());
    ASSERT_EQ(DecodeDcQuantization(&decoder_tables, &reader), STATUS_OK);
    ASSERT_EQ(decoder_quantizer.Decode(&reader), STATUS_OK);
    ASSERT_EQ(reader.Close(), STATUS_OK);

    const float dc[3] = {0.0123f, 0.517f, -0.291f};
    auto image = ModularImage::Construct(Heap(), 1, 1, 8, 3);
    ASSERT_TRUE(image.ok());
    int32_t samples[3];
    for (size_t c = 0; c < 3; ++c) {
      samples[c] = static_cast<int32_t>(lroundf(dc[c] * quantizer.inverse_dc_multipliers()[c]));
      image.value().channels[c < 2 ? 1 - c : 2].Row(0)[0] = samples[c];
    }
    auto out = CreateThreePlaneImage(Heap(), 1, 1);
    auto classes = CreateBytePlane(Heap(), 1, 1);
    ASSERT_TRUE(out.ok() && classes.ok());
    const float no_cfl[4] = {0, 0, 0, 0};
    ASSERT_EQ(DequantizeDc(Rect{0, 0, 1, 1}, &out.value(), &classes.value(), image.value(),
                           decoder_quantizer.dc_multipliers(), 1.0f, no_cfl, ChromaSubsampling(),
                           BlockContextMap()),
              STATUS_OK);
    for (size_t c = 0; c < 3; ++c) {
      const float decoded = out.value().Row<float>(c, 0)[0];
      EXPECT_EQ(decoded, samples[c] * quantizer.dc_multipliers()[c]) << c;
      EXPECT_LE(fabsf(decoded - dc[c]), 0.5f * quantizer.dc_multipliers()[c]) << c;
    }
  }
}

}  // namespace
}  // namespace vog
