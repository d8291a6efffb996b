// SPDX-License-Identifier: BSD-3-Clause
// Decodes a whole modular stream (header, transforms, tree, code, channels)
// from the input. Oracles: failures come back as statuses, and a stream that
// decodes through the shortcuts decodes to the same samples and status
// through the general path.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <hwy/targets.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "decode/modular_decode.h"
#include "testing/counting_memory_manager.h"
#include "testing/fuzz_seeds.h"
#include "testing/modular_test_image.h"
#include "testing/modular_test_stream.h"
#include "testing/random_ma_tree.h"

namespace {

constexpr size_t kPrefixBytes = 4;

// Byte 0: channel count (1..4) and flags (undo, truncation, unequal widths,
// comparison with the general path, tall channels); bytes 1, 2: width and
// height (1..32, the height five times that for tall channels, so that a
// channel can pass the 4096 samples from which single gradient leaves of
// prefix codes read through a table); byte 3: SIMD target, and the
// allocation after which memory fails.
struct Setup {
  size_t channels;
  bool undo, allow_truncated, equal_sizes, compare;
  size_t w, h;
  uint8_t target;
  int64_t fail_from;
};

Setup ReadSetup(const uint8_t* data) {
  Setup s;
  s.channels = 1 + (data[0] & 3);
  s.undo = (data[0] & 4) != 0;
  s.allow_truncated = (data[0] & 8) != 0;
  s.equal_sizes = (data[0] & 16) == 0;
  s.compare = (data[0] & 32) != 0;
  s.w = 1 + data[1] % 32;
  s.h = (1 + data[2] % 32) * ((data[0] & 64) != 0 ? 5 : 1);
  s.target = data[3] & 7;
  s.fail_from = (data[3] & 0xF8) == 0xF8 ? int64_t{data[3] & 7} : -1;
  return s;
}

vog::ModularImage MakeImage(const Setup& s, const VogMemoryManager* manager) {
  vog::ModularImage image = vog::ModularImage::ConstructEmpty(manager);
  for (size_t c = 0; c < s.channels; ++c) {
    const size_t w = s.equal_sizes ? s.w : 1 + (s.w + 7 * c) % 32;
    auto channel = vog::CreateModularChannel(manager, w, s.h, 0, 0);
    if (!channel.ok()) abort();
    image.channels.push_back(std::move(channel).value());
  }
  return image;
}

vog::Status Run(const Setup& s, const uint8_t* data, size_t size, bool general,
                vog::ModularImage* image) {
  vog::BitReader reader(data, size);
  vog::ChannelDecodeOptions options;
  options.force_general_path = general;
  vog::ModularGroupHeader header;
  const vog::Status status =
      vog::DecodeModularImage(&reader, image, &header, 1, vog::ModularChannelLimits(), s.undo,
                              vog::ModularGlobalCode(), s.allow_truncated, options);
  reader.Close().IgnoreError();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefixBytes) return 0;
  const Setup setup = ReadSetup(data);
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  hwy::SetSupportedTargetsForTest(targets[setup.target % targets.size()]);
  vog::testing::CountingMemoryManager memory;
  memory.FailFromAllocation(setup.fail_from);
  vog::ModularImage fast = MakeImage(setup, vog::testing::Heap());
  // The counting manager fills every block, which is slow for LZ77 windows:
  // only the memory-failure variant uses it.
  if (setup.fail_from >= 0) fast.memory_manager = memory.manager();
  const vog::Status a = Run(setup, data + kPrefixBytes, size - kPrefixBytes, false, &fast);
  if (a.code() != vog::STATUS_OK && a.code() != vog::STATUS_ERROR &&
      a.code() != vog::STATUS_INPUT_EXHAUSTED) {
    abort();
  }
  // The general path must agree wherever the shortcuts got past the header
  // (checked for inputs that ask for it: each decode may allocate a window).
  if (setup.compare && setup.fail_from < 0 && (a.ok() || a.IsInputExhausted())) {
    vog::ModularImage general = MakeImage(setup, vog::testing::Heap());
    const vog::Status b = Run(setup, data + kPrefixBytes, size - kPrefixBytes, true, &general);
    if (a != b) abort();
    if (a.ok() && !vog::testing::SameSamples(fast, general)) abort();
  }
  hwy::SetSupportedTargetsForTest(0);
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  std::mt19937 rng(31);
  for (int i = 0; i < 6; ++i) {
    const uint8_t prefix[kPrefixBytes] = {static_cast<uint8_t>(2 | (i % 2 ? 4 | 32 : 0) | (i % 3 ? 8 : 0)),
                                          static_cast<uint8_t>(9 + 3 * i), static_cast<uint8_t>(5 + i),
                                          // Seed 3 runs out of memory at its fourth allocation.
                                          static_cast<uint8_t>(i == 3 ? 0xF8 | 3 : i)};
    const Setup setup = ReadSetup(prefix);
    const vog::ModularImage shape = MakeImage(setup, vog::testing::Heap());
    vog::testing::RandomTreeOptions tree_options;
    tree_options.max_splits = 3 + i;
    if (i % 4 == 1) tree_options.properties = {9};
    if (i % 4 == 2) tree_options.properties = {15};
    vog::ModularGroupHeader header;
    if (i % 3 == 0) header.transforms = {vog::ModularTransform::Construct(vog::ModularTransformKind::kRct)};
    if (i % 5 == 1) header.transforms = {vog::ModularTransform::Construct(vog::ModularTransformKind::kSqueeze)};
    vog::testing::TestStreamOptions options;
    options.seed = static_cast<uint32_t>(i);
    // Two seeds with LZ77 (runs of the previous value, and matches): each of
    // their inputs allocates a 4 MiB window, which sanitizer builds fill.
    options.lz77_method = i == 1 ? 1 : i == 4 ? 2 : 0;
    if (i == 5) tree_options.properties = {0, 2, 9, 15, 16};
    options.repeat_percent = 50;
    options.force_prefix = i % 2 == 0;
    vog::testing::TestStream stream;
    if (!vog::testing::MakeModularStream(shape, header, vog::testing::RandomMaTree(tree_options, &rng),
                                         options, &stream)) {
      continue;
    }
    std::vector<uint8_t> seed(prefix, prefix + kPrefixBytes);
    seed.insert(seed.end(), stream.bytes.begin(), stream.bytes.end());
    seeds.push_back(seed);
  }
  // Trees over the differences and the weighted predictor's error with
  // gradient and weighted leaves and the default predictor parameters (the
  // shape photos get), compared with the general path: one with few leaves,
  // one whose leaf masks take two words.
  for (int i = 0; i < 2; ++i) {
    const uint8_t prefix[kPrefixBytes] = {static_cast<uint8_t>(2 | 32 | (i ? 4 : 0)), 31, 20,
                                          static_cast<uint8_t>(i)};
    const Setup setup = ReadSetup(prefix);
    const vog::ModularImage shape = MakeImage(setup, vog::testing::Heap());
    vog::testing::RandomTreeOptions tree_options;
    tree_options.max_splits = i == 0 ? 12 : 90;
    tree_options.properties = {9, 10, 11, 12, 15};
    tree_options.predictors = {5, 6};
    tree_options.split_lo = -20;
    tree_options.split_hi = 20;
    vog::testing::TestStreamOptions options;
    options.seed = static_cast<uint32_t>(10 + i);
    options.force_prefix = i == 1;
    vog::testing::TestStream stream;
    if (!vog::testing::MakeModularStream(shape, vog::ModularGroupHeader(),
                                         vog::testing::RandomMaTree(tree_options, &rng), options,
                                         &stream)) {
      continue;
    }
    std::vector<uint8_t> seed(prefix, prefix + kPrefixBytes);
    seed.insert(seed.end(), stream.bytes.begin(), stream.bytes.end());
    seeds.push_back(seed);
  }
  // Single gradient leaves over prefix codes in one and two tall channels
  // (5120 samples each), compared with the general path.
  for (int i = 0; i < 2; ++i) {
    const uint8_t prefix[kPrefixBytes] = {static_cast<uint8_t>((i ? 1 : 0) | 32 | 64), 31, 31,
                                          static_cast<uint8_t>(i)};
    const Setup setup = ReadSetup(prefix);
    const vog::ModularImage shape = MakeImage(setup, vog::testing::Heap());
    vog::testing::TestStreamOptions options;
    options.seed = static_cast<uint32_t>(20 + i);
    options.force_prefix = true;
    options.max_residual = i == 0 ? 40 : 5000;
    vog::testing::TestStream stream;
    if (!vog::testing::MakeModularStream(shape, vog::ModularGroupHeader(),
                                         {vog::testing::LeafNode(0, 5)}, options, &stream)) {
      continue;
    }
    std::vector<uint8_t> seed(prefix, prefix + kPrefixBytes);
    seed.insert(seed.end(), stream.bytes.begin(), stream.bytes.end());
    seeds.push_back(seed);
  }
  return seeds;
}
