// SPDX-License-Identifier: BSD-3-Clause
// Dequantization tables: reading the encodings and computing the weights.
#include "decode/dequant_tables.h"

#include <math.h>
#include <string.h>

#include <utility>

#include "core/fields.h"

namespace vog {

namespace {

// Weights must lie in [kMinWeight, kMaxWeight). The lower bound also applies to band values, DC
// steps and the magnitude of parameters that must not be zero. Most checks are written as !(v >=
// kMinWeight), which is true for NaN as well, so NaN is rejected together with zero and negative
// values.
constexpr float kMinWeight = 1e-8f;
constexpr float kMaxWeight = 1e8f;

// Number of 8x8 blocks a kind covers. One channel of the kind takes 64 times this many floats, its
// three channels 192 times.
size_t KindArea(size_t kind) { return size_t{kQuantKindRows[kind]} * kQuantKindColumns[kind]; }
bool IsSingleBlockKind(size_t kind) { return KindArea(kind) == 1; }

// Built-in encodings, one per quantization kind. A kind may hold an encoding and still have its
// flag false; such an encoding must not be used to compute weights, so look at `available` before
// `encodings`.
struct Library {
  QuantTableEncoding encodings[kNumQuantKinds];
  bool available[kNumQuantKinds] = {};

  // Taking references to arrays of 16 lets callers pass short braced lists: the missing elements
  // become zero, and all 16 are copied whatever `count` says. Only the first `count` values take
  // part in the computation.
  static void SetBands(DctBandParameters* bands, uint64_t count, const float (&x)[16],
                       const float (&y)[16], const float (&b)[16]) {
    bands->count = count;
    for (size_t i = 0; i < 16; ++i) {
      bands->values[0][i] = x[i];
      bands->values[1][i] = y[i];
      bands->values[2][i] = b[i];
    }
  }

