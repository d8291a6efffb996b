// SPDX-License-Identifier: BSD-3-Clause
// The weighted predictor laid out for the channel decoding loops: the same
// integer arithmetic as WeightedPredictorState, with the four sub-predictor
// errors of a position side by side, row pointers fixed once per row, the
// edge tests only where a sample touches the row ends, the weights of small
// error sums looked up, and a form with the default parameters as constants.
#ifndef DECODE_WEIGHTED_PREDICTOR_ROWS_H_
#define DECODE_WEIGHTED_PREDICTOR_ROWS_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/always_inline.h"
#include "core/branchless.h"
#include "core/status.h"
#include "decode/weighted_predictor.h"
#include "decode/weighted_predictor_run.h"

namespace vog {

namespace wp_internal {

struct DivisionTable {
  uint32_t entries[64];
};
constexpr DivisionTable MakeDivisionTable() {
  DivisionTable table = {};
  for (uint32_t i = 0; i < 64; ++i) table.entries[i] = (uint32_t{1} << 24) / (i + 1);
  return table;
}
// Entry i = 2^24 / (i + 1), as WeightedPredictorDivisionTable gives it.
inline constexpr DivisionTable kDivision = MakeDivisionTable();
// The same indexed by the divisor: entry i = 2^24 / i (entry 0 unused).
struct ReciprocalTable {
  uint32_t entries[65];
};
constexpr ReciprocalTable MakeReciprocalTable() {
  ReciprocalTable table = {};
  for (uint32_t i = 1; i < 65; ++i) table.entries[i] = (uint32_t{1} << 24) / i;
  return table;
}
inline constexpr ReciprocalTable kReciprocal = MakeReciprocalTable();

constexpr uint32_t FloorLog2(uint64_t v) { return 63 - static_cast<uint32_t>(__builtin_clzll(v)); }
inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// The weight of a sub-predictor of scale `scale` whose neighbouring errors
// sum to s (a 32-bit sum that may have wrapped; s + 1 is taken in 64 bits).
constexpr uint32_t ComputeWeight(uint32_t s, uint32_t scale) {
  const uint32_t log = FloorLog2(uint64_t{s} + 1);
  const uint32_t shift = log > 5 ? log - 5 : 0;
  return ((scale * kDivision.entries[s >> shift]) >> shift) + 4;
}

// ComputeWeight(s, scale) for every scale a stream can code (4 bits) and
// every s below kWeightTableSize, which covers the error sums of smooth
// content; larger sums are computed.
constexpr uint32_t kNumWeightScales = 16;
constexpr uint32_t kWeightTableSize = 512;
struct WeightTables {
  uint32_t entries[kNumWeightScales][kWeightTableSize];
};
constexpr WeightTables MakeWeightTables() {
  WeightTables tables = {};
  for (uint32_t scale = 0; scale < kNumWeightScales; ++scale) {
    for (uint32_t s = 0; s < kWeightTableSize; ++s) {
      tables.entries[scale][s] = ComputeWeight(s, scale);
    }
  }
  return tables;
}
inline constexpr WeightTables kWeightTables = MakeWeightTables();

}  // namespace wp_internal

class WeightedPredictorRows {
 public:
  // Starts a channel of rows of w (>= 1) samples with every error zero.
  Status Init(const VogMemoryManager* manager, const WeightedPredictorHeader& header, size_t w) {
    if (w == 0 || w > (SIZE_MAX / (2 * sizeof(Errors)) - 4) / 2) {
      return VOG_FAILURE("weighted predictor rows of %zu samples", w);
    }
    const size_t entries = 2 * w + 4;
    const size_t bytes = entries * (sizeof(Errors) + sizeof(int32_t));
    VOG_ASSIGN_OR_RETURN(buffer_, AllocateAlignedBuffer(manager, bytes, 0));
    memset(buffer_.data(), 0, bytes);
    errors_ = reinterpret_cast<Errors*>(buffer_.data());
    true_errors_ = reinterpret_cast<int32_t*>(errors_ + entries);
    w_ = w;
    for (size_t i = 0; i < 4; ++i) {
      if (header.w[i] >= wp_internal::kNumWeightScales) {
        return VOG_FAILURE("weighted predictor scale %u", header.w[i]);
      }
      weight_scale_[i] = header.w[i];
      weight_table_[i] = wp_internal::kWeightTables.entries[header.w[i]];
    }
    p1_ = header.p1;
    p2_ = header.p2;
    p3a_ = header.p3a;
    p3b_ = header.p3b;
    p3c_ = header.p3c;
    p3d_ = header.p3d;
    p3e_ = header.p3e;
    return STATUS_OK;
  }

