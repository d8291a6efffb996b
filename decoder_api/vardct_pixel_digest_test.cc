// SPDX-License-Identifier: BSD-3-Clause
// Pins the decoded samples of VarDCT files through the public decoder:
// recompressed cjpeg files of every sampling (4:4:4 with and without the
// integer chroma share, 4:4:4 with adaptive DC smoothing, 4:2:0
// progressive, 4:2:2, grey), synthetic frames of several groups with
// every transform type and two passes, and a lossy file of our encoder in
// XYB with every restoration filter. Each decode folds into a 64-bit
// digest recorded when the test was written, in 8-bit, 16-bit and float
// output, and in 8-bit output also on four threads and, for three files,
// fed in small spans; x86, Arm and the portable target each have digests of
// their own. Faster decoding must not move a sample: a change here shows a
// changed output. The failure message prints the new digests.
#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include <string>
#include <vector>

#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_tools.h"
#include "testing/lossy_filtered_file.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::Bytes;

// 64-bit FNV-1a of the bytes, the length first.
uint64_t Fnv64(const Bytes& bytes) {
  uint64_t state = 0xcbf29ce484222325ull;
  auto add = [&state](uint8_t b) {
    state ^= b;
    state *= 0x100000001b3ull;
  };
  for (int i = 0; i < 8; ++i) add(static_cast<uint8_t>(uint64_t{bytes.size()} >> (8 * i)));
  for (uint8_t b : bytes) add(b);
  return state;
}

// A recompressed cjpeg file of a drawn picture.
Bytes RecompressedFile(uint32_t width, uint32_t height, bool grey, const char* cjpeg_args,
                       const testing::RecompressOptions& options) {
  const Bytes jpeg = testing::RunCjpeg(cjpeg_args, testing::MakeTestPnm(width, height, grey, 3));
  if (jpeg.empty()) return Bytes();
  testing::RecompressedJpeg recompressed;
  if (!testing::RecompressJpegForTest(jpeg, options, &recompressed)) return Bytes();
  return recompressed.container;
}

// A synthetic VarDCT frame of every transform type up to `max_type`.
Bytes SyntheticFile(uint32_t width, uint32_t height, uint32_t passes, uint8_t max_type) {
  testing::TestImageShape shape;
  shape.xsize = width;
  shape.ysize = height;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  FrameHeader header = testing::TestFrameHeader(&metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.group_size_shift = 1;  // VarDCT groups are 256 pixels (the field is not coded)
  header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
  header.passes.num_passes = passes;
  if (passes == 2) {
    header.passes.shift[0] = 2;
    header.passes.shift[1] = 0;
  }
  testing::VarDctTestOptions options;
  options.seed = width;
  options.max_type = max_type;
  testing::VarDctTestFrame vardct;
  if (!testing::MakeVarDctTestFrame(header, options, &vardct)) return Bytes();
  testing::TestFrame frame;
  frame.bytes = vardct.bytes;
  return testing::TestCodestream(&metadata, {&frame});
}

struct Case {
  const char* name;
  Bytes file;
  uint32_t channels;
  // Digests of 8-bit, 16-bit and float samples, on the x86 targets with
  // fused multiply-add, on the Arm targets and on the portable target.
  uint64_t x86[3];
  uint64_t arm[3];
  uint64_t portable[3];
  // On the SVE targets where they differ from NEON's (zeros: the same): the
  // edge-preserving filter is not built for SVE and runs there on other
  // code.
  uint64_t sve[3] = {};
};

std::vector<Case> MakeCases();

// Made once for both tests.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = MakeCases();
  return cases;
}