  Library() {
    // Kind 0: DCT8 bands.
    QuantTableEncoding* e = &encodings[0];
    e->mode = QUANT_MODE_DCT;
    // Band 0 is a weight and each later value a step from the band before it. Channel 0 expands to
    // 3150, 3150, 2250, 1607.1, 1148.0 and 382.7: step 0 keeps the value, -0.4 divides by 1.4 and
    // -2 divides by 3.
    SetBands(&e->bands, 6, {3150, 0, -0.4f, -0.4f, -0.4f, -2}, {560, 0, -0.3f, -0.3f, -0.3f, -0.3f},
             {512, -2, -1, 0, -1, -2});
    available[0] = true;
    // Kind 1: identity.
    e = &encodings[1];
    e->mode = QUANT_MODE_IDENTITY;
    const float identity[3][3] = {{280, 3160, 3160}, {60, 864, 864}, {18, 200, 200}};
    memcpy(e->identity, identity, sizeof(identity));
    available[1] = true;
    // Kind 2: DCT2.
    e = &encodings[2];
    e->mode = QUANT_MODE_DCT2;
    const float dct2[3][6] = {{3840, 2560, 1280, 640, 480, 300},
                              {960, 640, 320, 180, 140, 120},
                              {640, 320, 128, 64, 32, 16}};
    memcpy(e->dct2, dct2, sizeof(dct2));
    available[2] = true;
    // Kind 3: DCT4 with unit multipliers.
    e = &encodings[3];
    e->mode = QUANT_MODE_DCT4;
    SetBands(&e->bands, 4, {2200, 0, 0, 0}, {392, 0, 0, 0}, {112, -0.25f, -0.25f, -0.5f});
    for (auto& m : e->dct4_multipliers) m[0] = m[1] = 1.0f;
    available[3] = true;
    // Kinds 4 to 16: only the first band of each channel is known here, not
    // the remaining bands; the modes are recorded so that the encodings
    // describe what the defaults are, but they cannot be computed.
    const uint8_t band_counts[kNumQuantKinds] = {6, 0, 0, 4, 7, 8, 7, 8, 8, 4, 4, 8, 8, 8, 8, 8, 8};
    const float first_bands[kNumQuantKinds][3] = {
        {}, {}, {}, {},
        {8996.873f, 3191.4836f, 1157.504f},
        {15718.408f, 7305.7637f, 3803.5317f},
        {7240.7734f, 1448.1547f, 506.85413f},
        {16283.249f, 5089.1577f, 3397.7761f},
        {13844.971f, 4798.9639f, 1807.2369f},
        {2198.0505f, 764.36554f, 527.10754f},
        {2198.0505f, 764.36554f, 527.10754f},
        {23966.166f, 8380.1914f, 4493.0239f},
        {15358.898f, 5597.3604f, 2919.9617f},
        {47932.332f, 16760.383f, 8986.0479f},
        {30717.797f, 11194.721f, 5839.9233f},
        {95864.664f, 33520.766f, 17972.096f},
        {61435.594f, 22389.441f, 11679.847f}};
    // The loop starts at 4, so the first four entries of both arrays above only keep the indices
    // aligned. `available` stays false for these kinds, which makes EnsureComputed fail if one is
    // wanted while its mode is still QUANT_MODE_LIBRARY.
    for (size_t k = 4; k < kNumQuantKinds; ++k) {
      e = &encodings[k];
      e->mode = k == 9 ? QUANT_MODE_DCT4X8 : k == 10 ? QUANT_MODE_AFV : QUANT_MODE_DCT;
      e->bands.count = band_counts[k];
      for (size_t c = 0; c < 3; ++c) e->bands.values[c][0] = first_bands[k][c];
    }
    for (float& m : encodings[9].dct4x8_multipliers) m = 1.0f;
    const float afv[3][9] = {{3072, 3072, 256, 256, 256, 414, 0, 0, 0},
                             {1024, 1024, 50, 50, 50, 58, 0, 0, 0},
                             {384, 384, 12, 12, 12, 22, -0.25f, -0.25f, -0.25f}};
    memcpy(encodings[10].afv, afv, sizeof(afv));
    // Copies the DCT4 bands, so kind 3 must be filled in before this point.
    encodings[10].afv_bands_4x4 = encodings[3].bands;
  }
};

// A static object rather than a heap one: the first use cannot fail, however
// scarce memory is (its constructor allocates nothing).
const Library& GetLibrary() {
  // Constructed on the first call. The language makes concurrent first calls wait for that one
  // construction, so callers need no lock.
  static const Library library;
  return library;
}

// Reads an F16 value whose magnitude must be at least 1e-8.
Status ReadNonZeroF16(BitReader* reader, float* value) {
  VOG_RETURN_IF_ERROR(ReadF16(reader, value));
  // Only the magnitude is tested, so negative values pass here. A weight that turns out negative
  // because of one is rejected by the range check in ComputeDequantizationTable.
  if (fabsf(*value) < kMinWeight) return VOG_FAILURE("quantization parameter %g", *value);
  return STATUS_OK;
}

// Turns a signed step into a positive ratio between neighbouring bands. Opposite steps cancel out:
// 0.5 gives 1.5 and -0.5 gives 1 / 1.5, while 0 gives 1.
float BandMultiplier(float v) { return v > 0 ? 1.0f + v : 1.0f / (1.0f - v); }

// Weights of `rows` x `columns` positions of one channel from its bands.
Status ComputeBandWeights(const float* params, uint64_t count, size_t rows, size_t columns,
                          float* out) {
  // `count` must be 1 to 16. ReadDctBandParameters guarantees that for encodings read from the
  // stream.
  float bands[16];
  bands[0] = params[0];
  if (!(bands[0] >= kMinWeight)) return VOG_FAILURE("band 0 is %g", bands[0]);
  for (size_t i = 1; i < count; ++i) {
    bands[i] = bands[i - 1] * BandMultiplier(params[i]);
    if (!(bands[i] >= kMinWeight)) return VOG_FAILURE("band %zu is %g", i, bands[i]);
  }
  if (columns < 4) return VOG_FAILURE("band weights of %zu columns", columns);
  // Both axes are normalized to the same length, so the corner opposite the origin lies at almost
  // count - 1 whatever the shape. With 6 bands on 8x8, scale is about 3.536 and each step along an
  // axis is about 0.505.
  const float scale = static_cast<float>(count - 1) / 1.41421449f;
  const float row_scale = scale / static_cast<float>(rows - 1);
  const float column_scale = scale / static_cast<float>(columns - 1);
  for (size_t y = 0; y < rows; ++y) {
    const float dy = static_cast<float>(y) * row_scale;
    for (size_t x = 0; x < columns; ++x) {
      // With a single band the table is constant. There is no bands[1] to interpolate towards, and
      // the distance check below would reject even distance 0.
      if (count == 1) {
        out[y * columns + x] = bands[0];
        continue;
      }
      const float dx = static_cast<float>(x) * column_scale;
      const float distance = sqrtf(fmaf(dx, dx, dy * dy));
      const size_t i = static_cast<size_t>(distance);
      // The largest distance is just below count - 1 (the divisor above is
      // a little more than sqrt(2)); stay inside the bands regardless.
      if (i + 1 >= count) return VOG_FAILURE("band distance %g", distance);
      // Interpolates geometrically between the two nearest bands. For channel 0 of the built-in
      // DCT8 bands, y = 0 and x = 7 give distance 3.536, so the weight is 1607.1 * (1148.0 /
      // 1607.1)^0.536, about 1342. The ratio needs positive bands, which the checks above ensure.
      out[y * columns + x] =
          bands[i] * FastPow(bands[i + 1] / bands[i], distance - static_cast<float>(i));
    }
  }
  return STATUS_OK;
}

// Maps pos from [0, max) onto the three intervals between four bands and interpolates
// geometrically. pos equal to max fails, because there is no fifth band to go towards.
Status Interpolate(float pos, float max, const float* bands, float* out) {
  const float scaled = pos * 3.0f / max;
  const size_t i = static_cast<size_t>(scaled);
  if (!(scaled >= 0) || i + 1 >= 4) return VOG_FAILURE("interpolation at %g", scaled);
  *out = bands[i] * FastPow(bands[i + 1] / bands[i], scaled - static_cast<float>(i));
  return STATUS_OK;
}

// AFV weights of one channel into w (8x8).
Status ComputeAfvWeights(const QuantTableEncoding& e, size_t c, float* w) {
  // The 8x8 table is interleaved from three sources: w48 fills the odd rows, w44 the odd columns
  // of the even rows, and the parameters in q the positions where both row and column are even.
  // w[8] and w[1] come from q as well, in place of the first entries of w48 and w44.
  float w48[32], w44[16];
  VOG_RETURN_IF_ERROR(ComputeBandWeights(e.bands.values[c], e.bands.count, 4, 8, w48));
  VOG_RETURN_IF_ERROR(
      ComputeBandWeights(e.afv_bands_4x4.values[c], e.afv_bands_4x4.count, 4, 4, w44));
  const float* q = e.afv[c];
  float bands[4];
  // q[0] to q[4] are weights used directly; q[5] is the first of four bands and q[6] to q[8] are
  // the steps to the others.
  bands[0] = q[5];
  if (!(bands[0] >= kMinWeight)) return VOG_FAILURE("AFV band 0 is %g", bands[0]);
  for (size_t i = 1; i < 4; ++i) {
    bands[i] = bands[i - 1] * BandMultiplier(q[5 + i]);
    if (!(bands[i] >= kMinWeight)) return VOG_FAILURE("AFV band %zu is %g", i, bands[i]);
  }
  // Frequencies of the AFV corner; the entries never read hold 2989.
  static constexpr float kFrequencies[4][4] = {
      {2989, 2989, 0.851777911f, 5.37778425f},
      {2989, 2989, 4.73474789f, 5.44924545f},
      {1.65982699f, 4, 7.27574921f, 10.4232273f},
      {2.6629324f, 7.63065767f, 8.96238899f, 12.9716616f}};
  // This entry has to be within the weight range to pass the caller's check, although the caller
  // clears it in the inverse table afterwards.
  w[0] = 1;
  w[8] = q[0];
  w[1] = q[1];
  w[16] = q[2];
  w[2] = q[3];
  w[18] = q[4];
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      // These four positions are w[0], w[2], w[16] and w[18], already set above.
      if (x < 2 && y < 2) continue;
      // Subtracting the smallest frequency makes the positions start at 0. The maximum is slightly
      // above 12.9716616 - 0.851777911, so the last entry stays just inside the third interval
      // instead of failing.
      VOG_RETURN_IF_ERROR(Interpolate(kFrequencies[y][x] - 0.851777911f, 12.1198845f, bands,
                                      &w[2 * y * 8 + 2 * x]));
    }
  }
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      // Would overwrite w[8], which was set from q[0].
      if (y == 0 && x == 0) continue;
      w[(2 * y + 1) * 8 + x] = w48[y * 8 + x];
    }
  }
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      // Would overwrite w[1], which was set from q[1].
      if (y == 0 && x == 0) continue;
      w[2 * y * 8 + 2 * x + 1] = w44[y * 4 + x];
    }
  }
  return STATUS_OK;
}

}  // namespace