  // True when `header` holds the coded defaults, so that the decoding loops
  // can take Predict<kInterior, true>.
  static bool HasDefaultParameters(const WeightedPredictorHeader& header) {
    using D = WeightedPredictorDefaults;
    return header.p1 == D::p1 && header.p2 == D::p2 && header.p3a == D::p3a &&
           header.p3b == D::p3b && header.p3c == D::p3c && header.p3d == D::p3d &&
           header.p3e == D::p3e && header.w[0] == D::w0 && header.w[1] == D::w1 &&
           header.w[2] == D::w2 && header.w[3] == D::w3;
  }

  // Row y takes entries from w + 2 on when even, from 0 when odd; the other
  // half holds the row above.
  void StartRow(size_t y) {
    const size_t cur = (y & 1) ? 0 : w_ + 2;
    const size_t prev = (y & 1) ? w_ + 2 : 0;
    cur_errors_ = errors_ + cur;
    prev_errors_ = errors_ + prev;
    cur_true_ = true_errors_ + cur;
    prev_true_ = true_errors_ + prev;
  }

  // The prediction in eighths for sample x of the current row, with the
  // largest neighbouring true error in *property15. kInterior promises
  // 0 < x < w - 1; kDefault promises that HasDefaultParameters held for the
  // header given to Init.
  template <bool kInterior, bool kDefault = false>
  VOG_ALWAYS_INLINE int64_t Predict(size_t x, int32_t n32, int32_t w32, int32_t ne32, int32_t nw32, int32_t nn32,
                  int32_t* property15) {
    const size_t pos_ne = kInterior || x + 1 < w_ ? x + 1 : x;
    const size_t pos_nw = kInterior || x > 0 ? x - 1 : x;
    const Errors& en = prev_errors_[x];
    const Errors& ene = prev_errors_[pos_ne];
    const Errors& enw = prev_errors_[pos_nw];
    using D = WeightedPredictorDefaults;
    const uint32_t weight0 = Weight<kDefault, D::w0>(en.e[0] + ene.e[0] + enw.e[0], 0);
    const uint32_t weight1 = Weight<kDefault, D::w1>(en.e[1] + ene.e[1] + enw.e[1], 1);
    const uint32_t weight2 = Weight<kDefault, D::w2>(en.e[2] + ene.e[2] + enw.e[2], 2);
    const uint32_t weight3 = Weight<kDefault, D::w3>(en.e[3] + ene.e[3] + enw.e[3], 3);
    const int64_t c1 = kDefault ? int64_t{D::p1} : p1_;
    const int64_t c2 = kDefault ? int64_t{D::p2} : p2_;
    const int64_t c3a = kDefault ? int64_t{D::p3a} : p3a_;
    const int64_t c3b = kDefault ? int64_t{D::p3b} : p3b_;
    const int64_t c3c = kDefault ? int64_t{D::p3c} : p3c_;
    const int64_t c3d = kDefault ? int64_t{D::p3d} : p3d_;
    const int64_t c3e = kDefault ? int64_t{D::p3e} : p3e_;

    const int64_t n = int64_t{n32} * 8;
    const int64_t wv = int64_t{w32} * 8;
    const int64_t ne = int64_t{ne32} * 8;
    const int64_t nw = int64_t{nw32} * 8;
    const int64_t nn = int64_t{nn32} * 8;
    const int32_t te_w32 = kInterior || x > 0 ? cur_true_[x - 1] : 0;
    const int32_t te_n32 = prev_true_[x];
    const int32_t te_nw32 = prev_true_[pos_nw];
    const int32_t te_ne32 = prev_true_[pos_ne];
    const int64_t te_w = te_w32, te_n = te_n32, te_nw = te_nw32, te_ne = te_ne32;

    // Magnitudes compared as unsigned 32-bit values, which is exact for
    // every 32-bit error (|INT32_MIN| = 2^31 included).
    int32_t chosen = te_w32;
    uint32_t chosen_abs = Magnitude(te_w32);
    if (Magnitude(te_n32) > chosen_abs) chosen = te_n32, chosen_abs = Magnitude(te_n32);
    if (Magnitude(te_nw32) > chosen_abs) chosen = te_nw32, chosen_abs = Magnitude(te_nw32);
    if (Magnitude(te_ne32) > chosen_abs) chosen = te_ne32;
    *property15 = chosen;

    const int64_t p0 = wv + ne - n;
    const int64_t p1 = n - (((te_w + te_n + te_ne) * c1) >> 5);
    const int64_t p2 = wv - (((te_w + te_n + te_nw) * c2) >> 5);
    const int64_t p3 =
        n - ((te_nw * c3a + te_n * c3b + te_ne * c3c + (nn - n) * c3d + (nw - wv) * c3e) >> 5);
    predictions_[0] = p0;
    predictions_[1] = p1;
    predictions_[2] = p2;
    predictions_[3] = p3;

    int64_t prediction = WeightedSum(p0, p1, p2, p3, weight0, weight1, weight2, weight3);
    if (((te_n32 ^ te_w32) | (te_n32 ^ te_nw32)) <= 0) {
      const int64_t lo = std::min(wv, std::min(ne, n));
      const int64_t hi = std::max(wv, std::max(ne, n));
      prediction = std::min(hi, std::max(lo, prediction));
    }
    prediction_ = prediction;
    return prediction;
  }

