// SPDX-License-Identifier: BSD-3-Clause
// The integer side of JPEG reconstruction in the varblock walk.
#include "frame_decode/jpeg_block_writer.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace vog {
namespace {

// The denominator a JPEG frame's raw table uses: 8 × 255, the DCT scale of
// JPEG against ours times the sample range.
constexpr double kJpegTableDenominator = 1.0 / 2040;

// floor((v + 1024) / 2048) for |v| < 2^62, which every caller keeps to: the
// table shares stay below 2^40 before and 2^31 after rounding, and a 32-bit
// luma value times a share stays below 2^62. Unsigned arithmetic lifted by
// 2^62 shifts without a branch and without the implementation-defined shift
// of a negative number.
int64_t ShiftRound11(int64_t v) {
  constexpr uint64_t kLift = uint64_t{1} << 62;
  const uint64_t lifted = static_cast<uint64_t>(v) + 1024 + kLift;
  return static_cast<int64_t>(lifted >> 11) - static_cast<int64_t>(kLift >> 11);
}

}  // namespace

size_t JpegComponentOfChannel(ColourTransform transform, size_t num_components, size_t c) {
  static constexpr size_t kYCbCrComponents[3] = {1, 0, 2};
  if (num_components == 1) return 0;
  return transform == ColourTransform::kYCbCr ? kYCbCrComponents[c] : c;
}

bool IsJpegQuantTableEncoding(const QuantTableEncoding& encoding) {
  return encoding.mode == QUANT_MODE_RAW &&
         fabs(static_cast<double>(encoding.raw.denominator) - kJpegTableDenominator) <= 1e-8;
}

const char* JpegFrameMismatch(const FrameHeader& header, const ChromaFromLumaMap& cmap,
                              const DequantizationTables& dequant) {
  if (!cmap.IsJpegCompatible()) return "chroma from luma with base correlations or DC factors";
  if (header.colour_transform == ColourTransform::kXyb) return "an XYB frame";
  const QuantTableEncoding& encoding = dequant.encoding(0);
  if (!IsJpegQuantTableEncoding(encoding) || encoding.raw.values.size() != 192) {
    return "a DCT8 table that is not a JPEG table";
  }
  for (int32_t value : encoding.raw.values) {
    if (value < 1 || value > 65535) return "a JPEG table value outside 1..65535";
  }
  return nullptr;
}

void JpegScaledTablesOfVarblocks(const DequantizationTables& dequant, int64_t scaled[3][64]) {
  // The raw values are stored in the varblock layout already.
  const std::vector<int32_t>& raw = dequant.encoding(0).raw.values;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < 64; ++i) scaled[c][i] = int64_t{raw[64 + i]} * 2048 / raw[64 * c + i];
  }
}

Status PrepareJpegBlockTables(const FrameHeader& header, const ChromaFromLumaMap& cmap,
                              const DequantizationTables& dequant, const JpegData& jpeg,
                              JpegBlockTables* tables) {
  if (const char* mismatch = JpegFrameMismatch(header, cmap, dequant)) {
    return VOG_FAILURE("%s cannot rebuild a JPEG file", mismatch);
  }
  if (jpeg.components.size() != 1 && jpeg.components.size() != 3) {
    return VOG_FAILURE("JPEG data of %zu components", jpeg.components.size());
  }
  tables->grey = jpeg.components.size() == 1;
  const std::vector<int32_t>& raw = dequant.encoding(0).raw.values;
  int64_t scaled[3][64];
  JpegScaledTablesOfVarblocks(dequant, scaled);
  for (size_t c = 0; c < 3; ++c) {
    tables->component[c] =
        JpegComponentOfChannel(header.colour_transform, jpeg.components.size(), c);
    tables->dc_offset[c] = 0;
    if (header.colour_transform == ColourTransform::kNone) tables->dc_offset[c] = 1024 / raw[64 * c];
    for (size_t i = 0; i < 64; ++i) tables->scaled_table[c][(i % 8) * 8 + i / 8] = scaled[c][i];
  }
  return STATUS_OK;
}

void JpegChromaShares(const int64_t scaled_table[64], int32_t tile_value, int64_t shares[64]) {
  // Truncating toward zero, as C++ division does.
  const int64_t ratio = int64_t{tile_value} * 2048 / static_cast<int64_t>(kDefaultColourFactor);
  for (size_t i = 0; i < 64; ++i) shares[i] = ShiftRound11(scaled_table[i] * ratio);
}

void AddJpegChromaSharesScalar(const int64_t shares[64], const int32_t luma[64],
                                int32_t block[64]) {
  for (size_t i = 0; i < 64; ++i) {
    const int64_t cfl = ShiftRound11(int64_t{luma[i]} * shares[i]);
    const int64_t sum = int64_t{block[i]} + cfl;
    block[i] = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, INT32_MIN), INT32_MAX));
  }
}

void AddJpegChromaFromLuma(const int64_t scaled_table[64], int32_t tile_value,
                           const int32_t luma[64], int32_t block[64]) {
  int64_t shares[64];
  JpegChromaShares(scaled_table, tile_value, shares);
  AddJpegChromaShares(shares, luma, block);
}

namespace {

// Stores the 64 values (transposed when the block is in the varblock
// layout), then the DC in position 0; names the first value out of range.
Status StoreBlock(const int32_t block[64], bool transpose, float dc_sample, int32_t dc_offset,
                  int16_t* out) {
  if (!StoreJpegValues(block, transpose, out)) {
    for (size_t i = 1; i < 64; ++i) {
      const int32_t value = block[transpose ? (i % 8) * 8 + i / 8 : i];
      const int32_t stored = std::min(std::max(value, -32768), 32767);
      if (stored < -kMaxJpegCoefficient || stored > kMaxJpegCoefficient) {
        return VOG_FAILURE("JPEG coefficient %d at position %zu", stored, i);
      }
    }
  }
  // NaN and huge DC samples land on the clamp bounds instead of converting
  // out of range; the clamped DC always fits.
  float dc = dc_sample - static_cast<float>(dc_offset);
  if (!(dc >= -kMaxJpegDc)) dc = -kMaxJpegDc;
  if (dc > kMaxJpegDc) dc = kMaxJpegDc;
  out[0] = static_cast<int16_t>(static_cast<int32_t>(dc));
  return STATUS_OK;
}

}  // namespace

Status StoreJpegBlock(const int32_t block[64], float dc_sample, int32_t dc_offset,
                      int16_t* out) {
  return StoreBlock(block, false, dc_sample, dc_offset, out);
}

Status StoreJpegVarblock(const int32_t varblock[64], float dc_sample, int32_t dc_offset,
                         int16_t* out) {
  return StoreBlock(varblock, true, dc_sample, dc_offset, out);
}

}  // namespace vog