// Position, in floats, of a channel's weights within either table. Kinds are stored in index order
// with their three channels back to back. `kind` itself must be valid, so the end of the last kind
// cannot be obtained by asking for the kind after it.
size_t QuantKindOffset(size_t kind, size_t channel) {
  size_t offset = 0;
  for (size_t k = 0; k < kind; ++k) offset += 192 * KindArea(k);
  return offset + channel * 64 * KindArea(kind);
}

// Neither accessor checks `kind`, which must be below kNumQuantKinds. This one also returns
// encodings that are marked unavailable.
const QuantTableEncoding& LibraryQuantEncoding(size_t kind) { return GetLibrary().encodings[kind]; }
bool LibraryEncodingAvailable(size_t kind) { return GetLibrary().available[kind]; }

// Approximates log2 for positive, finite x. It splits x into a power of two and a mantissa near 1,
// then applies a rational function to mantissa - 1. For x = 8 the exponent is 3 and the mantissa
// 1; for x = 1.5 they are 1 and 0.75.
float FastLog2(float x) {
  int32_t bits;
  memcpy(&bits, &x, 4);
  const int32_t exponent = static_cast<int32_t>(static_cast<uint32_t>(bits) - 0x3F2AAAABu) >> 23;
  const uint32_t mantissa_bits =
      static_cast<uint32_t>(bits) - static_cast<uint32_t>(exponent) * (1u << 23);
  float mantissa;
  memcpy(&mantissa, &mantissa_bits, 4);
  const float t = mantissa - 1.0f;
  const float num = fmaf(t, fmaf(t, 0.742458761f, 1.42871606f), -1.85038334e-6f);
  const float den = fmaf(t, fmaf(t, 0.174093425f, 1.00967181f), 0.990328133f);
  return num / den + static_cast<float>(exponent);
}

