// SPDX-License-Identifier: BSD-3-Clause
// Writing the quantized coefficients of a recompressed JPEG file's varblocks
// back into its JpegData: the tables of the integer chroma from luma, the
// luma-to-chroma correction of one block and the DC from the DC image.
#ifndef FRAME_DECODE_JPEG_BLOCK_WRITER_H_
#define FRAME_DECODE_JPEG_BLOCK_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/frame_header.h"
#include "core/jpeg_data.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"

namespace vog {

// Coefficients a rebuilt JPEG block may hold.
inline constexpr int32_t kMaxJpegCoefficient = 4095;
// DC values the DC image may give a rebuilt block.
inline constexpr int32_t kMaxJpegDc = 2047;

// The JPEG component colour channel c of a frame fills: the one component
// of a grey file; Cb, Y, Cr for YCbCr frames; else the channel's own.
size_t JpegComponentOfChannel(ColourTransform transform, size_t num_components, size_t c);

// The DCT8 table encoding of a frame that holds a JPEG file: raw, with the
// denominator 1/2040 (within 1e-8).
bool IsJpegQuantTableEncoding(const QuantTableEncoding& encoding);

// What a frame's tables say about writing its blocks into a JpegData.
struct JpegBlockTables {
  // Component of colour channel c.
  size_t component[3] = {0, 0, 0};
  bool grey = false;
  // Subtracted from the DC of channel c (a DC the encoder raised by the
  // JPEG level shift when no colour transform is applied).
  int32_t dc_offset[3] = {0, 0, 0};
  // Per channel and JPEG position (natural order): luma table × 2048 / the
  // channel's table, the fixed-point ratio of their quantization steps.
  int64_t scaled_table[3][64] = {};
};

// Why the frame cannot hold a JPEG file's coefficients, or null when it
// can: chroma from luma needs the colour factor 84 without base
// correlations or DC factors, the colour transform must not be XYB, and the
// first quantization table must be raw, of 192 values in 1..65535, with the
// denominator 1/2040. Only the codestream decides it: a frame that passes
// rebuilds a JPEG file from its DCT8 varblocks, and its pixels are that
// file's pixels (DecodeGroupBlocks).
const char* JpegFrameMismatch(const FrameHeader& header, const ChromaFromLumaMap& cmap,
                              const DequantizationTables& dequant);

// For a frame without JpegFrameMismatch: per channel and position of the
// varblock layout (transposed against JPEG's natural order), luma table ×
// 2048 / the channel's table.
void JpegScaledTablesOfVarblocks(const DequantizationTables& dequant, int64_t scaled[3][64]);

// Checks that the frame can hold a JPEG file (JpegFrameMismatch) of 1 or 3
// components and computes the tables.
Status PrepareJpegBlockTables(const FrameHeader& header, const ChromaFromLumaMap& cmap,
                              const DequantizationTables& dequant, const JpegData& jpeg,
                              JpegBlockTables* tables);

// The luma correction of chroma for one tile value (Y-to-X for channel 0,
// Y-to-B for channel 2): `block` (64 quantized values) gains
// round(luma × scaled table × value / (84 × 2048)) position by position, in
// 64-bit integers throughout, saturated to 32 bits. The table, `luma` and
// `block` share one layout: JPEG's natural order (JpegBlockTables) or the
// varblock's (JpegScaledTablesOfVarblocks).
void AddJpegChromaFromLuma(const int64_t scaled_table[64], int32_t tile_value,
                           const int32_t luma[64], int32_t block[64]);

// The same in two steps, for blocks that share a tile value: the share of
// each position for the value, then `block` gains round(luma × share /
// 2048) position by position as above.
void JpegChromaShares(const int64_t scaled_table[64], int32_t tile_value, int64_t shares[64]);
// AddJpegChromaShares runs on vectors (exact, in doubles) and takes the
// 64-bit loop of its scalar twin when a luma value reaches 2^20.
void AddJpegChromaShares(const int64_t shares[64], const int32_t luma[64], int32_t block[64]);
void AddJpegChromaSharesScalar(const int64_t shares[64], const int32_t luma[64],
                               int32_t block[64]);

// The shares of the last tile value asked for, kept while the value repeats
// (it holds for a tile of 8 × 8 blocks).
class JpegChromaShareCache {
 public:
  const int64_t* Shares(const int64_t scaled_table[64], int32_t tile_value) {
    if (!valid_ || tile_value != tile_value_) {
      JpegChromaShares(scaled_table, tile_value, shares_);
      tile_value_ = tile_value;
      valid_ = true;
    }
    return shares_;
  }

 private:
  bool valid_ = false;
  int32_t tile_value_ = 0;
  int64_t shares_[64];
};

// Stores one block: `block` saturated to 16 bits with position 0 replaced by
// the DC sample less the channel's offset (clamped to ±2047); fails when a
// stored value lies outside ±4095.
Status StoreJpegBlock(const int32_t block[64], float dc_sample, int32_t dc_offset,
                      int16_t* out);
// The same for a block in the varblock layout (transposed against JPEG's
// natural order), stored in natural order.
Status StoreJpegVarblock(const int32_t varblock[64], float dc_sample, int32_t dc_offset,
                         int16_t* out);

// The kernel of both, on vectors: false, with `out` untouched, when a value
// other than position 0 lies outside ±kMaxJpegCoefficient; else `out` holds
// the 64 values saturated to 16 bits (transposed when `transpose` is set),
// position 0 included.
bool StoreJpegValues(const int32_t block[64], bool transpose, int16_t out[64]);

}  // namespace vog

#endif  // FRAME_DECODE_JPEG_BLOCK_WRITER_H_
