// SPDX-License-Identifier: BSD-3-Clause
// Weighted predictor: sub-predictions, error-driven weights and error updates.
#include "decode/weighted_predictor.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace vog {
namespace {

// Predicts a sample, in eighths, as a weighted mean of four sub-predictions, where a sub-predictor
// with small errors nearby weighs more. After Init, each sample takes one Predict and then one
// UpdateErrors with the same x, y and w, in raster order: Predict leaves its results in the state
// and UpdateErrors turns them into errors that later predictions read. The error rows hold two
// halves that swap roles with the parity of y. Divisions go through a table of truncated
// reciprocals.
struct DivisionTable {
  uint32_t entries[64];
  DivisionTable() {
    // Multiplying by entry d - 1 and shifting right by 24 stands in for dividing by d. Truncation
    // is part of the result: 9 * 5592405 >> 24 is 2, not 3.
    for (uint32_t i = 0; i < 64; ++i) entries[i] = (uint32_t{1} << 24) / (i + 1);
  }
};

// floor(log2(v)) for v >= 1.
inline uint32_t FloorLog2(uint64_t v) { return 63 - static_cast<uint32_t>(__builtin_clzll(v)); }

// Signed overflow is undefined in C++, so the product is taken on unsigned values, which wrap
// modulo 2^64.
inline int64_t WrappingMul64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrappingAdd64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

Status WeightedPredictorHeader::VisitFields(FieldVisitor* visitor) {
  bool skip = false;
  VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
  if (skip) {
    visitor->ApplyDefaults(this);
    return STATUS_OK;
  }
  // The order of the calls is the order of the fields in the stream. The second argument repeats
  // the value in WeightedPredictorDefaults, so the two must change together.
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 16, &p1));
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 10, &p2));
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 7, &p3a));
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 7, &p3b));
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 7, &p3c));
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 0, &p3d));
  VOG_RETURN_IF_ERROR(visitor->Bits(5, 0, &p3e));
  VOG_RETURN_IF_ERROR(visitor->Bits(4, 13, &w[0]));
  VOG_RETURN_IF_ERROR(visitor->Bits(4, 12, &w[1]));
  VOG_RETURN_IF_ERROR(visitor->Bits(4, 12, &w[2]));
  return visitor->Bits(4, 12, &w[3]);
}

const uint32_t* WeightedPredictorDivisionTable() {
  static const DivisionTable table;
  return table.entries;
}

Status WeightedPredictorState::Init(const VogMemoryManager* manager,
                                    const WeightedPredictorHeader& header, size_t w) {
  constexpr size_t kRows = 5;
  // This bound is 2w + 4 <= SIZE_MAX / 20 solved for w, so neither the entry count nor the byte
  // size below can overflow.
  if (w > (SIZE_MAX / (kRows * sizeof(uint32_t)) - 4) / 2) {
    return VOG_FAILURE("weighted predictor rows of %zu samples", w);
  }
  // Each half has w + 2 entries because UpdateErrors also writes at index x + 1, which reaches w
  // for the last sample.
  const size_t entries = 2 * w + 4;
  VOG_ASSIGN_OR_RETURN(errors_,
                       AllocateAlignedBuffer(manager, kRows * entries * sizeof(uint32_t), 0));
  memset(errors_.data(), 0, kRows * entries * sizeof(uint32_t));
  uint32_t* rows = errors_.As<uint32_t>();
  for (size_t i = 0; i < 4; ++i) predictor_errors_[i] = rows + i * entries;
  true_errors_ = reinterpret_cast<int32_t*>(rows + 4 * entries);
  header_ = header;
  predictions_ = {};
  prediction_ = 0;
  return STATUS_OK;
}