// Approximates 2^x as 2^floor(x) times a rational function of the fraction t in [0, 1). For x =
// 2.5 that is 4 times about 1.4142; for x = -1 it is 0.5 times about 1.
float FastPow2(float x) {
  const float floor_x = floorf(x);
  const float t = x - floor_x;
  float num = fmaf(fmaf(t + 10.1749067f, t, 48.8687782f), t, 98.5506592f);
  // 2^floor(x) as a float built from its exponent bits; outside the float
  // range the result is garbage that the weight range check rejects.
  const uint32_t exponent_bits =
      static_cast<uint32_t>(static_cast<int32_t>(floor_x) + 127) << 23;
  float power;
  memcpy(&power, &exponent_bits, 4);
  num *= power;
  const float den =
      fmaf(fmaf(fmaf(t, 0.210242957f, -0.0222328864f), t, -19.4414997f), t, 98.5506668f);
  return num / den;
}

// The base must be positive because it goes through a logarithm. Callers pass ratios of bands
// already checked against kMinWeight.
float FastPow(float base, float exponent) { return FastPow2(FastLog2(base) * exponent); }

// Fills three channels of one kind starting at *position: weights in `inverse_table`, their
// reciprocals in `table`. *position advances by 3 * n only on success; after a failure both tables
// may be partly written.
Status ComputeDequantizationTable(const QuantTableEncoding& e, float* table, float* inverse_table,
                                  size_t kind, size_t* position) {
  const size_t rows = 8 * size_t{kQuantKindRows[kind]};
  const size_t columns = 8 * size_t{kQuantKindColumns[kind]};
  const size_t n = rows * columns;
  // The weights are written to the inverse table first and checked there.
  float* weights = inverse_table + *position;
  for (size_t c = 0; c < 3; ++c) {
    float* w = weights + c * n;
    switch (e.mode) {
      case QUANT_MODE_LIBRARY:
        return VOG_FAILURE("library encoding not replaced");
      case QUANT_MODE_IDENTITY:
        if (n != 64) return VOG_FAILURE("identity table of %zu entries", n);
        for (size_t i = 0; i < 64; ++i) w[i] = e.identity[c][0];
        w[1] = w[8] = e.identity[c][1];
        w[9] = e.identity[c][2];
        break;
      case QUANT_MODE_DCT2: {
        if (n != 64) return VOG_FAILURE("DCT2 table of %zu entries", n);
        const float* q = e.dct2[c];
        for (size_t y = 0; y < 8; ++y) {
          for (size_t x = 0; x < 8; ++x) {
            float v;
            // Picks the value by nested quadrants: q[5] and q[4] cover everything outside the top
            // left 4x4, q[3] and q[2] the rest outside the top left 2x2, q[1] and q[0] what
            // remains. For example y = 1, x = 5 takes q[4] and y = 3, x = 2 takes q[3].
            if (y >= 4 || x >= 4) {
              v = (y >= 4 && x >= 4) ? q[5] : q[4];
            } else if (y >= 2 || x >= 2) {
              v = (y >= 2 && x >= 2) ? q[3] : q[2];
            } else {
              v = (y == 1 && x == 1) ? q[1] : q[0];
            }
            w[y * 8 + x] = v;
          }
        }
        w[0] = 2989;
        break;
      }
      case QUANT_MODE_DCT4: {
        if (n != 64) return VOG_FAILURE("DCT4 table of %zu entries", n);
        float w4[16];
        VOG_RETURN_IF_ERROR(ComputeBandWeights(e.bands.values[c], e.bands.count, 4, 4, w4));
        for (size_t y = 0; y < 8; ++y) {
          // Each 4x4 weight covers a 2x2 group, so y = 3, x = 3 reads w4[5].
          for (size_t x = 0; x < 8; ++x) w[y * 8 + x] = w4[(y / 2) * 4 + x / 2];
        }
        // Entries 1, 8 and 9 were all copied from w4[0]; the multipliers give them weights of
        // their own.
        w[1] /= e.dct4_multipliers[c][0];
        w[8] /= e.dct4_multipliers[c][0];
        w[9] /= e.dct4_multipliers[c][1];
        break;
      }
      case QUANT_MODE_DCT4X8: {
        if (n != 64) return VOG_FAILURE("DCT4X8 table of %zu entries", n);
        float w48[32];
        VOG_RETURN_IF_ERROR(ComputeBandWeights(e.bands.values[c], e.bands.count, 4, 8, w48));
        for (size_t y = 0; y < 8; ++y) {
          for (size_t x = 0; x < 8; ++x) w[y * 8 + x] = w48[(y / 2) * 8 + x];
        }
        w[8] /= e.dct4x8_multipliers[c];
        break;
      }
      case QUANT_MODE_DCT:
        VOG_RETURN_IF_ERROR(ComputeBandWeights(e.bands.values[c], e.bands.count, rows, columns, w));
        break;
      case QUANT_MODE_RAW:
        if (e.raw.values.size() != 3 * n) {
          return VOG_FAILURE("raw table of %zu values for %zu", e.raw.values.size(), 3 * n);
        }
        for (size_t i = 0; i < n; ++i) {
          // The final table entry becomes denominator * value. A zero value gives an infinite
          // weight here, which the range check below rejects, as it does negative ones.
          w[i] = 1.0f / (e.raw.denominator * static_cast<float>(e.raw.values[c * n + i]));
        }
        break;
      case QUANT_MODE_AFV:
        if (n != 64) return VOG_FAILURE("AFV table of %zu entries", n);
        VOG_RETURN_IF_ERROR(ComputeAfvWeights(e, c, w));
        break;
      default:
        return VOG_FAILURE("quantization mode %u", e.mode);
    }
  }
  for (size_t i = 0; i < 3 * n; ++i) {
    const float w = weights[i];
    if (!(w >= kMinWeight && w < kMaxWeight)) return VOG_FAILURE("weight %g", w);
    table[*position + i] = 1.0f / w;
  }
  // The lowest-frequency corner is filled from the DC, never dequantized.
  for (size_t c = 0; c < 3; ++c) {
    // Has to come after the loop above, since zero would fail the range check. Only the inverse
    // table is cleared, one entry per covered 8x8 block; `table` keeps its finite reciprocals
    // there.
    for (size_t y = 0; y < kQuantKindRows[kind]; ++y) {
      for (size_t x = 0; x < kQuantKindColumns[kind]; ++x) weights[c * n + y * columns + x] = 0;
    }
  }
  *position += 3 * n;
  return STATUS_OK;
}

