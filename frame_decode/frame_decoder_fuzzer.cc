// SPDX-License-Identifier: BSD-3-Clause
// Decodes one frame from the input with DecodeFrameFromBuffer. Oracles:
// failures come back as statuses, every allocation is given back (also when
// memory fails on a schedule), and a threaded decode gives the same status
// and pixels as the inline one.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <hwy/targets.h>

#include <vector>

#include <vog/thread_parallel_runner.h>

#include "frame_decode/frame_decoder.h"
#include "testing/counting_memory_manager.h"
#include "testing/feature_test_streams.h"
#include "testing/fuzz_seeds.h"
#include "testing/libfuzzer_flags.h"
#include "testing/vardct_test_frame.h"
#include "testing/modular_test_frame.h"
#include "testing/test_codestream.h"

namespace {

constexpr size_t kPrefixBytes = 4;
// Larger frames are passed over: the work per input stays small. Under
// libFuzzer the bound is tighter, so that a run tries many inputs (a frame
// of 2^12 pixels decodes in ~10 ms with the sanitizers and coverage); the
// replay test keeps its larger seeds.
constexpr uint32_t kMaxPixels = 1 << 15;
constexpr uint32_t kMaxFuzzPixels = 1 << 12;

// Byte 0: image width − 1 (1..256); byte 1: height − 1 (at most kMaxPixels
// pixels in all); byte 2: bit 0 grey,
// bit 1 an alpha channel, bit 2 16-bit samples, bit 3 compare with a
// threaded decode, bit 4 the full-frame pipeline; byte 3: SIMD target (low
// 3 bits) and, when the top bits are all set, the allocation from which
// memory fails.
struct Setup {
  uint32_t width, height;
  bool grey, alpha, deep, threaded, full_frame;
  uint8_t target;
  int64_t fail_from;
};

Setup ReadSetup(const uint8_t* data) {
  Setup s;
  s.width = 1u + data[0];
  s.height = 1u + data[1];
  s.grey = (data[2] & 1) != 0;
  s.alpha = (data[2] & 2) != 0;
  s.deep = (data[2] & 4) != 0;
  s.threaded = (data[2] & 8) != 0;
  s.full_frame = (data[2] & 16) != 0;
  s.target = data[3] & 7;
  s.fail_from = (data[3] & 0xF8) == 0xF8 ? int64_t{data[3] & 7} * 3 : -1;
  return s;
}

vog::CodestreamMetadata MakeMetadata(const Setup& s) {
  vog::CodestreamMetadata m;
  if (!m.size.Set(s.width, s.height).ok()) abort();
  vog::ImageMetadata& image = m.image_metadata;
  image.xyb_encoded = false;
  image.bit_depth.bits_per_sample = s.deep ? 16 : 8;
  if (s.grey) image.colour_encoding = vog::SrgbColourEncodings(true);
  if (s.alpha) {
    image.num_extra_channels = 1;
    image.extra_channel_info.resize(1);
    image.extra_channel_info[0].type = vog::ExtraChannelType::kAlpha;
    image.extra_channel_info[0].bit_depth.bits_per_sample = image.bit_depth.bits_per_sample;
  }
  return m;
}

// Refuses blocks above 64 MiB (a hostile frame size fails cleanly instead
// of exhausting the machine), and everything from `fail_from` on.
struct BoundedManager {
  vog::testing::CountingMemoryManager counting;
  VogMemoryManager record;
  static void* Alloc(void* opaque, size_t size) {
    auto* self = static_cast<BoundedManager*>(opaque);
    if (size > (size_t{64} << 20)) return nullptr;
    const VogMemoryManager* inner = self->counting.manager();
    return inner->alloc(inner->opaque, size);
  }
  static void Free(void* opaque, void* address) {
    auto* self = static_cast<BoundedManager*>(opaque);
    const VogMemoryManager* inner = self->counting.manager();
    inner->free(inner->opaque, address);
  }
  BoundedManager() {
    record.opaque = this;
    record.alloc = &Alloc;
    record.free = &Free;
  }
};

struct Result {
  vog::Status status = vog::STATUS_OK;
  std::vector<std::vector<float>> planes;
};

Result Decode(const Setup& s, const vog::CodestreamMetadata& metadata, const uint8_t* data,
              size_t size, const vog::ParallelRunnerHandle* runner, int64_t fail_from) {
  BoundedManager manager;
  if (fail_from >= 0) manager.counting.FailFromAllocation(fail_from);
  Result result;
  {
    vog::DecoderPassState state;
    if (!vog::ConstructDecoderPassState(&state, &manager.record).ok()) {
      result.status = vog::STATUS_ERROR;
    } else {
      state.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
      state.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
      vog::ImagePack output(&manager.record, &metadata.image_metadata);
      result.status = vog::DecodeFrameFromBuffer(&state, runner, data, size, nullptr, &output,
                                                 &metadata, s.full_frame);
      if (result.status.ok()) {
        for (size_t c = 0; c < 3 + output.extra_channels().size(); ++c) {
          const vog::ImagePlane& plane =
              c < 3 ? output.colour().Plane(c) : output.extra_channels()[c - 3];
          std::vector<float> samples;
          for (size_t y = 0; y < plane.ysize(); ++y) {
            const float* row = plane.Row<float>(y);
            samples.insert(samples.end(), row, row + plane.xsize());
          }
          result.planes.push_back(std::move(samples));
        }
      }
    }
  }
  // Every block the decode took is back, whatever happened.
  if (manager.counting.num_live() != 0 || manager.counting.num_foreign_frees() != 0) abort();
  // A success is a success in full; anything else is a plain failure code.
  if (!result.status.ok() && result.status.code() != 1 && !result.status.IsInputExhausted()) {
    abort();
  }
  return result;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

// One pool for the whole process: starting three threads for every input
// cost more than decoding a small frame.
void* SharedPool() {
  static void* const pool = VogThreadParallelRunnerCreate(nullptr, 3);
  if (pool == nullptr) abort();
  return pool;
}

}  // namespace

// Under libFuzzer: inputs no longer than the largest seed within
// kMaxFuzzPixels (frames are about a byte per pixel at most), the tighter
// pixel bound, and the plain power schedule (the entropic one's frequency
// table updates, one per coverage feature, took a fifth of a run).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vog::testing::AddLibFuzzerDefaults(argc, argv, {"-max_len=8192", "-entropic=0"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefixBytes) return 0;
  const Setup setup = ReadSetup(data);
  const uint32_t max_pixels = vog::testing::UnderLibFuzzer() ? kMaxFuzzPixels : kMaxPixels;
  if (setup.width * setup.height > max_pixels) return 0;
  const std::vector<int64_t>& targets = hwy::SupportedAndGeneratedTargets();
  hwy::SetSupportedTargetsForTest(targets[setup.target % targets.size()]);
  const vog::CodestreamMetadata metadata = MakeMetadata(setup);
  // The frame exactly as large as its bytes, so over-reads reach the end.
  std::vector<uint8_t> frame(data + kPrefixBytes, data + size);
  const Result inline_result =
      Decode(setup, metadata, frame.data(), frame.size(), nullptr, setup.fail_from);
  if (setup.threaded && setup.fail_from < 0) {
    vog::ParallelRunnerHandle runner;
    runner.runner = VogThreadParallelRunner;
    runner.runner_opaque = SharedPool();
    const Result threaded = Decode(setup, metadata, frame.data(), frame.size(), &runner, -1);
    if (threaded.status.ok() != inline_result.status.ok()) abort();
    if (threaded.planes.size() != inline_result.planes.size()) abort();
    for (size_t c = 0; c < threaded.planes.size(); ++c) {
      if (!SameBits(threaded.planes[c], inline_result.planes[c])) abort();
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  struct Shape {
    uint8_t w, h, flags;
    bool rct, palette;
  };
  const Shape shapes[] = {
      {0, 0, 0, false, false},        // 1 × 1
      {36, 20, 2 | 8, false, false},  // 37 × 21 with alpha, threaded
      {199, 149, 8, true, false},     // 200 × 150: 2 × 2 groups, RCT per group
      {39, 39, 1, false, true},       // grey with a palette
      {255, 127, 4 | 8 | 16, false, false},
      // Within the fuzzing bound: two groups across with RCT, threaded, eight
      // rows only (inputs grown from this seed make most of a run's corpus,
      // and each is decoded twice); 16-bit samples through the full-frame
      // pipeline.
      {135, 7, 8, true, false},
      {29, 9, 4 | 16, false, false},
  };
  for (const Shape& shape : shapes) {
    const uint8_t prefix[kPrefixBytes] = {shape.w, shape.h, shape.flags, 0};
    const Setup setup = ReadSetup(prefix);
    const vog::CodestreamMetadata metadata = MakeMetadata(setup);
    vog::FrameHeader header(&metadata);
    header.encoding = vog::FrameEncoding::kModular;
    header.group_size_shift = 0;
    header.restoration_filter.gab = false;
    header.restoration_filter.epf_iters = 0;
    header.extra_channel_upsampling.assign(metadata.image_metadata.num_extra_channels, 1);
    header.extra_channel_blending_info.resize(metadata.image_metadata.num_extra_channels);
    vog::testing::TestFrameOptions options;
    options.rct = shape.rct;
    options.palette = shape.palette;
    vog::testing::TestFrame frame;
    if (!vog::testing::MakeModularTestFrame(header, options, &frame)) abort();
    std::vector<uint8_t> seed(prefix, prefix + kPrefixBytes);
    seed.insert(seed.end(), frame.bytes.begin(), frame.bytes.end());
    seeds.push_back(std::move(seed));
  }
  // Frames with features: splines and noise over 2 × 2 groups, threaded;
  // patches, whose reference slot this one-frame decode never has.
  {
    vog::testing::TestSpline spline;
    spline.start_x = 40;
    spline.start_y = 100;
    spline.double_deltas = {{90, 10}, {-20, 30}};
    spline.colour[1][0] = 40;
    spline.sigma[0] = 50;
    vog::testing::BitBuilder splines_and_noise;
    vog::testing::SplineStream({spline}, 0).WriteTo(&splines_and_noise);
    for (uint32_t v : {100u, 200u, 300u, 400u, 500u, 600u, 700u, 800u}) {
      splines_and_noise.Bits(10, v);
    }
    vog::testing::DictPatch patch;
    patch.xsize = 8;
    patch.ysize = 4;
    patch.positions = {{3, 5}, {20, 9}};
    patch.blendings = {{{vog::PATCH_BLEND_ADD, 0, false}}};
    vog::testing::BitBuilder patches;
    vog::testing::DictionaryStream({patch}, 0).WriteTo(&patches);
    struct Featured {
      uint8_t w, h, flags;
      uint64_t frame_flags;
      const vog::testing::BitBuilder* bits;
    };
    const Featured featured[] = {
        {199, 149, 8, vog::kFrameFlagSplines | vog::kFrameFlagNoise, &splines_and_noise},
        {40, 30, 0, vog::kFrameFlagPatches, &patches},
    };
    for (const Featured& f : featured) {
      const uint8_t prefix[kPrefixBytes] = {f.w, f.h, f.flags, 0};
      const vog::CodestreamMetadata metadata = MakeMetadata(ReadSetup(prefix));
      vog::FrameHeader header = vog::testing::TestFrameHeader(&metadata);
      header.flags |= f.frame_flags;
      vog::testing::TestFrameOptions options;
      options.features = *f.bits;
      vog::testing::TestFrame frame;
      if (!vog::testing::MakeModularTestFrame(header, options, &frame)) abort();
      std::vector<uint8_t> seed(prefix, prefix + kPrefixBytes);
      seed.insert(seed.end(), frame.bytes.begin(), frame.bytes.end());
      seeds.push_back(std::move(seed));
    }
  }
  // VarDCT frames: one section; two passes over two groups, threaded.
  // The last within the fuzzing bound: two passes, threaded.
  const Shape vardct_shapes[] = {
      {23, 15, 0, false, false}, {255, 23, 8, false, false}, {31, 15, 8, false, false}};
  for (const Shape& shape : vardct_shapes) {
    const uint8_t prefix[kPrefixBytes] = {shape.w, shape.h, shape.flags, 0};
    const vog::CodestreamMetadata metadata = MakeMetadata(ReadSetup(prefix));
    vog::FrameHeader header(&metadata);
    header.encoding = vog::FrameEncoding::kVarDct;
    header.colour_transform = vog::ColourTransform::kNone;
    header.flags = vog::kFrameFlagSkipAdaptiveLfSmoothing;
    header.restoration_filter.gab = false;
    header.restoration_filter.epf_iters = 0;
    header.passes.num_passes = shape.flags != 0 ? 2 : 1;
    vog::testing::VarDctTestOptions options;
    options.max_type = vog::DCT16X16;
    vog::testing::VarDctTestFrame frame;
    if (!vog::testing::MakeVarDctTestFrame(header, options, &frame)) abort();
    std::vector<uint8_t> seed(prefix, prefix + kPrefixBytes);
    seed.insert(seed.end(), frame.bytes.begin(), frame.bytes.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}