  // Interior runs, for the default parameters. A run is up to kRunLength
  // consecutive samples of a row y >= 2 with 0 < x < w - 1; what their
  // predictions take from the rows above (the sums and products of N, NE, NW
  // and their true errors, the largest of those errors) is computed for the
  // whole run first, so that the per-sample step adds only what depends on W.
  static constexpr size_t kRunLength = kWeightedRunLength;

  // Fills the run's terms for samples x0 .. x0 + count - 1 of the current
  // row from the row above it (`above`, the start of row y - 1). Requires
  // HasDefaultParameters, 1 <= count <= kRunLength, x0 >= 1 and
  // x0 + count < w; may be called at any time after StartRow and before the
  // first sample of the run.
  void PrepareRun(const int32_t* above, size_t x0, size_t count) {
    FillWeightedRunTerms(above + x0, prev_true_ + x0, count, &run_);
  }

  // The terms of the run prepared last.
  const WeightedRunTerms& run_terms() const { return run_; }

  // Decodes the run prepared last, samples x0 .. x0 + count - 1 of the
  // current row (the PrepareRun arguments), with the state of each sample
  // carried to the next in locals. For each sample,
  //   v = decode(i, x, w, property15, prediction)
  // gets the run index i, the position x, W, the largest neighbouring true
  // error and the weighted prediction in eighths, and returns the sample,
  // which DecodeRun stores in row[x]. Gives the same samples as PredictInRun
  // and Update sample by sample, and the same state wherever a later
  // prediction reads it (the row above keeps the errors added at NE of the
  // run's last two samples only).
  template <typename DecodeSample>
  VOG_ALWAYS_INLINE void DecodeRun(int32_t* row, size_t x0, size_t count, DecodeSample&& decode) {
    using D = WeightedPredictorDefaults;
    constexpr int64_t c2 = D::p2;
    static_assert(D::p1 == 16, "the first correction halves its sum");
    const WeightedRunTerms& t = run_;
    const uint32_t* weight0_table = wp_internal::kWeightTables.entries[D::w0];
    const uint32_t* weight_table = wp_internal::kWeightTables.entries[D::w1];
    static_assert(D::w1 == D::w2 && D::w2 == D::w3, "three sub-predictors share one scale");
    // The error sums of the run start from the row above and the errors of
    // the samples before x0 (in prev_errors_ already); each sample adds the
    // errors of W and WW inside the run, which it carries in e1 and e2.
    FillRunErrorSums(x0, count);
    int32_t w32 = row[x0 - 1];
    int32_t te_w32 = cur_true_[x0 - 1];
    int32_t* out = row + x0;
    int32_t* true_out = cur_true_ + x0;
    Errors* errors_out = cur_errors_ + x0;
    Errors* ne_errors = prev_errors_ + x0 + 1;
    ErrorVec e1 = {0, 0, 0, 0}, e2 = {0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
      const ErrorVec s = run_error_sums_[i] + e2 + e1;
      const uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
      uint32_t weight0, weight1, weight2, weight3;
      if (__builtin_expect((s0 | s1 | s2 | s3) < wp_internal::kWeightTableSize, 1)) {
        weight0 = weight0_table[s0];
        weight1 = weight_table[s1];
        weight2 = weight_table[s2];
        weight3 = weight_table[s3];
      } else {
        weight0 = wp_internal::ComputeWeight(s0, D::w0);
        weight1 = wp_internal::ComputeWeight(s1, D::w1);
        weight2 = wp_internal::ComputeWeight(s2, D::w2);
        weight3 = wp_internal::ComputeWeight(s3, D::w3);
      }
      const int64_t wv = int64_t{w32} * 8;
      const int64_t te_w = te_w32;
      const int32_t property15 =
          SelectBranchless(Magnitude(te_w32) >= t.largest_magnitude[i], te_w32, t.largest[i]);
      // The true-error sums stay below 2^34 in magnitude, so the products by
      // the parameters cannot overflow: with p1 = 16 the first is a halving.
      const int64_t p0 = wv + t.ne_minus_n[i];
      const int64_t p1 = t.n[i] - ((te_w + t.true_n_ne[i]) >> 1);
      const int64_t p2 = wv - (((te_w + t.true_n_nw[i]) * c2) >> 5);
      const int64_t p3 = t.p3[i];
      const int64_t sum = WeightedSum(p0, p1, p2, p3, weight0, weight1, weight2, weight3);
      // Clamped to the range of W, N and NE when the true errors of W, N and
      // NW share a sign (or one is zero).
      const int64_t clamped = MinBranchless(MaxBranchless(wv, t.hi[i]),
                                            MaxBranchless(MinBranchless(wv, t.lo[i]), sum));
      const int64_t prediction =
          SelectBranchless(((t.true_n[i] ^ te_w32) | t.true_n_xor_nw[i]) <= 0, clamped, sum);
      const int32_t v = decode(i, x0 + i, w32, property15, prediction);
      out[i] = v;
      const int64_t scaled = int64_t{v} * 8;
      const int32_t te = static_cast<int32_t>(
          static_cast<uint32_t>(static_cast<uint64_t>(prediction) - static_cast<uint64_t>(scaled)));
      const ErrorVec e = SubErrors(p0, p1, p2, p3, scaled);
      true_out[i] = te;
      StoreErrors(e, &errors_out[i]);
      e2 = e1;
      e1 = e;
      w32 = v;
      te_w32 = te;
    }
    // Update adds each sample's errors to the row above at NE, where the
    // sums of the samples after it find those of their W and WW; past the
    // run only the last two are read again.
    StoreErrors(LoadErrors(&ne_errors[count - 1]) + e1, &ne_errors[count - 1]);
    if (count >= 2) StoreErrors(LoadErrors(&ne_errors[count - 2]) + e2, &ne_errors[count - 2]);
  }

