// SPDX-License-Identifier: BSD-3-Clause
// Inverse reversible colour transforms, one row kernel per SIMD target.
#include "decode/inverse_rct.h"

#include <utility>

#include "decode/modular_transform.h"

#undef HWY_TARGET_INCLUDE
// The path must name this file, because foreach_target.h includes it again for each SIMD target
// being compiled, and HWY_NAMESPACE takes a different name on each pass.
#define HWY_TARGET_INCLUDE "decode/inverse_rct.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Undoes a colour transform on three equally sized channels, in place and row by row. InverseRct
// splits the type into a permutation and a lifting variant. Variant 0 only moves channel objects;
// for the others each row passes through runtime dispatch to a kernel built for one SIMD target.
// That kernel handles whole vectors and leaves the rest of the row to the scalar version, so both
// must give bit-identical results. Permuting costs no extra pass, since the output pointers are
// simply the input rows in another order.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes are 32-bit integers; Add/Sub wrap and ShiftRight is arithmetic, as the
// scalar rule asks. Outputs of a vector step are stored only after all three
// inputs of that step are loaded.
template <uint32_t kVariant>
static void InverseRctRowT(const int32_t* in0, const int32_t* in1, const int32_t* in2,
                           int32_t* out0, int32_t* out1, int32_t* out2, size_t width) {
  const hn::ScalableTag<int32_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t x = 0;
  // Only full vectors are taken: with 8 lanes and width 37, four steps cover 32 samples and 5
  // remain for the scalar tail.
  for (; x + lanes <= width; x += lanes) {
    const auto a = hn::LoadU(d, in0 + x);
    const auto b = hn::LoadU(d, in1 + x);
    const auto c = hn::LoadU(d, in2 + x);
    if (kVariant == 6) {
      const auto u = hn::Sub(a, hn::ShiftRight<1>(c));
      const auto blue = hn::Sub(u, hn::ShiftRight<1>(b));
      const auto green = hn::Add(c, u);
      const auto red = hn::Add(blue, b);
      hn::StoreU(red, d, out0 + x);
      hn::StoreU(green, d, out1 + x);
      hn::StoreU(blue, d, out2 + x);
      continue;
    }
    auto second = b;
    auto third = c;
    if (kVariant == 1 || kVariant == 3) third = hn::Add(c, a);
    if (kVariant == 2 || kVariant == 3) second = hn::Add(b, a);
    if (kVariant == 4) second = hn::Add(b, hn::ShiftRight<1>(hn::Add(a, c)));
    // Unlike variant 4, the average uses the restored third channel, so that one has to be
    // computed first. For a = 10, b = 3, c = -2, third is 8 and second is 3 + (18 >> 1) = 12;
    // variant 4 would give 3 + (8 >> 1) = 7.
    if (kVariant == 5) {
      third = hn::Add(c, a);
      second = hn::Add(b, hn::ShiftRight<1>(hn::Add(a, third)));
    }
    hn::StoreU(a, d, out0 + x);
    hn::StoreU(second, d, out1 + x);
    hn::StoreU(third, d, out2 + x);
  }
  if (x < width) {
    InverseRctRowScalar(kVariant, in0 + x, in1 + x, in2 + x, out0 + x, out1 + x, out2 + x,
                        width - x);
  }
}

