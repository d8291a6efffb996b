// SPDX-License-Identifier: BSD-3-Clause
// Dequantization tables of VarDCT frames: per quantization-table kind and
// channel one weight per coefficient position, coded as the library default
// or one of seven parametric encodings, and the DC quantization steps.
#ifndef DECODE_DEQUANT_TABLES_H_
#define DECODE_DEQUANT_TABLES_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/transform_type.h"

namespace vog {

// Kind k covers kQuantKindRows[k] x kQuantKindColumns[k] blocks of 8x8
// (the longer side as columns, as in the coefficient layout).
inline constexpr uint8_t kQuantKindRows[kNumQuantKinds] = {1, 1, 1, 1, 2, 4, 1, 1, 2,
                                                           1, 1, 8, 4, 16, 8, 32, 16};
inline constexpr uint8_t kQuantKindColumns[kNumQuantKinds] = {1, 1, 1, 1, 2, 4, 2, 4, 4,
                                                              1, 1, 8, 8, 16, 16, 32, 32};
// Entries of one of the two float tables: 192 per block over all kinds.
inline constexpr size_t kDequantTableEntries = 394752;
// Entry where kind k, channel c starts in both tables.
size_t QuantKindOffset(size_t kind, size_t channel);

enum QuantTableMode : uint32_t {
  QUANT_MODE_LIBRARY = 0,
  QUANT_MODE_IDENTITY = 1,
  QUANT_MODE_DCT2 = 2,
  QUANT_MODE_DCT4 = 3,
  QUANT_MODE_DCT4X8 = 4,
  QUANT_MODE_AFV = 5,
  QUANT_MODE_DCT = 6,
  QUANT_MODE_RAW = 7,
};

// Band parameters of the DCT-style modes: per channel the first band and
// the relative steps of the others.
struct DctBandParameters {
  uint64_t count = 0;  // 1..16
  float values[3][16] = {};
};

// A raw table: 3 x n values channel by channel, each weight being
// 1 / (denominator x value).
struct RawQuantTable {
  std::vector<int32_t> values;
  float denominator = 0.0f;
};

struct QuantTableEncoding {
  uint32_t mode = QUANT_MODE_LIBRARY;
  DctBandParameters bands;
  float identity[3][3] = {};
  float dct2[3][6] = {};
  float dct4_multipliers[3][2] = {};
  float afv[3][9] = {};
  float dct4x8_multipliers[3] = {};
  RawQuantTable raw;
  DctBandParameters afv_bands_4x4;
  uint8_t library_index = 0;
};

// Reads the modular stream of a raw table (the frame's modular stream
// decoder implements it): fills `raw` with its denominator and 3 x width x
// height positive values.
class QuantTableReader {
 public:
  virtual ~QuantTableReader() = default;
  virtual Status DecodeQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                                  BitReader* reader, RawQuantTable* raw, size_t index) = 0;
};

class DequantizationTables {
 public:
  static constexpr float kDefaultDcSteps[3] = {1.0f / 4096, 1.0f / 512, 1.0f / 256};

  // Defaults: library encodings, default DC steps, nothing computed.
  DequantizationTables();
  DequantizationTables(DequantizationTables&&) noexcept = default;
  DequantizationTables& operator=(DequantizationTables&&) noexcept = default;

  // Computes the weights of every kind used by the types in `type_mask`
  // that is not computed yet. Fails for a kind whose library default is
  // not available to this library (see LibraryEncodingAvailable).
  Status EnsureComputed(const VogMemoryManager* manager, uint32_t type_mask);

  // Dequantization multipliers (1 / weight) and weights of (type, channel),
  // in the varblock layout. Valid once the type is computed (the tables hold
  // no more kinds than those computed).
  const float* Multipliers(uint8_t type, size_t channel) const {
    return table_ + offsets_[type][channel];
  }
  const float* Weights(uint8_t type, size_t channel) const {
    return inverse_table_ + offsets_[type][channel];
  }
  float DcStep(size_t c) const { return dc_steps_[c]; }
  float InverseDcStep(size_t c) const { return inverse_dc_steps_[c]; }
  void SetDcSteps(const float steps[3]);

  uint32_t computed_mask() const { return computed_mask_; }
  const QuantTableEncoding& encoding(size_t kind) const { return encodings_[kind]; }
  QuantTableEncoding* mutable_encoding(size_t kind) {
    computed_mask_ = 0;
    return &encodings_[kind];
  }
  void ResetEncodings();

 private:
  friend Status DecodeDequantizationTables(DequantizationTables*, const VogMemoryManager*,
                                           BitReader*, QuantTableReader*);

  uint32_t computed_mask_ = 0;
  AlignedBuffer storage_;
  float* table_ = nullptr;
  float* inverse_table_ = nullptr;
  // Entries of each table held now: up to the end of the last kind computed
  // (a frame of 8x8 transforms needs a few hundred, all kinds 3 MB).
  size_t capacity_ = 0;
  float dc_steps_[3];
  float inverse_dc_steps_[3];
  uint64_t offsets_[kNumTransformTypes][3];
  std::vector<QuantTableEncoding> encodings_;
};

// The default encoding of each kind. Only kinds 0 to 3 are fully known to
// this library; the defaults of kinds 4 to 16 are not, and computing a
// table from one of them fails.
const QuantTableEncoding& LibraryQuantEncoding(size_t kind);
bool LibraryEncodingAvailable(size_t kind);

// The DC steps: an all-default bit, else three F16 values / 128.
Status DecodeDcQuantization(DequantizationTables* tables, BitReader* reader);

// The per-kind encodings of the AC-global section. Raw tables need a
// `quant_table_reader`; without one they fail.
Status DecodeDequantizationTables(DequantizationTables* tables, const VogMemoryManager* manager,
                                  BitReader* reader, QuantTableReader* quant_table_reader);

Status ReadDctBandParameters(BitReader* reader, DctBandParameters* bands);

// Computes the three channels' weights of `kind` from `encoding` (not in
// library mode) at `*position` of both tables and advances it by 3 x n.
Status ComputeDequantizationTable(const QuantTableEncoding& encoding, float* table,
                                  float* inverse_table, size_t kind, size_t* position);

// The approximations the weights are computed with.
float FastLog2(float x);
float FastPow2(float x);
float FastPow(float base, float exponent);

}  // namespace vog

#endif  // DECODE_DEQUANT_TABLES_H_