  // Predict<true, true> for sample x = x0 + i of the run prepared last.
  VOG_ALWAYS_INLINE int64_t PredictInRun(size_t x, size_t i, int32_t w32, int32_t* property15) {
    constexpr bool kDefault = true;
    const WeightedRunTerms& t = run_;
    const Errors& en = prev_errors_[x];
    const Errors& ene = prev_errors_[x + 1];
    const Errors& enw = prev_errors_[x - 1];
    using D = WeightedPredictorDefaults;
    const uint32_t s0 = en.e[0] + ene.e[0] + enw.e[0];
    const uint32_t s1 = en.e[1] + ene.e[1] + enw.e[1];
    const uint32_t s2 = en.e[2] + ene.e[2] + enw.e[2];
    const uint32_t s3 = en.e[3] + ene.e[3] + enw.e[3];
    uint32_t weight0, weight1, weight2, weight3;
    if (__builtin_expect((s0 | s1 | s2 | s3) < wp_internal::kWeightTableSize, 1)) {
      weight0 = TableWeight<kDefault, D::w0>(s0, 0);
      weight1 = TableWeight<kDefault, D::w1>(s1, 1);
      weight2 = TableWeight<kDefault, D::w2>(s2, 2);
      weight3 = TableWeight<kDefault, D::w3>(s3, 3);
    } else {
      weight0 = Weight<kDefault, D::w0>(s0, 0);
      weight1 = Weight<kDefault, D::w1>(s1, 1);
      weight2 = Weight<kDefault, D::w2>(s2, 2);
      weight3 = Weight<kDefault, D::w3>(s3, 3);
    }
    const int64_t wv = int64_t{w32} * 8;
    const int32_t te_w32 = cur_true_[x - 1];
    *property15 = Magnitude(te_w32) >= t.largest_magnitude[i] ? te_w32 : t.largest[i];

    int64_t p0, p1, p2, p3;
    RunSubPredictions(i, wv, te_w32, &p0, &p1, &p2, &p3);
    predictions_[0] = p0;
    predictions_[1] = p1;
    predictions_[2] = p2;
    predictions_[3] = p3;
    int64_t prediction = WeightedSum(p0, p1, p2, p3, weight0, weight1, weight2, weight3);
    if (((t.true_n[i] ^ te_w32) | t.true_n_xor_nw[i]) <= 0) {
      const int64_t lo = std::min(wv, t.lo[i]);
      const int64_t hi = std::max(wv, t.hi[i]);
      prediction = std::min(hi, std::max(lo, prediction));
    }
    prediction_ = prediction;
    return prediction;
  }

