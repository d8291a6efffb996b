// SPDX-License-Identifier: BSD-3-Clause
// Helpers for modular-image tests: random channels and exact comparison.
#ifndef TESTING_MODULAR_TEST_IMAGE_H_
#define TESTING_MODULAR_TEST_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <utility>
#include <vector>

#include "core/allocator.h"
#include "decode/modular_image.h"

namespace vog {
namespace testing {

// The default heap manager.
inline const VogMemoryManager* Heap() {
  static const VogMemoryManager manager = [] {
    VogMemoryManager m{};
    InitMemoryManager(&m, nullptr).IgnoreError();
    return m;
  }();
  return &manager;
}

// An image of channels of the given (w, h) with shifts 0, error clear.
inline ModularImage MakeModularImage(const std::vector<std::pair<size_t, size_t>>& sizes,
                                     int32_t bitdepth = 8) {
  ModularImage image = ModularImage::ConstructEmpty(Heap());
  image.bitdepth = bitdepth;
  for (const auto& size : sizes) {
    auto channel = CreateModularChannel(Heap(), size.first, size.second, 0, 0);
    if (!channel.ok()) return image;
    image.channels.push_back(std::move(channel).value());
  }
  return image;
}

// Fills every sample of the channel with values in [lo, hi].
inline void FillRandom(ModularChannel* channel, int32_t lo, int32_t hi, std::mt19937* rng) {
  std::uniform_int_distribution<int32_t> dist(lo, hi);
  for (size_t y = 0; y < channel->h; ++y) {
    for (size_t x = 0; x < channel->w; ++x) channel->Row(y)[x] = dist(*rng);
  }
}

// A copy of the image with its samples (the image's planes must match their
// channel sizes).
inline ModularImage CloneImage(const ModularImage& image) {
  return std::move(image.Clone().value());
}

// True when both images have the same channel geometry and samples.
inline bool SameSamples(const ModularImage& a, const ModularImage& b) {
  if (a.channels.size() != b.channels.size()) return false;
  for (size_t c = 0; c < a.channels.size(); ++c) {
    const ModularChannel& ca = a.channels[c];
    const ModularChannel& cb = b.channels[c];
    if (!ca.SameGeometry(cb)) return false;
    for (size_t y = 0; y < ca.h; ++y) {
      for (size_t x = 0; x < ca.w; ++x) {
        if (ca.Row(y)[x] != cb.Row(y)[x]) return false;
      }
    }
  }
  return true;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_MODULAR_TEST_IMAGE_H_