std::vector<Case> MakeCases() {
  testing::RecompressOptions plain;
  testing::RecompressOptions cfl;
  cfl.chroma_from_luma = true;
  testing::RecompressOptions smoothed;
  smoothed.skip_adaptive_dc_smoothing = false;
  // Groups are 256 pixels: the files of 300 × 270 pixels hold 2 × 2 groups,
  // whose last ones (and, subsampled, their last chroma blocks) reach past
  // the frame.
  return {
      {"4:4:4",
       RecompressedFile(300, 270, false, "-quality 90 -sample 1x1", plain),
       3,
       {0xd1dd38e2568cdeebull, 0xed692709918d6f64ull, 0x591a0283f3a30f41ull},
       {0xadf8dd52789c3177ull, 0xb2d8bdec016a6e3full, 0xfeb61a524123efbeull},
       {0x56be2d6b6bcf29b8ull, 0xcfa3ecae2be2e8d0ull, 0x3d8251e88e0a322full}},
      // The same pixels: the integer chroma share comes back exactly.
      {"4:4:4 with the chroma share",
       RecompressedFile(300, 270, false, "-quality 90 -sample 1x1", cfl),
       3,
       {0xd1dd38e2568cdeebull, 0xed692709918d6f64ull, 0x591a0283f3a30f41ull},
       {0xadf8dd52789c3177ull, 0xb2d8bdec016a6e3full, 0xfeb61a524123efbeull},
       {0x56be2d6b6bcf29b8ull, 0xcfa3ecae2be2e8d0ull, 0x3d8251e88e0a322full}},
      {"4:4:4 smoothed",
       RecompressedFile(140, 100, false, "-quality 80 -sample 1x1", smoothed),
       3,
       {0x319c2d5406190f11ull, 0x76c2989ba4a89fb3ull, 0x85c58d7fea1c79e6ull},
       {0xabf27d7e78569754ull, 0x0e6749f5d911bf53ull, 0xae0b0e6d82baed58ull},
       {0x6ea0759c935800a9ull, 0xe0b15b0b67d294afull, 0x73570e56326f6c15ull}},
      {"4:2:0 progressive",
       RecompressedFile(301, 267, false, "-quality 85 -sample 2x2 -progressive", plain),
       3,
       {0x87967b1e914e0911ull, 0x3c2572d766ec41eeull, 0x27e7b42f03cd2d66ull},
       {0x3c7ca52702132133ull, 0xd208fd0ba3588ae9ull, 0x6d8dbfe8eb2dccd4ull},
       {0xc08e3a86161ccfe7ull, 0xa33dea46d25bb8ceull, 0xbb1841de12560382ull}},
      {"4:2:2",
       RecompressedFile(283, 140, false, "-quality 75 -sample 2x1", plain),
       3,
       {0xf280ecb0ddffe1aaull, 0x90c1b8f4294ebeeeull, 0x3eadf177e220290aull},
       {0x9df79a4ae1f318e3ull, 0x12d6fcf778ceca20ull, 0xce9f47cb198d7f54ull},
       {0xc7c5d5201a5c066eull, 0x7a53c59ab5ae4609ull, 0xf43ebdb5064c6ec6ull}},
      {"grey",
       RecompressedFile(200, 150, true, "-quality 90 -grayscale", plain),
       1,
       {0x3689c22c85839b2eull, 0xa372c06b460e7577ull, 0x36365bb54bb6aff0ull},
       {0x3689c22c85839b2eull, 0xa372c06b460e7577ull, 0x36365bb54bb6aff0ull},
       {0x3689c22c85839b2eull, 0xa372c06b460e7577ull, 0x36365bb54bb6aff0ull}},
      {"every type, 3 x 2 groups",
       SyntheticFile(520, 264, 1, kNumTransformTypes - 1),
       3,
       {0xe9ff7051d7b42291ull, 0xe6aa6cdae912fb36ull, 0x933494a0098f0947ull},
       {0x9c8c67a28e86fa8full, 0x89b771412c239083ull, 0x847beaeacdf30e33ull},
       {0xe5efff689ce70b74ull, 0xe296e2bda5e46d94ull, 0x2d6bb3df218ab9e1ull}},
      {"two passes, 2 x 2 groups",
       SyntheticFile(300, 270, 2, DCT32X32),
       3,
       {0x71f00a8d1d9d180bull, 0x8272453b7836020aull, 0x5aa4c37b439d71adull},
       {0x439f8d9a7d390b34ull, 0x310623267d9f04e6ull, 0x36edfc2146ac6537ull},
       {0xcd26724a05657560ull, 0x8e55ff49843f38a0ull, 0x6edd466efd050118ull}},
      // XYB to sRGB through gaborish and three edge-preserving passes.
      {"XYB, every filter, 2 x 2 groups",
       testing::LossyFilteredFile(),
       3,
       {0x612659367abe26c3ull, 0x35a283e43becb5b0ull, 0x4500d75634a240e7ull},
       {0x776e3a1c7bf22fbaull, 0x8e6e0c8387042275ull, 0x459e411e8cf8bd3cull},
       {0x3df4b5bf88e5fe57ull, 0x68e44dc5fb4924d9ull, 0xb4d5bee412b310c9ull},
       {0xd916b903aca36c8bull, 0x6580d60883cbb8f4ull, 0x18b48510a9c76c1cull}},
  };
}