  // The four sub-predictions of sample i of the run prepared last, from W
  // (in eighths) and its true error, for the default parameters.
  VOG_ALWAYS_INLINE void RunSubPredictions(size_t i, int64_t wv, int64_t te_w, int64_t* p0,
                                           int64_t* p1, int64_t* p2, int64_t* p3) const {
    using D = WeightedPredictorDefaults;
    constexpr int64_t c1 = D::p1, c2 = D::p2;
    const WeightedRunTerms& t = run_;
    const int64_t n = t.n[i];
    *p0 = wv + t.ne_minus_n[i];
    *p1 = n - (((te_w + t.true_n_ne[i]) * c1) >> 5);
    *p2 = wv - (((te_w + t.true_n_nw[i]) * c2) >> 5);
    *p3 = t.p3[i];
  }

  // Sums of the errors at NW, N and NE of each sample of a run, as they
  // stand before its first sample (the errors of the two samples before x0
  // included, as Update adds them).
  void FillRunErrorSums(size_t x0, size_t count) {
    const Errors* above = prev_errors_ + x0 - 1;
    ErrorVec nw = LoadErrors(above), n = LoadErrors(above + 1);
    for (size_t i = 0; i < count; ++i) {
      const ErrorVec ne = LoadErrors(above + i + 2);
      run_error_sums_[i] = nw + n + ne;
      nw = n;
      n = ne;
    }
  }