int64_t WeightedPredictorState::Predict(size_t x, size_t y, size_t w, const Neighbourhood& nb,
                                        int32_t* property15) {
  const uint32_t* division_table = WeightedPredictorDivisionTable();
  const size_t cur_row = (y & 1) ? 0 : w + 2;
  const size_t prev_row = (y & 1) ? w + 2 : 0;
  const size_t pos_n = prev_row + x;
  // At the right edge NE falls back to N, and at the left edge NW does. With w = 4, y = 2 and x =
  // 3, N and NE are both entry 3.
  const size_t pos_ne = x + 1 < w ? pos_n + 1 : pos_n;
  const size_t pos_nw = x > 0 ? pos_n - 1 : pos_n;

  uint32_t weights[4];
  for (size_t i = 0; i < 4; ++i) {
    // The row above also carries the errors of the current row: UpdateErrors added those of W to
    // entry x and those of WW to entry x - 1.
    const uint32_t* errors = predictor_errors_[i];
    // The sum wraps in 32 bits; s + 1 is taken in 64 bits so that a wrapped
    // sum of 2^32 - 1 does not become log2(0).
    const uint32_t s = errors[pos_n] + errors[pos_ne] + errors[pos_nw];
    const uint32_t log = FloorLog2(uint64_t{s} + 1);
    const uint32_t shift = log > 5 ? log - 5 : 0;
    // The shift keeps the index below 64. For s = 100 and scale 13, shift is 1, entry 50 is 328965
    // and the weight is 2138272 + 4. The 4 keeps every weight above zero.
    weights[i] = ((header_.w[i] * division_table[s >> shift]) >> shift) + 4;
  }

  const int64_t n = int64_t{nb.n} * 8;
  const int64_t wv = int64_t{nb.w} * 8;
  const int64_t ne = int64_t{nb.ne} * 8;
  const int64_t nw = int64_t{nb.nw} * 8;
  const int64_t nn = int64_t{nb.nn} * 8;
  const int64_t te_w = x > 0 ? true_errors_[cur_row + x - 1] : 0;
  const int64_t te_n = true_errors_[pos_n];
  const int64_t te_nw = true_errors_[pos_nw];
  const int64_t te_ne = true_errors_[pos_ne];

  if (property15 != nullptr) {
    // Ties keep the earlier candidate, in the order W, N, NW, NE.
    int64_t chosen = te_w;
    if (Abs64(te_n) > Abs64(chosen)) chosen = te_n;
    if (Abs64(te_nw) > Abs64(chosen)) chosen = te_nw;
    if (Abs64(te_ne) > Abs64(chosen)) chosen = te_ne;
    *property15 = static_cast<int32_t>(chosen);
  }

  // Every term is bounded by about 2^42 for 32-bit samples, so these fit.
  predictions_[0] = wv + ne - n;
  // True errors are prediction minus sample, so subtracting them corrects an overshoot. With p1 =
  // 16 half the sum is removed: errors of 4, 4 and 2 take 5 off n.
  predictions_[1] = n - (((te_w + te_n + te_ne) * header_.p1) >> 5);
  predictions_[2] = wv - (((te_w + te_n + te_nw) * header_.p2) >> 5);
  predictions_[3] = n - ((te_nw * header_.p3a + te_n * header_.p3b + te_ne * header_.p3c +
                          (nn - n) * header_.p3d + (nw - wv) * header_.p3e) >>
                         5);

  uint32_t total = weights[0] + weights[1] + weights[2] + weights[3];
  const uint32_t k = FloorLog2(total);  // total >= 16, so k >= 4.
  total = 0;
  for (uint32_t& weight : weights) {
    // The total is summed again because each shift truncates: 100, 50, 30 and 20 become 12, 6, 3
    // and 2, which make 23, while 200 >> 3 is 25.
    weight >>= k - 4;
    total += weight;
  }
  // total is now in [4, 31].
  int64_t sum = (total >> 1) - 1;
  for (size_t i = 0; i < 4; ++i) sum = WrappingAdd64(sum, WrappingMul64(predictions_[i], weights[i]));
  // The product may exceed 64 bits for hostile samples; it wraps there.
  int64_t prediction = WrappingMul64(sum, division_table[total - 1]) >> 24;

  const int32_t te_n32 = static_cast<int32_t>(te_n);
  const int32_t te_w32 = static_cast<int32_t>(te_w);
  const int32_t te_nw32 = static_cast<int32_t>(te_nw);
  // True when the error of N differs in sign from that of W or NW (zero counts as positive), or
  // when all three are equal. Errors 5, -2 and 3 clamp; 5, 3 and 2 do not.
  if (((te_n32 ^ te_w32) | (te_n32 ^ te_nw32)) <= 0) {
    const int64_t lo = std::min(wv, std::min(ne, n));
    const int64_t hi = std::max(wv, std::max(ne, n));
    prediction = std::min(hi, std::max(lo, prediction));
  }
  prediction_ = prediction;
  return prediction;
}

void WeightedPredictorState::UpdateErrors(int32_t v, size_t x, size_t y, size_t w) {
  const size_t cur_row = (y & 1) ? 0 : w + 2;
  const size_t prev_row = (y & 1) ? w + 2 : 0;
  const int64_t scaled = int64_t{v} * 8;
  // prediction_ may have wrapped; the true error is its low 32 bits.
  true_errors_[cur_row + x] = static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(prediction_) - static_cast<uint64_t>(scaled)));
  for (size_t i = 0; i < 4; ++i) {
    // |p - 8v| stays below 2^43; the error is kept in 32 bits as stated.
    const uint32_t e = static_cast<uint32_t>((Abs64(predictions_[i] - scaled) + 3) >> 3);
    // Assignment discards what this half held from two rows up, while the line below must add,
    // since that entry already holds the error of the sample above.
    predictor_errors_[i][cur_row + x] = e;
    predictor_errors_[i][prev_row + x + 1] += e;
  }
}

}  // namespace vog