constexpr float DequantizationTables::kDefaultDcSteps[3];

DequantizationTables::DequantizationTables() {
  for (size_t c = 0; c < 3; ++c) {
    dc_steps_[c] = kDefaultDcSteps[c];
    inverse_dc_steps_[c] = 1.0f / kDefaultDcSteps[c];
  }
  // Offsets depend only on the kind, so they stay valid when EnsureComputed moves the tables to a
  // larger buffer.
  for (size_t t = 0; t < kNumTransformTypes; ++t) {
    for (size_t c = 0; c < 3; ++c) offsets_[t][c] = QuantKindOffset(kQuantKind[t], c);
  }
  ResetEncodings();
}

// Keeps the steps and their reciprocals in agreement. The steps must not be zero;
// DecodeDcQuantization checks that before calling.
void DequantizationTables::SetDcSteps(const float steps[3]) {
  for (size_t c = 0; c < 3; ++c) {
    dc_steps_[c] = steps[c];
    inverse_dc_steps_[c] = 1.0f / steps[c];
  }
}

void DequantizationTables::ResetEncodings() {
  // Clearing first matters: resize alone would keep the old encodings. The table buffer is kept
  // for reuse, but the zero mask forces every kind to be computed again.
  encodings_.clear();
  encodings_.resize(kNumQuantKinds);
  computed_mask_ = 0;
}