  // Records the errors of the last prediction against sample v at x.
  VOG_ALWAYS_INLINE void Update(int32_t v, size_t x) {
    const int64_t scaled = int64_t{v} * 8;
    cur_true_[x] = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(prediction_) - static_cast<uint64_t>(scaled)));
    Errors& cur = cur_errors_[x];
    Errors& ne = prev_errors_[x + 1];
    const uint32_t e0 = SubError(predictions_[0], scaled);
    const uint32_t e1 = SubError(predictions_[1], scaled);
    const uint32_t e2 = SubError(predictions_[2], scaled);
    const uint32_t e3 = SubError(predictions_[3], scaled);
    cur.e[0] = e0;
    cur.e[1] = e1;
    cur.e[2] = e2;
    cur.e[3] = e3;
    ne.e[0] += e0;
    ne.e[1] += e1;
    ne.e[2] += e2;
    ne.e[3] += e3;
  }

 private:
  // The weight of sub-predictor i whose neighbouring errors sum to s, from
  // the scale's table when s is small; with kDefault its scale is kScale.
  template <bool kDefault, uint32_t kScale>
  VOG_ALWAYS_INLINE uint32_t Weight(uint32_t s, size_t i) const {
    const uint32_t* table =
        kDefault ? wp_internal::kWeightTables.entries[kScale] : weight_table_[i];
    if (__builtin_expect(s < wp_internal::kWeightTableSize, 1)) return table[s];
    return wp_internal::ComputeWeight(s, kDefault ? kScale : weight_scale_[i]);
  }
  // The weight of sub-predictor i for an error sum below the tables' size.
  template <bool kDefault, uint32_t kScale>
  VOG_ALWAYS_INLINE uint32_t TableWeight(uint32_t s, size_t i) const {
    return kDefault ? wp_internal::kWeightTables.entries[kScale][s] : weight_table_[i][s];
  }
  // The sub-predictions mixed by their weights (normalised to a total
  // below 32 first).
  static VOG_ALWAYS_INLINE int64_t WeightedSum(int64_t p0, int64_t p1, int64_t p2, int64_t p3,
                                               uint32_t weight0, uint32_t weight1,
                                               uint32_t weight2, uint32_t weight3) {
    // The weights are below 2^28 each (scale 15 at an error sum of 0), so
    // their sum fits in 32 bits; it is at least 16.
    const uint32_t shift =
        (31 ^ static_cast<uint32_t>(__builtin_clz(weight0 + weight1 + weight2 + weight3))) - 4;
    const uint32_t w0 = weight0 >> shift, w1 = weight1 >> shift, w2 = weight2 >> shift,
                   w3 = weight3 >> shift;
    const uint32_t total = w0 + w1 + w2 + w3;
    // Products and sums wrap in 64 bits for hostile samples, as in the
    // reference form.
    const uint64_t sum = static_cast<uint64_t>(p0) * w0 + static_cast<uint64_t>(p1) * w1 +
                         static_cast<uint64_t>(p2) * w2 + static_cast<uint64_t>(p3) * w3 +
                         ((total >> 1) - 1);
    return static_cast<int64_t>(sum * wp_internal::kReciprocal.entries[total]) >> 24;
  }
  // |p - 8v| stays below 2^43; the error is kept in 32 bits.
  static uint32_t SubError(int64_t prediction, int64_t scaled) {
    return static_cast<uint32_t>((wp_internal::Abs64(prediction - scaled) + 3) >> 3);
  }
  static uint32_t Magnitude(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return v < 0 ? 0u - u : u;
  }

  struct Errors {
    uint32_t e[4];
  };

  AlignedBuffer buffer_;
  WeightedRunTerms run_;
  // The four errors of a position as one vector (compiler vector
  // extensions, which every target's compiler here offers): the loop of
  // DecodeRun carries them from sample to sample in registers.
  typedef uint32_t ErrorVec __attribute__((vector_size(16)));
  typedef int64_t I64Pair __attribute__((vector_size(16)));
  typedef uint64_t U64Pair __attribute__((vector_size(16)));
  static VOG_ALWAYS_INLINE void StoreErrors(const ErrorVec& e, Errors* out) {
    memcpy(out, &e, sizeof(e));
  }
  static VOG_ALWAYS_INLINE ErrorVec LoadErrors(const Errors* in) {
    ErrorVec e;
    memcpy(&e, in, sizeof(e));
    return e;
  }
  static VOG_ALWAYS_INLINE ErrorVec AsErrorVec(const U64Pair& v) {
    ErrorVec e;
    memcpy(&e, &v, sizeof(e));
    return e;
  }
  // The four SubError at once, in two vectors of 64-bit lanes (where the
  // differences stay exact), the 32-bit errors coming out side by side as
  // the next samples' sums take them, without a pass through scalar registers.
  static VOG_ALWAYS_INLINE ErrorVec SubErrors(int64_t p0, int64_t p1, int64_t p2, int64_t p3,
                                              int64_t scaled) {
    const I64Pair s = {scaled, scaled};
    const I64Pair d01 = I64Pair{p0, p1} - s, d23 = I64Pair{p2, p3} - s;
    const I64Pair sign01 = d01 >> 63, sign23 = d23 >> 63;
    const U64Pair e01 = __builtin_convertvector(((d01 ^ sign01) - sign01) + 3, U64Pair) >> 3;
    const U64Pair e23 = __builtin_convertvector(((d23 ^ sign23) - sign23) + 3, U64Pair) >> 3;
    // The low halves of the four lanes are the errors kept in 32 bits.
    return __builtin_shufflevector(AsErrorVec(e01), AsErrorVec(e23), 0, 2, 4, 6);
  }
  ErrorVec run_error_sums_[kWeightedRunLength];
  Errors* errors_ = nullptr;
  int32_t* true_errors_ = nullptr;
  Errors* cur_errors_ = nullptr;
  Errors* prev_errors_ = nullptr;
  int32_t* cur_true_ = nullptr;
  int32_t* prev_true_ = nullptr;
  size_t w_ = 0;
  int64_t predictions_[4] = {};
  int64_t prediction_ = 0;
  uint32_t weight_scale_[4] = {};
  const uint32_t* weight_table_[4] = {};
  int64_t p1_ = 0, p2_ = 0, p3a_ = 0, p3b_ = 0, p3c_ = 0, p3d_ = 0, p3e_ = 0;
};

}  // namespace vog

#endif  // DECODE_WEIGHTED_PREDICTOR_ROWS_H_