// The digests a target's samples must give, or none. Two things move the
// samples' last bits, within what each target promises: whether the
// transforms' and conversions' products are rounded once (fused
// multiply-add) or twice, and the reciprocal estimate of the dequantization.
// The x86 targets with fused multiply-add take RCPPS (12 bits; its bits
// differ between processor makers, and the digests are those of the
// processor they were recorded on), the Arm targets FRECPE (8 bits, defined
// bit for bit by the architecture, the same in NEON and SVE at every vector
// length, but for the stages not built for SVE); the portable target divides and rounds products twice, alike on
// both. SSSE3 and SSE4 round twice with RCPPS, and are left unpinned.
const uint64_t* PinnedDigests(const Case& test, int64_t target) {
  if (target & (HWY_AVX2 | HWY_AVX3)) return test.x86;
  if (target & (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)) {
    return test.sve[0] != 0 ? test.sve : test.arm;
  }
  if (target & HWY_NEON) return test.arm;
  if (target == HWY_SCALAR) return test.portable;
  return nullptr;
}
bool IsPinnedTarget(int64_t target) { return PinnedDigests(Case{}, target) != nullptr; }

TEST(VarDctPixelDigestTest, DecodedSamplesAreUnchanged) {
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  ASSERT_NE(runner, nullptr);
  const std::vector<Case>& cases = Cases();
  std::string rows;
  size_t targets = 0;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (!IsPinnedTarget(target)) continue;
    ++targets;
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      ASSERT_FALSE(test.file.empty()) << "cjpeg or the test writer failed";
      const VogDataType types[3] = {VOG_DATA_TYPE_UINT8, VOG_DATA_TYPE_UINT16,
                                    VOG_DATA_TYPE_FLOAT32};
      uint64_t got[3];
      for (size_t t = 0; t < 3; ++t) {
        testing::PixelDecodeOptions options;
        options.format = {test.channels, types[t], VOG_ENDIAN_LITTLE, 0};
        const testing::PixelDecodeResult inline_result = testing::DecodePixels(test.file, options);
        ASSERT_EQ(inline_result.events.back(), VOG_DECODER_OK);
        ASSERT_EQ(inline_result.frames.size(), 1u);
        got[t] = Fnv64(inline_result.frames[0].pixels);
        // Threads change where groups are decoded, not the conversion: one
        // type on the first target covers them.
        if (targets > 1 || t != 0) continue;
        options.runner = VogThreadParallelRunner;
        options.runner_opaque = runner;
        const testing::PixelDecodeResult threaded = testing::DecodePixels(test.file, options);
        ASSERT_EQ(threaded.frames.size(), 1u);
        EXPECT_EQ(Fnv64(threaded.frames[0].pixels), got[t]) << "four threads";
      }
      const uint64_t* digests = PinnedDigests(test, target);
      bool same = true;
      for (size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(got[t], digests[t]) << "type " << t;
        same = same && got[t] == digests[t];
      }
      if (!same) {
        char row[200];
        snprintf(row, sizeof(row),
                 "  %s %s: {0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull}\n",
                 hwy::TargetName(target), test.name, got[0], got[1], got[2]);
        rows += row;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  VogThreadParallelRunnerDestroy(runner);
  if (!rows.empty()) printf("new digests:\n%s", rows.c_str());
  if (targets == 0) GTEST_SKIP() << "no target of the pinned digests on this processor";
}

// The same samples when the file comes in spans of 2000 bytes on four
// threads: groups are then decoded as their sections arrive.
TEST(VarDctPixelDigestTest, SpansGiveTheSameSamples) {
  int64_t pinned = 0;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (pinned == 0 && IsPinnedTarget(target)) pinned = target;
  }
  if (pinned == 0) GTEST_SKIP() << "no target of the pinned digests on this processor";
  hwy::SetSupportedTargetsForTest(pinned);
  const std::vector<Case>& cases = Cases();
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  ASSERT_NE(runner, nullptr);
  for (size_t i : {size_t{0}, size_t{3}, size_t{7}, size_t{8}}) {
    SCOPED_TRACE(cases[i].name);
    testing::PixelDecodeOptions options;
    options.format = {cases[i].channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_LITTLE, 0};
    options.chunk = 2000;
    options.runner = VogThreadParallelRunner;
    options.runner_opaque = runner;
    const testing::PixelDecodeResult result = testing::DecodePixels(cases[i].file, options);
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_EQ(Fnv64(result.frames[0].pixels), PinnedDigests(cases[i], pinned)[0]);
  }
  hwy::SetSupportedTargetsForTest(0);
  VogThreadParallelRunnerDestroy(runner);
}

}  // namespace
}  // namespace vog
