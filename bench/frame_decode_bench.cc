// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the frame decoder on synthetic lossless modular frames
// (1024 × 1024 RGB and RGBA, 256-pixel groups, random trees), decoded into an
// image pack and into an interleaved RGBA8 buffer, on 1 and 8 threads.
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/frame_decode_loop.h"
#include "testing/modular_test_frame.h"

namespace vog {
namespace {

// Times the decoding of two lossless test frames, one without and one with alpha, which are built
// once and kept for the whole run. DecodeFrame picks a frame and hands its bytes to the shared
// loop with a callback that the loop runs on each new pass state. The callback either points the
// main output at a byte buffer or leaves it unset, so that the pixels go to the image pack.
constexpr uint32_t kSize = 1024;

struct Input {
  explicit Input(bool alpha) {
    (void)metadata.size.Set(kSize, kSize);
    metadata.image_metadata.xyb_encoded = false;
    if (alpha) {
      metadata.image_metadata.num_extra_channels = 1;
      metadata.image_metadata.extra_channel_info.resize(1);
      metadata.image_metadata.extra_channel_info[0].type = ExtraChannelType::kAlpha;
      metadata.image_metadata.extra_channel_info[0].bit_depth.bits_per_sample = 8;
    }
    FrameHeader header(&metadata);
    header.encoding = FrameEncoding::kModular;
    // With 256-pixel groups the frame splits into 4 x 4 = 16 groups, two for each of 8 threads.
    header.group_size_shift = 1;
    header.restoration_filter.gab = false;
    header.restoration_filter.epf_iters = 0;
    // Both lists hold one entry per extra channel, so their lengths have to match
    // num_extra_channels.
    header.extra_channel_upsampling.assign(alpha ? 1 : 0, 1);
    header.extra_channel_blending_info.resize(alpha ? 1 : 0);
    testing::TestFrameOptions options;
    options.rct = true;
    ok = testing::MakeModularTestFrame(header, options, &frame);
  }
  CodestreamMetadata metadata;
  testing::TestFrame frame;
  bool ok = false;
};

void DecodeFrame(benchmark::State& state, bool alpha, bool to_buffer) {
  // Google Benchmark may call this function several times per benchmark; static storage makes both
  // frames on the first call only.
  static Input inputs[2] = {Input(false), Input(true)};
  Input& input = inputs[alpha ? 1 : 0];
  if (!input.ok) {
    state.SkipWithError("could not write the test frame");
    return;
  }
  std::vector<uint8_t> pixels(size_t{kSize} * kSize * 4);
  bench::DecodeFrameEachIteration(
      state, static_cast<size_t>(state.range(0)), input.frame.bytes.data(),
      input.frame.bytes.size(), &input.metadata, uint64_t{kSize} * kSize,
      [&](DecoderPassState* pass) {
        if (!to_buffer) return;
        pass->width = kSize;
        pass->height = kSize;
        pass->main_output.buffer = pixels.data();
        pass->main_output.buffer_size = pixels.size();
        pass->main_output.stride = size_t{kSize} * 4;
        pass->main_output.format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
        pass->main_output.bits_per_sample = 8;
      });
}

void BM_DecodeRgbToImagePack(benchmark::State& state) { DecodeFrame(state, false, false); }
void BM_DecodeRgbaToBuffer(benchmark::State& state) { DecodeFrame(state, true, true); }
// Real time is used because the calling thread's CPU time leaves out the work done on the pool's
// threads.
BENCHMARK(BM_DecodeRgbToImagePack)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRgbaToBuffer)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog

BENCHMARK_MAIN();