static void InverseRctRow(uint32_t variant, const int32_t* in0, const int32_t* in1,
                          const int32_t* in2, int32_t* out0, int32_t* out1, int32_t* out2,
                          size_t width) {
  // Turns the runtime variant into a template argument, so the variant tests inside the loop are
  // constants.
  switch (variant) {
    case 1: return InverseRctRowT<1>(in0, in1, in2, out0, out1, out2, width);
    case 2: return InverseRctRowT<2>(in0, in1, in2, out0, out1, out2, width);
    case 3: return InverseRctRowT<3>(in0, in1, in2, out0, out1, out2, width);
    case 4: return InverseRctRowT<4>(in0, in1, in2, out0, out1, out2, width);
    case 5: return InverseRctRowT<5>(in0, in1, in2, out0, out1, out2, width);
    case 6: return InverseRctRowT<6>(in0, in1, in2, out0, out1, out2, width);
    default: return InverseRctRowScalar(variant, in0, in1, in2, out0, out1, out2, width);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {
namespace {

// Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic and wraps like
// a vector lane: INT32_MAX + 1 gives INT32_MIN.
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

HWY_EXPORT(InverseRctRow);

void InverseRctRow(uint32_t variant, const int32_t* in0, const int32_t* in1, const int32_t* in2,
                   int32_t* out0, int32_t* out1, int32_t* out2, size_t width) {
  HWY_DYNAMIC_DISPATCH(InverseRctRow)(variant, in0, in1, in2, out0, out1, out2, width);
}

void InverseRctRowScalar(uint32_t variant, const int32_t* in0, const int32_t* in1,
                         const int32_t* in2, int32_t* out0, int32_t* out1, int32_t* out2,
                         size_t width) {
  for (size_t x = 0; x < width; ++x) {
    // All three samples are copied to locals first, because an output row may be one of the input
    // rows.
    const int32_t a = in0[x], b = in1[x], c = in2[x];
    int32_t r0 = a, r1 = b, r2 = c;
    switch (variant) {
      case 1: r2 = Add32(c, a); break;
      case 2: r1 = Add32(b, a); break;
      case 3: r1 = Add32(b, a); r2 = Add32(c, a); break;
      case 4: r1 = Add32(b, Add32(a, c) >> 1); break;
      case 5: {
        const int32_t t = Add32(c, a);
        r1 = Add32(b, Add32(a, t) >> 1);
        r2 = t;
        break;
      }
      // For a = 5, b = -3, c = 3: u = 5 - 1 = 4, blue = 4 - (-2) = 6, r0 = 3 and r1 = 7. The shift
      // rounds down, so -3 >> 1 is -2.
      case 6: {
        const int32_t u = Sub32(a, c >> 1);
        const int32_t blue = Sub32(u, b >> 1);
        r0 = Add32(blue, b);
        r1 = Add32(c, u);
        r2 = blue;
        break;
      }
      default: break;
    }
    out0[x] = r0;
    out1[x] = r1;
    out2[x] = r2;
  }
}

void RctPermutation(uint32_t permutation, size_t out[3]) {
  // Values 0 to 2 rotate, giving (0,1,2), (1,2,0), (2,0,1); 3 to 5 give (0,2,1), (1,0,2), (2,1,0).
  out[0] = permutation % 3;
  out[1] = (permutation + 1 + permutation / 3) % 3;
  out[2] = (permutation + 2 - permutation / 3) % 3;
}

Status InverseRct(ModularImage* image, size_t begin_c, uint32_t rct_type,
                  const ParallelRunnerHandle* runner) {
  // Runs before the early return, so mismatched channels fail even for type 0.
  VOG_RETURN_IF_ERROR(CheckEqualChannelSizes(*image, begin_c, begin_c + 2));
  if (rct_type == 0) return STATUS_OK;
  const uint32_t permutation = rct_type / 7;
  if (permutation > 5) return VOG_FAILURE("colour transform %u", rct_type);
  const uint32_t variant = rct_type % 7;
  size_t p[3];
  RctPermutation(permutation, p);
  std::vector<ModularChannel>& channels = image->channels;
  if (variant == 0) {
    // All three channels are moved out before any is put back, since each destination slot is also
    // a source.
    ModularChannel moved[3] = {std::move(channels[begin_c]), std::move(channels[begin_c + 1]),
                               std::move(channels[begin_c + 2])};
    for (size_t i = 0; i < 3; ++i) channels[begin_c + p[i]] = std::move(moved[i]);
    return STATUS_OK;
  }
  const size_t h = channels[begin_c].h;
  const size_t w = channels[begin_c].w;
  // Row numbers are passed to tasks as uint32_t, so a larger height would be truncated by the cast
  // below.
  if (h > UINT32_MAX) return VOG_FAILURE("channel too tall");
  return RunTasksOrInline(
      runner, static_cast<uint32_t>(h), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t y, size_t) -> Status {
        // A task touches only row y of the three channels, so rows don't depend on each other.
        // Type 41 is permutation 5 with variant 6, which writes its outputs to rows of channels 2,
        // 1 and 0.
        InverseRctRow(variant, channels[begin_c].Row(y), channels[begin_c + 1].Row(y),
                      channels[begin_c + 2].Row(y), channels[begin_c + p[0]].Row(y),
                      channels[begin_c + p[1]].Row(y), channels[begin_c + p[2]].Row(y), w);
        return STATUS_OK;
      });
}

}  // namespace vog
#endif  // HWY_ONCE