// Computes the tables of the requested transform types that are not ready yet. Work is done per
// kind, so types sharing a kind share its table.
Status DequantizationTables::EnsureComputed(const VogMemoryManager* manager, uint32_t type_mask) {
  type_mask &= kAllTransformTypesMask;
  if (encodings_.size() != kNumQuantKinds) ResetEncodings();
  uint32_t kinds_wanted = 0, kinds_done = 0;
  for (size_t t = 0; t < kNumTransformTypes; ++t) {
    if ((type_mask >> t) & 1) kinds_wanted |= 1u << kQuantKind[t];
    if ((computed_mask_ >> t) & 1) kinds_done |= 1u << kQuantKind[t];
  }
  // Kinds lie one after the other, the large transforms last: the tables
  // need room up to the end of the last kind wanted, and keep what was
  // computed before when they grow.
  size_t needed = 0;
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    if ((kinds_wanted >> k) & 1) {
      needed = k + 1 < kNumQuantKinds ? QuantKindOffset(k + 1, 0) : kDequantTableEntries;
    }
  }
  if (needed > capacity_) {
    // One buffer holds both tables, each `needed` floats long, with the inverse table in the
    // second half. Growing moves the start of that half, so the two tables are copied separately.
    VOG_ASSIGN_OR_RETURN(AlignedBuffer grown,
                         AllocateAlignedBuffer(manager, 2 * needed * sizeof(float), 0));
    float* table = grown.As<float>();
    if (capacity_ > 0) {
      memcpy(table, table_, capacity_ * sizeof(float));
      memcpy(table + needed, inverse_table_, capacity_ * sizeof(float));
    }
    // The copies above must be finished by now, because table_ and inverse_table_ point into the
    // storage being replaced.
    storage_ = std::move(grown);
    table_ = table;
    inverse_table_ = table + needed;
    capacity_ = needed;
  }
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    if (((kinds_wanted >> k) & 1) == 0 || ((kinds_done >> k) & 1) != 0) continue;
    size_t position = QuantKindOffset(k, 0);
    const QuantTableEncoding* encoding = &encodings_[k];
    if (encoding->mode == QUANT_MODE_LIBRARY) {
      if (!LibraryEncodingAvailable(k)) {
        return VOG_FAILURE("the default table of quantization kind %zu is not available", k);
      }
      encoding = &LibraryQuantEncoding(k);
    }
    VOG_RETURN_IF_ERROR(ComputeDequantizationTable(*encoding, table_, inverse_table_, k, &position));
    const size_t next = k + 1 < kNumQuantKinds ? QuantKindOffset(k + 1, 0) : kDequantTableEntries;
    // Confirms that the computation filled exactly the space the offsets reserve for this kind.
    VOG_ENSURE(position == next);
  }
  // Reached only when every wanted kind succeeded. After a failure no new type is marked, so a
  // later call computes those kinds again.
  computed_mask_ |= type_mask;
  return STATUS_OK;
}

