// SPDX-License-Identifier: BSD-3-Clause
// Generating the random noise channels: the generator as a kernel per SIMD
// target, with its plain-loop twin, and the noise channels of a group.
#include "frame_decode/group_noise.h"

#include <string.h>

#include <algorithm>

#include "render/render_pipeline.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "frame_decode/group_noise.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr size_t kGenerators = 8;
constexpr size_t kBatch = 2 * kGenerators;

// The eight generators' states, stepped a vector of them at a time.
class VectorGenerators {
 public:
  VectorGenerators(uint64_t seed0, uint64_t seed1) {
    SeedNoiseGenerators(seed0, seed1, s0_, s1_);
  }

  // Sixteen floats in [1, 2) to `out` (room for 16).
  void NextBatch(float* HWY_RESTRICT out) {
    const hn::CappedTag<uint64_t, kGenerators> d64;
    const auto one_bits = hn::Set(d64, 0x3F800000u);
    const auto low_word = hn::Set(d64, 0xFFFFFFFFu);
    HWY_ALIGN uint64_t pairs[kGenerators];
    for (size_t i = 0; i < kGenerators; i += hn::Lanes(d64)) {
      auto t = hn::LoadU(d64, s0_ + i);
      const auto u = hn::LoadU(d64, s1_ + i);
      const auto value = hn::Add(t, u);
      hn::StoreU(u, d64, s0_ + i);
      t = hn::Xor(t, hn::ShiftLeft<23>(t));
      hn::StoreU(hn::Xor(hn::Xor(t, u), hn::Xor(hn::ShiftRight<18>(t), hn::ShiftRight<5>(u))),
                 d64, s1_ + i);
      // Both words' floats in one 64-bit lane: the low word's in the low
      // half, which comes first in memory on the little-endian machines
      // this library runs on.
      const auto low = hn::Or(hn::ShiftRight<9>(hn::And(value, low_word)), one_bits);
      const auto high = hn::Or(hn::ShiftRight<41>(value), one_bits);
      hn::StoreU(hn::Or(low, hn::ShiftLeft<32>(high)), d64, pairs + i);
    }
    memcpy(out, pairs, sizeof(pairs));
  }

 private:
  HWY_ALIGN uint64_t s0_[kGenerators];
  HWY_ALIGN uint64_t s1_[kGenerators];
};

