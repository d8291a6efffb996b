// SPDX-License-Identifier: BSD-3-Clause
// Integer rows to clamped, interleaved caller samples, one kernel per SIMD
// target, with the plain-loop twin used as the test oracle.
#include "render/integer_pixel_conversion.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/integer_pixel_conversion.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 16 lanes, so that the padded copies of a tail have a fixed size.
constexpr size_t kMaxLanes = 16;
using IntTag = hn::CappedTag<int32_t, kMaxLanes>;

// Lanes i… of channel c clamped to [0, max_value] and demoted to the output
// type, which holds them exactly after the clamp.
template <class DO, class DI>
HWY_INLINE hn::Vec<DO> OutputLanes(DO dout, DI di, const int32_t* row, size_t i,
                                   hn::Vec<DI> max_v, bool swap_bytes) {
  // A null row is an opaque alpha.
  const hn::Vec<DI> clamped =
      row == nullptr ? max_v : hn::Min(hn::Max(hn::LoadU(di, row + i), hn::Zero(di)), max_v);
  const hn::Vec<DO> v = hn::DemoteTo(dout, clamped);
  if constexpr (sizeof(hn::TFromD<DO>) == 2) {
    if (swap_bytes) return hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v));
  }
  return v;
}

// One vector of pixels from column i of `rows`, stored interleaved at `out`.
template <size_t kChannels, class DO, class DI>
HWY_INLINE void StoreVector(DO dout, DI di, const int32_t* const* rows, size_t i,
                            hn::Vec<DI> max_v, bool swap_bytes, uint8_t* out) {
  auto lanes = [&](size_t c) { return OutputLanes(dout, di, rows[c], i, max_v, swap_bytes); };
  hn::TFromD<DO>* samples = reinterpret_cast<hn::TFromD<DO>*>(out);
  if constexpr (kChannels == 1) {
    hn::StoreU(lanes(0), dout, samples);
  } else if constexpr (kChannels == 2) {
    hn::StoreInterleaved2(lanes(0), lanes(1), dout, samples);
  } else if constexpr (kChannels == 3) {
    hn::StoreInterleaved3(lanes(0), lanes(1), lanes(2), dout, samples);
  } else {
    hn::StoreInterleaved4(lanes(0), lanes(1), lanes(2), lanes(3), dout, samples);
  }
}

// The kernel for one channel count and output type: whole vectors, then the
// tail through padded copies, so that neither side is touched past `count`.
template <size_t kChannels, typename T>
void ClampInterleaveRun(const int32_t* const* rows, size_t count, int32_t max_value,
                        bool swap_bytes, uint8_t* out) {
  const IntTag di;
  const hn::Rebind<T, IntTag> dout;
  const size_t lanes = hn::Lanes(di);
  const size_t pixel_bytes = kChannels * sizeof(T);
  const hn::Vec<IntTag> max_v = hn::Set(di, max_value);
  HWY_ALIGN uint8_t staged[kChannels * kMaxLanes * sizeof(T)];
  // Some targets store interleaved lanes one typed sample at a time: 16-bit
  // samples at an odd address (a caller's buffer may start anywhere) go
  // through an aligned copy.
  const bool aligned = reinterpret_cast<uintptr_t>(out) % alignof(T) == 0;
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    if (aligned) {
      StoreVector<kChannels>(dout, di, rows, i, max_v, swap_bytes, out + i * pixel_bytes);
    } else {
      StoreVector<kChannels>(dout, di, rows, i, max_v, swap_bytes, staged);
      memcpy(out + i * pixel_bytes, staged, lanes * pixel_bytes);
    }
  }
  if (i == count) return;
  HWY_ALIGN int32_t tail_in[kChannels][kMaxLanes] = {};
  const int32_t* tail_rows[kChannels];
  const size_t rest = count - i;
  for (size_t c = 0; c < kChannels; ++c) {
    tail_rows[c] = nullptr;
    if (rows[c] == nullptr) continue;
    memcpy(tail_in[c], rows[c] + i, rest * sizeof(int32_t));
    tail_rows[c] = tail_in[c];
  }
  StoreVector<kChannels>(dout, di, tail_rows, 0, max_v, swap_bytes, staged);
  memcpy(out + i * pixel_bytes, staged, rest * pixel_bytes);
}

template <typename T>
void ClampInterleaveChannels(const int32_t* const* rows, size_t num_channels, size_t count,
                             int32_t max_value, bool swap_bytes, uint8_t* out) {
  switch (num_channels) {
    case 1: return ClampInterleaveRun<1, T>(rows, count, max_value, swap_bytes, out);
    case 2: return ClampInterleaveRun<2, T>(rows, count, max_value, swap_bytes, out);
    case 3: return ClampInterleaveRun<3, T>(rows, count, max_value, swap_bytes, out);
    default: return ClampInterleaveRun<4, T>(rows, count, max_value, swap_bytes, out);
  }
}

static void ClampInterleaveSamples(const int32_t* const* rows, size_t num_channels, size_t count,
                                   int32_t max_value, size_t bytes_per_sample, bool swap_bytes,
                                   uint8_t* out) {
  if (bytes_per_sample == 1) {
    ClampInterleaveChannels<uint8_t>(rows, num_channels, count, max_value, false, out);
  } else {
    ClampInterleaveChannels<uint16_t>(rows, num_channels, count, max_value, swap_bytes, out);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(ClampInterleaveSamples);

void ClampInterleaveSamples(const int32_t* const* rows, size_t num_channels, size_t count,
                            int32_t max_value, size_t bytes_per_sample, bool swap_bytes,
                            uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(ClampInterleaveSamples)(rows, num_channels, count, max_value,
                                               bytes_per_sample, swap_bytes, out);
}

void ClampInterleaveSamplesScalar(const int32_t* const* rows, size_t num_channels, size_t count,
                                  int32_t max_value, size_t bytes_per_sample, bool swap_bytes,
                                  uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < num_channels; ++c) {
      const int32_t v =
          rows[c] == nullptr ? max_value : std::min(std::max(rows[c][i], 0), max_value);
      uint8_t* sample = out + (i * num_channels + c) * bytes_per_sample;
      if (bytes_per_sample == 1) {
        *sample = static_cast<uint8_t>(v);
        continue;
      }
      uint16_t s = static_cast<uint16_t>(v);
      if (swap_bytes) s = static_cast<uint16_t>((s >> 8) | (s << 8));
      memcpy(sample, &s, 2);
    }
  }
}

}  // namespace vog
#endif  // HWY_ONCE