Status DecodeDcQuantization(DequantizationTables* tables, BitReader* reader) {
  const bool all_default = reader->ReadBits(1) != 0;
  if (reader->TotalBitsConsumed() > reader->TotalBytes() * 8) {
    return VOG_FAILURE("DC quantization past the end");
  }
  // Leaves the steps as they are, rather than restoring the defaults.
  if (all_default) return STATUS_OK;
  float steps[3];
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(ReadF16(reader, &steps[c]));
    // The stream stores steps in units of 1/128, so a coded 1.0 becomes 0.0078125.
    steps[c] *= 1.0f / 128;
    if (!(steps[c] >= kMinWeight)) return VOG_FAILURE("DC step %g", steps[c]);
  }
  // Applied only once all three steps are valid; a failure part way leaves the previous ones in
  // place.
  tables->SetDcSteps(steps);
  return STATUS_OK;
}

Status ReadDctBandParameters(BitReader* reader, DctBandParameters* bands) {
  // Four bits plus one give 1 to 16 bands, the most that the 16-element arrays can hold.
  bands->count = reader->ReadBits(4) + 1;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < bands->count; ++i) {
      VOG_RETURN_IF_ERROR(ReadF16(reader, &bands->values[c][i]));
    }
    if (!(bands->values[c][0] >= kMinWeight)) return VOG_FAILURE("first band %g", bands->values[c][0]);
    // Only the first band is an absolute weight and is scaled. The others are relative steps for
    // BandMultiplier, which scaling would distort.
    bands->values[c][0] *= 64;
  }
  return STATUS_OK;
}