static void FillRandomPlanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                             const NoiseTarget* targets) {
  VectorGenerators generators((uint64_t{a} << 32) | b, (uint64_t{c} << 32) | d);
  HWY_ALIGN float batch[kBatch];
  for (size_t p = 0; p < 3; ++p) {
    const Rect& rect = targets[p].rect;
    if (targets[p].plane == nullptr || rect.empty()) continue;
    for (size_t y = 0; y < rect.ysize; ++y) {
      float* row = targets[p].plane->Row<float>(rect.y0 + y) + rect.x0;
      size_t x = 0;
      for (; x + kBatch < rect.xsize; x += kBatch) generators.NextBatch(row + x);
      // The rest of the row takes part of one more batch; the other values
      // are dropped rather than written past the row.
      generators.NextBatch(batch);
      memcpy(row + x, batch, (rect.xsize - x) * sizeof(float));
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {
HWY_EXPORT(FillRandomPlanes);

void FillRandomPlanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                      const NoiseTarget targets[3]) {
  HWY_DYNAMIC_DISPATCH(FillRandomPlanes)(a, b, c, d, targets);
}

namespace {

constexpr size_t kNumGenerators = 8;
constexpr size_t kSamplesPerBatch = 2 * kNumGenerators;

uint64_t SplitMix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void SeedNoiseGenerators(uint64_t seed0, uint64_t seed1, uint64_t s0[8], uint64_t s1[8]) {
  s0[0] = SplitMix64(seed0 + 0x9E3779B97F4A7C15ull);
  s1[0] = SplitMix64(seed1 + 0x9E3779B97F4A7C15ull);
  for (size_t i = 1; i < kNumGenerators; ++i) {
    s0[i] = SplitMix64(s0[i - 1]);
    s1[i] = SplitMix64(s1[i - 1]);
  }
}

namespace {

// Eight xorshift128+ generators stepped together.
class NoiseGenerators {
 public:
  NoiseGenerators(uint64_t seed0, uint64_t seed1) {
    SeedNoiseGenerators(seed0, seed1, s0_, s1_);
  }

  // Sixteen floats in [1, 2): low then high word of each generator's output.
  void NextBatch(float out[kSamplesPerBatch]) {
    for (size_t i = 0; i < kNumGenerators; ++i) {
      uint64_t t = s0_[i];
      const uint64_t u = s1_[i];
      const uint64_t value = t + u;
      s0_[i] = u;
      t ^= t << 23;
      s1_[i] = t ^ u ^ (t >> 18) ^ (u >> 5);
      const uint32_t words[2] = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
      for (size_t w = 0; w < 2; ++w) {
        const uint32_t bits = (words[w] >> 9) | 0x3F800000u;
        memcpy(&out[2 * i + w], &bits, sizeof(bits));
      }
    }
  }

 private:
  uint64_t s0_[kNumGenerators];
  uint64_t s1_[kNumGenerators];
};

}  // namespace

void FillRandomPlanesScalar(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            const NoiseTarget targets[3]) {
  NoiseGenerators generators((uint64_t{a} << 32) | b, (uint64_t{c} << 32) | d);
  float batch[kSamplesPerBatch];
  for (size_t p = 0; p < 3; ++p) {
    const Rect& rect = targets[p].rect;
    if (targets[p].plane == nullptr || rect.empty()) continue;
    for (size_t y = 0; y < rect.ysize; ++y) {
      float* row = targets[p].plane->Row<float>(rect.y0 + y) + rect.x0;
      size_t x = 0;
      for (; x + kSamplesPerBatch < rect.xsize; x += kSamplesPerBatch) {
        generators.NextBatch(row + x);
      }
      // The last batch of a row may have more values than the row has
      // samples; the rest are dropped rather than written past the row.
      generators.NextBatch(batch);
      memcpy(row + x, batch, (rect.xsize - x) * sizeof(float));
    }
  }
}

Status GenerateGroupNoise(DecoderPassState* state, const FrameGrid& grid,
                          const FrameHeader& header, size_t num_extra_channels, size_t group,
                          size_t slot) {
  if (state->render_pipeline == nullptr) return VOG_FAILURE("noise without a pipeline");
  const size_t first = 3 + num_extra_channels;
  if (state->render_pipeline->num_channels() < first + 3) {
    return VOG_FAILURE("pipeline without noise channels");
  }
  if (grid.xsize_groups == 0 || group >= grid.num_groups) {
    return VOG_FAILURE("noise for group %zu of %llu", group,
                       static_cast<unsigned long long>(grid.num_groups));
  }
  PipelineGroupInput input = state->render_pipeline->GetInputBuffers(group, slot);
  const uint64_t dim = grid.group_dim;
  const uint64_t gx = group % grid.xsize_groups;
  const uint64_t gy = group / grid.xsize_groups;
  const uint64_t upsampling = header.upsampling == 0 ? 1 : header.upsampling;
  GroupInputBuffer buffers[3];
  for (size_t i = 0; i < 3; ++i) buffers[i] = input.Buffer(first + i);
  for (uint64_t iy = 0; iy < upsampling; ++iy) {
    for (uint64_t ix = 0; ix < upsampling; ++ix) {
      NoiseTarget targets[3];
      for (size_t i = 0; i < 3; ++i) {
        const Rect& r = buffers[i].rect;
        const uint64_t ox = dim * ix;
        const uint64_t oy = dim * iy;
        targets[i].plane = buffers[i].plane;
        targets[i].rect = {r.x0 + ox, r.y0 + oy, r.xsize > ox ? std::min(dim, r.xsize - ox) : 0,
                           r.ysize > oy ? std::min(dim, r.ysize - oy) : 0};
      }
      FillRandomPlanes(static_cast<uint32_t>(state->visible_frame_index),
                       static_cast<uint32_t>(state->non_visible_frame_index),
                       static_cast<uint32_t>(dim * (gx * upsampling + ix)),
                       static_cast<uint32_t>(dim * (gy * upsampling + iy)), targets);
    }
  }
  return STATUS_OK;
}

}  // namespace vog
#endif  // HWY_ONCE