Status DecodeDequantizationTables(DequantizationTables* tables, const VogMemoryManager* manager,
                                  BitReader* reader, QuantTableReader* quant_table_reader) {
  const bool all_default = reader->ReadBits(1) != 0;
  // Happens before anything else is read, so earlier custom encodings never carry over. A later
  // failure can leave some kinds replaced and the rest reset.
  tables->ResetEncodings();
  if (all_default) return STATUS_OK;
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    QuantTableEncoding& e = tables->encodings_[k];
    e.mode = static_cast<uint32_t>(reader->ReadBits(3));
    // These modes describe a single 8x8 block. The test relies on their enum values being
    // contiguous from QUANT_MODE_IDENTITY to QUANT_MODE_AFV.
    if (e.mode >= QUANT_MODE_IDENTITY && e.mode <= QUANT_MODE_AFV && !IsSingleBlockKind(k)) {
      return VOG_FAILURE("mode %u for quantization kind %zu", e.mode, k);
    }
    switch (e.mode) {
      case QUANT_MODE_LIBRARY:
        e.library_index = 0;
        break;
      case QUANT_MODE_IDENTITY:
        for (auto& channel : e.identity) {
          for (float& v : channel) {
            VOG_RETURN_IF_ERROR(ReadNonZeroF16(reader, &v));
            v *= 64;
          }
        }
        break;
      case QUANT_MODE_DCT2:
        for (auto& channel : e.dct2) {
          for (float& v : channel) {
            VOG_RETURN_IF_ERROR(ReadNonZeroF16(reader, &v));
            v *= 64;
          }
        }
        break;
      case QUANT_MODE_DCT4:
        for (auto& channel : e.dct4_multipliers) {
          // Multipliers divide weights later, so they must not be zero, and being ratios they are
          // not scaled by 64.
          for (float& v : channel) VOG_RETURN_IF_ERROR(ReadNonZeroF16(reader, &v));
        }
        VOG_RETURN_IF_ERROR(ReadDctBandParameters(reader, &e.bands));
        break;
      case QUANT_MODE_DCT4X8:
        for (float& v : e.dct4x8_multipliers) VOG_RETURN_IF_ERROR(ReadNonZeroF16(reader, &v));
        VOG_RETURN_IF_ERROR(ReadDctBandParameters(reader, &e.bands));
        break;
      case QUANT_MODE_AFV:
        for (auto& channel : e.afv) {
          for (size_t i = 0; i < 9; ++i) {
            VOG_RETURN_IF_ERROR(ReadF16(reader, &channel[i]));
            // The first six values are five direct weights and the first band; the last three are
            // relative band steps and stay unscaled.
            if (i < 6) channel[i] *= 64;
          }
        }
        VOG_RETURN_IF_ERROR(ReadDctBandParameters(reader, &e.bands));
        VOG_RETURN_IF_ERROR(ReadDctBandParameters(reader, &e.afv_bands_4x4));
        break;
      case QUANT_MODE_DCT:
        VOG_RETURN_IF_ERROR(ReadDctBandParameters(reader, &e.bands));
        break;
      case QUANT_MODE_RAW:
        // A reader is needed only if the stream actually selects a raw table.
        if (quant_table_reader == nullptr) return VOG_FAILURE("raw table without a reader");
        VOG_RETURN_IF_ERROR(quant_table_reader->DecodeQuantTable(
            manager, 8 * size_t{kQuantKindRows[k]}, 8 * size_t{kQuantKindColumns[k]}, reader,
            &e.raw, k));
        break;
      default:
        break;
    }
  }
  tables->computed_mask_ = 0;
  return STATUS_OK;
}

}  // namespace vog
