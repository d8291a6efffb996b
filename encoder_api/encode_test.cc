// SPDX-License-Identifier: BSD-3-Clause
// Tests of the exported encoder functions through the shared library: the
// encoder's lifecycle, the error codes of every setter, the output layer's
// entry points and the statistics functions.
#include <vog/encode.h>
#include <vog/encoder_stats.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder_api/encoder_test_helpers.h"

namespace {

// Must differ from each error code the tables use, since ExpectResult picks its branch by
// comparing `want` with it.
constexpr int32_t kOk = -1;  // "the call succeeds" in the tables below
// The three codes here are what VogEncoderGetError returns after a failure. The call itself
// returns just VOG_ENCODER_ERROR, so a test needs both values to know why it was refused.
constexpr int32_t k4 = VOG_ENCODER_ERROR_BAD_INPUT;
constexpr int32_t k128 = VOG_ENCODER_ERROR_NOT_SUPPORTED;
constexpr int32_t k129 = VOG_ENCODER_ERROR_API_USAGE;

using vog::testing::BasicInfo;
using vog::testing::EncoderPtr;
using vog::testing::NewEncoder;

// Expects `status` to be success (want == kOk) or failure with `want`
// recorded, and clears nothing.
void ExpectResult(VogEncoder* enc, VogEncoderStatus status, int32_t want) {
  // On success the recorded code is not looked at: a code from an earlier failure can still be
  // there, as it outlives even a reset.
  if (want == kOk) {
    EXPECT_EQ(status, VOG_ENCODER_SUCCESS);
  } else {
    // The tested call is an argument of this function, so it has finished before the code is read
    // here. `enc` must be the encoder that call worked on.
    EXPECT_EQ(status, VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc), want);
  }
}

// `opaque` points to an int that holds the number of blocks now allocated. It is a plain int, so
// two threads must not allocate through the same counter at once.
void* CountingAlloc(void* opaque, size_t size) {
  ++*static_cast<int*>(opaque);
  return malloc(size);
}
void CountingFree(void* opaque, void* address) {
  // Freeing null is legal and no block was counted for it. Without this test such a call would
  // push the count below the true number of live blocks.
  if (address != nullptr) --*static_cast<int*>(opaque);
  free(address);
}

TEST(EncoderLifecycleTest, VersionCreateDestroy) {
  EXPECT_EQ(VogEncoderVersion(), 11002u);
  // Nothing can be asserted about a void call. The check is that destroying null returns at all.
  VogEncoderDestroy(nullptr);

  // One allocator function without the other is refused. The opaque is null here, so CountingAlloc
  // would write through a null pointer if it were called: the refusal has to come before the first
  // allocation.
  VogMemoryManager alloc_only = {nullptr, CountingAlloc, nullptr};
  EXPECT_EQ(VogEncoderCreate(&alloc_only), nullptr);
  VogMemoryManager free_only = {nullptr, nullptr, CountingFree};
  EXPECT_EQ(VogEncoderCreate(&free_only), nullptr);

  // Everything goes back to the caller's allocator.
  int live = 0;
  VogMemoryManager counting = {&live, CountingAlloc, CountingFree};
  VogEncoder* enc = VogEncoderCreate(&counting);
  ASSERT_NE(enc, nullptr);
  // Shows that the encoder really took memory from this manager. Otherwise the final count of 0
  // would hold even if the manager had been ignored.
  EXPECT_GT(live, 0);
  // The test never releases these frame settings. They belong to the encoder, and the count
  // reaches 0 only if destroying the encoder frees them too.
  EXPECT_NE(VogEncoderFrameSettingsCreate(enc, nullptr), nullptr);
  EXPECT_EQ(VogEncoderSetParallelRunner(enc, nullptr, nullptr), VOG_ENCODER_SUCCESS);
  VogEncoderDestroy(enc);
  EXPECT_EQ(live, 0);
}

TEST(EncoderLifecycleTest, ErrorCodeSurvivesReset) {
  EncoderPtr enc = NewEncoder();
  EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_NONE);
  EXPECT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 7), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(enc.get()), k128);
  VogEncoderReset(enc.get());
  EXPECT_EQ(VogEncoderGetError(enc.get()), k128);
  // A later failure overwrites it.
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  // 30 is above the largest accepted distance, 25. This failure records 129 where 128 stood
  // before, so the next check can tell a new code from the old one.
  EXPECT_EQ(VogEncoderSetFrameDistance(fs, 30.0f), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(enc.get()), k129);
}

int g_runner_calls = 0;
// Runs all tasks in order on the calling thread. The range is half open: start 2 and end 5 run
// tasks 2, 3 and 4, and an equal start and end run none.
VogParallelRetCode CountingRunner(void*, void* job, VogParallelRunInit init,
                                  VogParallelRunFunction func, uint32_t start, uint32_t end) {
  ++g_runner_calls;
  // Init is told there is one thread, which is why the thread index passed to `func` below is 0.
  // If init fails, no task may run and the job ends with -1.
  if (init(job, 1) != 0) return -1;
  for (uint32_t i = start; i < end; ++i) func(job, i, 0);
  return 0;
}

TEST(EncoderLifecycleTest, RunnerBindsOncePerReset) {
  EncoderPtr enc = NewEncoder();
  int opaque = 0;
  EXPECT_EQ(VogEncoderSetParallelRunner(enc.get(), CountingRunner, &opaque),
            VOG_ENCODER_SUCCESS);
  // The same runner with the same opaque is refused as well, so what counts is that a runner was
  // already set, not whether the value changes.
  ExpectResult(enc.get(), VogEncoderSetParallelRunner(enc.get(), CountingRunner, &opaque), k129);
  VogEncoderReset(enc.get());
  // A null runner with an opaque is accepted: work runs on the caller.
  EXPECT_EQ(VogEncoderSetParallelRunner(enc.get(), nullptr, &opaque), VOG_ENCODER_SUCCESS);
  // Setting a null runner uses up the one allowed call too, just as a real runner does.
  ExpectResult(enc.get(), VogEncoderSetParallelRunner(enc.get(), nullptr, nullptr), k129);
}

TEST(EncoderLifecycleTest, CmsIsAcceptedAtAnyTime) {
  EncoderPtr enc = NewEncoder();
  // Value-initialised, so each function pointer in it is null.
  VogCmsInterface cms = {};
  VogEncoderSetCms(enc.get(), cms);
  VogBasicInfo info = BasicInfo(8, 8);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderSetCms(enc.get(), cms);
  // A module without functions cannot parse a profile.
  const uint8_t icc[4] = {1, 2, 3, 4};
  // Code 4 and not 129 matters: the basic info is set, so the call is in order and it is the
  // profile that is turned down. ColourEncodingTest makes the same call too early and gets 129.
  ExpectResult(enc.get(), VogEncoderSetICCProfile(enc.get(), icc, sizeof(icc)), k4);
  VogEncoderSetCms(nullptr, cms);
}

TEST(BasicInfoTest, InitWritesTheDefaultsAndKeepsThePadding) {
  VogBasicInfo info;
  // A nonzero fill makes a forgotten field visible. Most defaults below are 0, so zeroed memory
  // would hide a field that init never wrote; the same pattern also shows whether the reserved
  // bytes were left alone.
  memset(&info, 0x5A, sizeof(info));
  VogEncoderInitBasicInfo(&info);
  EXPECT_EQ(info.have_container, 0);
  // The default size is not a usable image: a width or height of 0 is refused by
  // VogEncoderSetBasicInfo, so the caller has to fill in both.
  EXPECT_EQ(info.xsize, 0u);
  EXPECT_EQ(info.bits_per_sample, 8u);
  EXPECT_EQ(info.exponent_bits_per_sample, 0u);
  EXPECT_EQ(info.intensity_target, 0.0f);
  EXPECT_EQ(info.uses_stored_profile, 0);
  EXPECT_EQ(info.orientation, VOG_ORIENTATION_UPRIGHT);
  EXPECT_EQ(info.num_color_channels, 3u);
  EXPECT_EQ(info.num_extra_channels, 0u);
  EXPECT_EQ(info.alpha_bits, 0u);
  EXPECT_EQ(info.animation.tps_numerator, 10u);
  EXPECT_EQ(info.animation.tps_denominator, 1u);
  EXPECT_EQ(info.animation.num_loops, 0u);
  EXPECT_EQ(info.intrinsic_xsize, 0u);
  for (uint8_t b : info.reserved) EXPECT_EQ(b, 0x5A);

  VogExtraChannelInfo ec;
  // Filled for the same reason as the basic info: six of the values expected below are 0 and would
  // pass unwritten in cleared memory.
  memset(&ec, 0x5A, sizeof(ec));
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_SPOT_COLOR, &ec);
  EXPECT_EQ(ec.type, VOG_EXTRA_CHANNEL_SPOT_COLOR);
  EXPECT_EQ(ec.bits_per_sample, 8u);
  EXPECT_EQ(ec.exponent_bits_per_sample, 0u);
  EXPECT_EQ(ec.dim_shift, 0u);
  EXPECT_EQ(ec.name_length, 0u);
  EXPECT_EQ(ec.alpha_premultiplied, 0);
  EXPECT_EQ(ec.spot_color[3], 0.0f);
  EXPECT_EQ(ec.cfa_channel, 0u);
}

TEST(BasicInfoTest, EveryRefusalIsApiUsage) {
  // `change` is a plain function pointer, so the lambdas in the rows must not capture anything. A
  // row changes as little as it can from the 1x1 image that the first row shows to be accepted, so
  // that its result has one cause.
  struct Case {
    const char* what;
    void (*change)(VogBasicInfo*);
    int32_t want;
  };
  const Case cases[] = {
      {"defaults at 1x1", [](VogBasicInfo*) {}, kOk},
      {"zero width", [](VogBasicInfo* i) { i->xsize = 0; }, k129},
      {"zero height", [](VogBasicInfo* i) { i->ysize = 0; }, k129},
      {"alpha without extra channels", [](VogBasicInfo* i) { i->alpha_bits = 8; }, k129},
      {"alpha as extra channel 0",
       [](VogBasicInfo* i) {
         // alpha_bits describes extra channel 0, so it needs at least one extra channel. The row
         // above sets it without one and is refused.
         i->alpha_bits = 16;
         i->num_extra_channels = 1;
       },
       kOk},
      {"alpha of 25 bits",
       [](VogBasicInfo* i) {
         // The extra channel is present, so the bit count is the only reason left to refuse this.
         i->alpha_bits = 25;
         i->num_extra_channels = 1;
       },
       k129},
      // Floats: exponent bits + 3 <= bits <= exponent bits + 24.
      {"float 32 bits, 8 exponent bits",
       [](VogBasicInfo* i) {
         // With 8 exponent bits the range is 8 + 3 = 11 to 8 + 24 = 32, so 32 is the highest value
         // that passes and 33 in the next row is one too many.
         i->bits_per_sample = 32;
         i->exponent_bits_per_sample = 8;
       },
       kOk},
      {"float 33 bits, 8 exponent bits",
       [](VogBasicInfo* i) {
         i->bits_per_sample = 33;
         i->exponent_bits_per_sample = 8;
       },
       k129},
      {"float 10 bits, 8 exponent bits",
       [](VogBasicInfo* i) {
         // One below the lower edge of 11 for 8 exponent bits.
         i->bits_per_sample = 10;
         i->exponent_bits_per_sample = 8;
       },
       k129},
      {"float 16 bits, 5 exponent bits",
       [](VogBasicInfo* i) {
         // 5 exponent bits allow 8 to 29 bits, and 16 lies inside.
         i->bits_per_sample = 16;
         i->exponent_bits_per_sample = 5;
       },
       kOk},
      {"9 exponent bits",
       [](VogBasicInfo* i) {
         // 9 exponent bits would allow 12 to 33 bits by the formula, so 20 is chosen to fit. The
         // refusal then comes from the exponent's own limit of 8.
         i->bits_per_sample = 20;
         i->exponent_bits_per_sample = 9;
       },
       k129},
      // The image header reader takes 2 to 8 exponent bits: a float with
      // one would make a file no decoder reads.
      {"float 8 bits, 1 exponent bit",
       [](VogBasicInfo* i) {
         // By the formula 1 exponent bit allows 4 to 25 bits, so 8 would pass. Only the lower
         // limit of 2 exponent bits refuses it.
         i->bits_per_sample = 8;
         i->exponent_bits_per_sample = 1;
       },
       k129},
      {"float 5 bits, 2 exponent bits",
       [](VogBasicInfo* i) {
         // The smallest float there is: 2 exponent bits and 2 + 3 = 5 bits in total, both at their
         // lower edge.
         i->bits_per_sample = 5;
         i->exponent_bits_per_sample = 2;
       },
       kOk},
      {"alpha float with 1 exponent bit",
       [](VogBasicInfo* i) {
         // Alpha has its own exponent field and must pass the same lower limit as colour. 8 bits
         // would fit the formula for 1 exponent bit, so the exponent is again the cause.
         i->num_extra_channels = 1;
         i->alpha_bits = 8;
         i->alpha_exponent_bits = 1;
       },
       k129},
      {"integer 24 bits", [](VogBasicInfo* i) { i->bits_per_sample = 24; }, kOk},
      {"integer 25 bits", [](VogBasicInfo* i) { i->bits_per_sample = 25; }, k129},
      {"integer 0 bits", [](VogBasicInfo* i) { i->bits_per_sample = 0; }, k129},
      {"orientation 0", [](VogBasicInfo* i) { i->orientation = static_cast<VogOrientation>(0); },
       k129},
      {"orientation 8", [](VogBasicInfo* i) { i->orientation = VOG_ORIENTATION_ROTATED_90_CCW; }, kOk},
      {"orientation 9", [](VogBasicInfo* i) { i->orientation = static_cast<VogOrientation>(9); },
       k129},
      {"grey", [](VogBasicInfo* i) { i->num_color_channels = 1; }, kOk},
      {"two colour channels", [](VogBasicInfo* i) { i->num_color_channels = 2; }, k129},
      {"animation", [](VogBasicInfo* i) { i->have_animation = 1; }, kOk},
      {"animation at 0 ticks per second",
       [](VogBasicInfo* i) {
         // The rate is checked only when have_animation is set. The last animation row leaves the
         // flag alone and shows that a denominator of 0 is then accepted.
         i->have_animation = 1;
         i->animation.tps_numerator = 0;
       },
       k129},
      {"animation with denominator 0",
       [](VogBasicInfo* i) {
         i->have_animation = 1;
         i->animation.tps_denominator = 0;
       },
       k129},
      {"no animation ignores its rate",
       [](VogBasicInfo* i) { i->animation.tps_denominator = 0; }, kOk},
      {"intrinsic size 2^30",
       [](VogBasicInfo* i) {
         // The limit itself is allowed, and one more is refused in the next row. The height is a
         // small nonzero value in both, so the width alone decides.
         i->intrinsic_xsize = 1u << 30;
         i->intrinsic_ysize = 5;
       },
       kOk},
      {"intrinsic size above 2^30",
       [](VogBasicInfo* i) {
         i->intrinsic_xsize = (1u << 30) + 1;
         i->intrinsic_ysize = 5;
       },
       k129},
      {"256 extra channels", [](VogBasicInfo* i) { i->num_extra_channels = 256; }, kOk},
      {"257 extra channels", [](VogBasicInfo* i) { i->num_extra_channels = 257; }, k129},
      // Must be refused before a list of that many channels is made.
      {"2^32 - 1 extra channels", [](VogBasicInfo* i) { i->num_extra_channels = 0xFFFFFFFFu; },
       k129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new encoder for each row keeps the stored info and recorded code of one row out of the
    // next.
    EncoderPtr enc = NewEncoder();
    VogBasicInfo info = BasicInfo(1, 1);
    c.change(&info);
    ExpectResult(enc.get(), VogEncoderSetBasicInfo(enc.get(), &info), c.want);
  }
  EncoderPtr enc = NewEncoder();
  // With a live encoder a null info is recorded as 129. A null encoder leaves no place for a code,
  // which NullArgumentsFailCleanly covers.
  ExpectResult(enc.get(), VogEncoderSetBasicInfo(enc.get(), nullptr), k129);
}

TEST(CodestreamLevelTest, RequiredLevelFollowsTheImage) {
  // `level` is the lowest level that holds the image, or -1 when none does. The rows sit in pairs
  // on each side of a limit: 16384 x 16384 is 268435456 pixels, exactly 2^28, while 16384 x 16385
  // is 268451840 and needs level 10.
  struct Case {
    const char* what;
    uint32_t xsize, ysize;
    uint32_t num_extra;
    uint32_t bits;
    VogBool original_profile;
    int level;
  };
  const Case cases[] = {
      {"tiny", 1, 1, 0, 8, 0, 5},
      // 2^18 columns fit level 5, one more does not.
      {"262144 x 1", 262144, 1, 0, 8, 0, 5},
      {"262145 x 1", 262145, 1, 0, 8, 0, 10},
      // 2^28 pixels fit level 5.
      {"16384 x 16384", 16384, 16384, 0, 8, 0, 5},
      {"16384 x 16385", 16384, 16385, 0, 8, 0, 10},
      {"2^30 columns", 1u << 30, 1, 0, 8, 0, 10},
      {"2^30 + 1 columns", (1u << 30) + 1, 1, 0, 8, 0, -1},
      {"four extra channels", 8, 8, 4, 8, 0, 5},
      {"five extra channels", 8, 8, 5, 8, 0, 10},
      // Only colour coded as is needs wide modular buffers.
      {"16-bit original profile", 8, 8, 0, 16, 1, 10},
      {"12-bit original profile", 8, 8, 0, 12, 1, 5},
      {"16-bit as XYB", 8, 8, 0, 16, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderPtr enc = NewEncoder();
    VogBasicInfo info = BasicInfo(c.xsize, c.ysize);
    info.num_extra_channels = c.num_extra;
    info.bits_per_sample = c.bits;
    info.uses_stored_profile = c.original_profile;
    // -1 fails the call but leaves the size stored.
    const VogEncoderStatus status = VogEncoderSetBasicInfo(enc.get(), &info);
    EXPECT_EQ(status, c.level == -1 ? VOG_ENCODER_ERROR : VOG_ENCODER_SUCCESS);
    // Asked after the failed call as well: for 2^30 + 1 columns the answer of -1 comes from the
    // size that the refused call stored.
    EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), c.level);
  }
}

TEST(CodestreamLevelTest, RequestedLevelMustHoldTheImage) {
  EncoderPtr enc = NewEncoder();
  // 7 and 0 are not levels the encoder supports, so the code is 128. An existing level that is too
  // small for the image gives 129 instead, as further down.
  ExpectResult(enc.get(), VogEncoderSetCodestreamLevel(enc.get(), 7), k128);
  ExpectResult(enc.get(), VogEncoderSetCodestreamLevel(enc.get(), 0), k128);
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 5), VOG_ENCODER_SUCCESS);
  VogBasicInfo small = BasicInfo(262144, 1);
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &small), VOG_ENCODER_SUCCESS);
  VogBasicInfo large = BasicInfo(262145, 1);
  // One column over the 2^18 limit of level 5. No level was requested in
  // RequiredLevelFollowsTheImage, and there the same size is accepted.
  ExpectResult(enc.get(), VogEncoderSetBasicInfo(enc.get(), &large), k129);
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 10), VOG_ENCODER_SUCCESS);
  // The very struct that was just refused now passes, so the size is judged against the level
  // requested at the time of the call.
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &large), VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), -1), VOG_ENCODER_SUCCESS);
}

TEST(ExtraChannelTest, InfoNamesAndLevels) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.num_extra_channels = 2;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogExtraChannelInfo ec;
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_DEPTH, &ec);
  EXPECT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 1, &ec), VOG_ENCODER_SUCCESS);
  // Two extra channels were declared, so the valid indices are 0 and 1. The name setter below
  // keeps the same bound.
  ExpectResult(enc.get(), VogEncoderSetExtraChannelInfo(enc.get(), 2, &ec), k129);
  ec.bits_per_sample = 25;
  ExpectResult(enc.get(), VogEncoderSetExtraChannelInfo(enc.get(), 1, &ec), k129);
  ExpectResult(enc.get(), VogEncoderSetExtraChannelInfo(enc.get(), 1, nullptr), k129);

  EXPECT_EQ(VogEncoderSetExtraChannelName(enc.get(), 1, "depth", 5), VOG_ENCODER_SUCCESS);
  ExpectResult(enc.get(), VogEncoderSetExtraChannelName(enc.get(), 2, "x", 1), k129);

  // A black channel needs level 10.
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_BLACK, &ec);
  // Init has just rewritten `ec`, which also puts its 25 bits back to 8. The level is still 5
  // because the black channel has not been handed over yet.
  EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), 5);
  EXPECT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 0, &ec), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), 10);
  // With level 5 requested the same channel is refused.
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_ALPHA, &ec);
  // Channel 0 must stop being black before level 5 is requested, so that the refusal at the end
  // comes from setting black again and not from a state already at level 10.
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 0, &ec), VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 5), VOG_ENCODER_SUCCESS);
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_BLACK, &ec);
  ExpectResult(enc.get(), VogEncoderSetExtraChannelInfo(enc.get(), 0, &ec), k129);
}

TEST(ExtraChannelTest, WideChannelKeepsLevelTenWhenBasicInfoIsSetAgain) {
  // A 16-bit extra channel needs wide modular buffers. Setting the basic info
  // again (alpha_bits 0) must not forget that channel: the flag is derived
  // from every channel.
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.num_extra_channels = 2;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogExtraChannelInfo ec;
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_DEPTH, &ec);
  // 16 bits make the channel wide, while the 12 bits used at the end of the test do not.
  ec.bits_per_sample = 16;
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 1, &ec), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), 10);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), 10);
  // And with level 5 requested the repeated call is refused.
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 5), VOG_ENCODER_SUCCESS);
  ExpectResult(enc.get(), VogEncoderSetBasicInfo(enc.get(), &info), k129);
  // Drops the requested level 5. With it still in force, the 16-bit channel could not be set again
  // below.
  VogEncoderReset(enc.get());

  // Narrowing the channel again brings level 5 back.
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 1, &ec), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), 10);
  ec.bits_per_sample = 12;
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 1, &ec), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), 5);
}

TEST(ColourEncodingTest, OrderAndChannelChecks) {
  VogColorEncoding grey;
  VogColorEncodingSetToSRGB(&grey, VOG_TRUE);
  EXPECT_EQ(grey.color_space, VOG_COLOR_SPACE_GRAY);
  EXPECT_EQ(grey.transfer_function, VOG_TRANSFER_FUNCTION_SRGB);
  VogColorEncoding linear;
  VogColorEncodingSetToLinearSRGB(&linear, VOG_FALSE);
  EXPECT_EQ(linear.color_space, VOG_COLOR_SPACE_RGB);
  EXPECT_EQ(linear.white_point, VOG_WHITE_POINT_D65);
  EXPECT_EQ(linear.primaries, VOG_PRIMARIES_SRGB);
  EXPECT_EQ(linear.transfer_function, VOG_TRANSFER_FUNCTION_LINEAR);

  EncoderPtr enc = NewEncoder();
  // Before the basic info both colour setters are refused with 129, since the number of colour
  // channels they are checked against is not known yet.
  ExpectResult(enc.get(), VogEncoderSetColorEncoding(enc.get(), &linear), k129);
  const uint8_t icc[4] = {1, 2, 3, 4};
  ExpectResult(enc.get(), VogEncoderSetICCProfile(enc.get(), icc, sizeof(icc)), k129);
  VogBasicInfo info = BasicInfo(8, 8);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  // The order is right by now, so an empty profile is refused for its content, with 4.
  ExpectResult(enc.get(), VogEncoderSetICCProfile(enc.get(), icc, 0), k4);
  // Grey with three colour channels.
  ExpectResult(enc.get(), VogEncoderSetColorEncoding(enc.get(), &grey), k129);
  // An invalid value.
  VogColorEncoding bad = linear;
  bad.color_space = static_cast<VogColorSpace>(7);
  ExpectResult(enc.get(), VogEncoderSetColorEncoding(enc.get(), &bad),
               VOG_ENCODER_ERROR_GENERIC);
  // None of the refused calls above counts as the one allowed setting, or this would fail.
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &linear), VOG_ENCODER_SUCCESS);
  // Once per encoder life, by either setter.
  ExpectResult(enc.get(), VogEncoderSetColorEncoding(enc.get(), &linear), k129);
  // 129 and not 4: a colour encoding is already set, and that is checked before the profile's
  // bytes matter.
  ExpectResult(enc.get(), VogEncoderSetICCProfile(enc.get(), icc, sizeof(icc)), k129);
  VogEncoderReset(enc.get());
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &linear), VOG_ENCODER_SUCCESS);
}

TEST(UpsamplingModeTest, FactorsAndModes) {
  // In these rows factor 1 takes unusual modes such as 5 and -7. For 2, 4 and 8 the modes -1 to 1
  // pass, a higher mode gives 128 and a lower one 129. Other factors give 129 whatever the mode.
  struct Case {
    int64_t factor, mode;
    int32_t want;
  };
  const Case cases[] = {
      {1, 5, kOk},    {1, -7, kOk},   {2, -1, kOk},   {2, 0, kOk},  {4, 1, kOk},
      {8, 1, kOk},    {2, 2, k128},   {8, 100, k128}, {2, -2, k129}, {3, 0, k129},
      {0, 0, k129},   {16, 0, k129},  {-2, 0, k129},
  };
  // One encoder serves the whole table, which works because the mode may be set again and again,
  // after successes and failures alike.
  EncoderPtr enc = NewEncoder();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.factor << "x mode " << c.mode);
    ExpectResult(enc.get(), VogEncoderSetUpsamplingMode(enc.get(), c.factor, c.mode), c.want);
  }
}

TEST(FrameSettingsTest, SetterRefusals) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  // One extra channel makes index 0 valid and index 1 the first bad one in the checks below.
  info.num_extra_channels = 1;
  // Needed for the lossless call further down, which is refused for an image coded as XYB.
  info.uses_stored_profile = VOG_TRUE;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  ASSERT_NE(fs, nullptr);

  for (float d : {0.0f, 0.005f, 25.0f}) EXPECT_EQ(VogEncoderSetFrameDistance(fs, d), 0) << d;
  // NaN compares false with everything, so a check such as d < 0 || d > 25 would let it through.
  // The range test has to be written so that NaN fails it.
  for (float d : {25.5f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
    ExpectResult(enc.get(), VogEncoderSetFrameDistance(fs, d), k129);
  }
  // -1 is accepted as a special value although it is negative. Other negative distances such as
  // -0.5 are refused.
  EXPECT_EQ(VogEncoderSetExtraChannelDistance(fs, 0, -1.0f), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderSetExtraChannelDistance(fs, 0, 3.0f), VOG_ENCODER_SUCCESS);
  ExpectResult(enc.get(), VogEncoderSetExtraChannelDistance(fs, 0, -0.5f), k129);
  ExpectResult(enc.get(), VogEncoderSetExtraChannelDistance(fs, 1, 1.0f), k129);

  EXPECT_EQ(VogEncoderSetFrameLossless(fs, VOG_TRUE), VOG_ENCODER_SUCCESS);

  VogFrameHeader header;
  VogEncoderInitFrameHeader(&header);
  EXPECT_EQ(header.is_last, VOG_TRUE);
  EXPECT_EQ(header.duration, 0u);
  EXPECT_EQ(VogEncoderSetFrameHeader(fs, &header), VOG_ENCODER_SUCCESS);
  // One past the highest reference slot. It goes back to 3 below so that only the alpha index is
  // wrong in the second refusal.
  header.layer_info.blend_info.source = 4;
  ExpectResult(enc.get(), VogEncoderSetFrameHeader(fs, &header), k129);
  header.layer_info.blend_info.source = 3;
  header.layer_info.blend_info.alpha = 1;  // only extra channel 0 exists
  ExpectResult(enc.get(), VogEncoderSetFrameHeader(fs, &header), k129);

  VogBlendInfo blend;
  VogEncoderInitBlendInfo(&blend);
  EXPECT_EQ(VogEncoderSetExtraChannelBlendInfo(fs, 0, &blend), VOG_ENCODER_SUCCESS);
  ExpectResult(enc.get(), VogEncoderSetExtraChannelBlendInfo(fs, 1, &blend), k129);

  EXPECT_EQ(VogEncoderSetFrameName(fs, nullptr), VOG_ENCODER_SUCCESS);
  // 1071 bytes, not counting the terminating zero, is the longest name that passes.
  const std::string longest(1071, 'n');
  EXPECT_EQ(VogEncoderSetFrameName(fs, longest.c_str()), VOG_ENCODER_SUCCESS);
  const std::string too_long(1072, 'n');
  ExpectResult(enc.get(), VogEncoderSetFrameName(fs, too_long.c_str()), k129);

  // A custom bit depth fails without recording a code (129 stays).
  VogBitDepth depth = {VOG_BIT_DEPTH_CUSTOM, 8, 0};
  EXPECT_EQ(VogEncoderSetFrameBitDepth(fs, &depth), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(enc.get()), k129);
  depth.type = VOG_BIT_DEPTH_FROM_CODESTREAM;
  EXPECT_EQ(VogEncoderSetFrameBitDepth(fs, &depth), VOG_ENCODER_SUCCESS);
}

TEST(FrameSettingsTest, LosslessNeedsTheOriginalProfile) {
  EncoderPtr enc = NewEncoder();
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  // Before any basic info lossless is accepted.
  EXPECT_EQ(VogEncoderSetFrameLossless(fs, VOG_TRUE), VOG_ENCODER_SUCCESS);
  // The refusals below rely on uses_stored_profile being off in this info. Lossless was accepted
  // above because there was no info to check it against.
  VogBasicInfo info = BasicInfo(8, 8);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  ExpectResult(enc.get(), VogEncoderSetFrameLossless(fs, VOG_TRUE), k129);
  // Turning lossless off is fine for any profile; only turning it on is checked.
  EXPECT_EQ(VogEncoderSetFrameLossless(fs, VOG_FALSE), VOG_ENCODER_SUCCESS);
  // Perceptual tools off is refused for XYB as well.
  ExpectResult(enc.get(),
               VogEncoderFrameSettingsSetOption(fs, VOG_OPTION_PERCEPTUAL_TOOLS_OFF, 1), k129);
}

TEST(FrameSettingsTest, OptionCodesThroughTheLibrary) {
  struct Case {
    // Wider than the int32_t the setter takes, so that enumerators and plain numbers fit one
    // column. The call casts it back, so a row's id must fit in 32 bits.
    int64_t id;
    int64_t value;
    int32_t want;
  };
  const Case cases[] = {
      {VOG_OPTION_EFFORT, 11, k128},  {VOG_OPTION_EFFORT, 0, k128},
      {VOG_OPTION_EFFORT, 10, kOk},   {VOG_OPTION_BUFFERING, 4, k128},
      {VOG_OPTION_EPF, 4, k129},      {VOG_OPTION_PALETTE_COLOURS, 70914, k129},
      {VOG_OPTION_FRAME_INDEX, 0, kOk}, {VOG_OPTION_PHOTON_NOISE, 1, k128},
      {40, 0, k128},                  {-1, 0, k128},
      {std::numeric_limits<int32_t>::min(), 0, k128},
  };
  EncoderPtr enc = NewEncoder();
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "option " << c.id << " = " << c.value);
    // Two kinds of refusal meet here: 128 for unknown ids, for effort and buffering values that
    // are out of range, and for a float option sent to the integer setter; 129 for bad EPF and
    // palette values.
    ExpectResult(enc.get(),
                 VogEncoderFrameSettingsSetOption(fs, static_cast<int32_t>(c.id), c.value),
                 c.want);
  }
  // Has to come after the table, which expects effort 11 to be refused. From here on the same
  // value is accepted.
  VogEncoderAllowExpertOptions(enc.get());
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(fs, VOG_OPTION_EFFORT, 11), VOG_ENCODER_SUCCESS);

  // Out-of-range values of option 4 and float option 5 record no code.
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(fs, VOG_OPTION_EPF, 9), VOG_ENCODER_ERROR);
  // The EPF failure just above has left 129 as a marker. If this call or the next recorded 128,
  // the check after them would see it.
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(fs, VOG_OPTION_ALREADY_DOWNSAMPLED, 2),
            VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderFrameSettingsSetFloatOption(fs, VOG_OPTION_PHOTON_NOISE, -1.0f),
            VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(enc.get()), k129);
  // Effort is an integer option, so the float setter does not take it, even though 1 would be a
  // valid effort.
  ExpectResult(enc.get(), VogEncoderFrameSettingsSetFloatOption(fs, VOG_OPTION_EFFORT, 1.0f),
               k128);
  ExpectResult(enc.get(),
               VogEncoderFrameSettingsSetFloatOption(fs, VOG_OPTION_TREE_LEARNING_PERCENT, -1.5f),
               k129);

  // Compared exactly, not approximately: the top quality has to give a distance of precisely 0.
  EXPECT_EQ(VogEncoderDistanceFromQuality(100.0f), 0.0f);
  EXPECT_FLOAT_EQ(VogEncoderDistanceFromQuality(90.0f), 1.0f);
  // From quality 90 to 30 the distance grows by 5.4 over 60 steps, or 0.09 a step. Going on like
  // that would give 9.1 at quality 0, but 25 is expected, so the curve is steeper at the low end.
  // 25 is also the largest distance the setter accepts.
  EXPECT_FLOAT_EQ(VogEncoderDistanceFromQuality(30.0f), 6.4f);
  EXPECT_FLOAT_EQ(VogEncoderDistanceFromQuality(0.0f), 25.0f);
}

// Samples read at the codestream's bit depth must fit their buffer type:
// 8-bit buffers hold 1 to 8 bits, 16-bit ones 9 to 16. A buffer that does
// not is refused by the call that hands it over, not later by
// VogEncoderProcessOutput.
TEST(FrameInputTest, BuffersReadAtTheCodestreamDepthMustFitIt) {
  // `bits` of 32 stands for a float image, and `alpha_bits` of 0 for an image without alpha. Alpha
  // is checked by its own depth: in the 16-bit row with 8-bit alpha the colour fits the buffer and
  // only the alpha does not.
  struct Case {
    const char* what;
    uint32_t bits, alpha_bits;
    VogDataType type;
    uint32_t channels;
    int32_t want;
  };
  const Case kCases[] = {
      {"16-bit buffer of an 8-bit image", 8, 0, VOG_DATA_TYPE_UINT16, 3, k129},
      {"8-bit buffer of a 12-bit image", 12, 0, VOG_DATA_TYPE_UINT8, 3, k129},
      {"8-bit buffer of a 32-bit float image", 32, 0, VOG_DATA_TYPE_UINT8, 3, k129},
      {"interleaved 8-bit alpha in a 16-bit buffer", 16, 8, VOG_DATA_TYPE_UINT16, 4, k129},
      {"16-bit buffer of a 12-bit image", 12, 0, VOG_DATA_TYPE_UINT16, 3, kOk},
      {"16-bit buffer, 12-bit alpha", 16, 12, VOG_DATA_TYPE_UINT16, 4, kOk},
      {"float buffer of an 8-bit image", 8, 0, VOG_DATA_TYPE_FLOAT32, 3, kOk},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EncoderPtr enc = NewEncoder();
    VogBasicInfo info = BasicInfo(4, 4);
    info.uses_stored_profile = VOG_TRUE;
    info.bits_per_sample = c.bits;
    info.exponent_bits_per_sample = c.bits == 32 ? 8 : 0;
    info.num_extra_channels = c.alpha_bits != 0 ? 1 : 0;
    info.alpha_bits = c.alpha_bits;
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    const VogBitDepth depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
    ASSERT_EQ(VogEncoderSetFrameBitDepth(fs, &depth), VOG_ENCODER_SUCCESS);
    const VogPixelFormat format = {c.channels, c.type, VOG_ENDIAN_NATIVE, 0};
    // 4 x 4 pixels of 4 channels at 4 bytes, 256 in all. The largest row needs 192 (three float
    // channels), so a buffer that is too small can never be the reason for a refusal.
    const std::vector<uint8_t> zeros(4 * 4 * 4 * 4, 0);
    ExpectResult(enc.get(), VogEncoderAddImageFrame(fs, &format, zeros.data(), zeros.size()),
                 c.want);
    if (c.want != kOk) continue;
    // An accepted row is encoded to the end, because passing the first check is worth little if
    // the pull fails later. The input is closed first so that the encoder knows no more frames
    // follow.
    VogEncoderCloseInput(enc.get());
    std::vector<uint8_t> file;
    EXPECT_EQ(vog::testing::PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
  }

  // The same for a separate extra-channel buffer.
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(4, 4);
  info.num_extra_channels = 1;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  // Init leaves this channel at 8 bits, which decides the two buffer checks below.
  VogExtraChannelInfo depth_channel;
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_DEPTH, &depth_channel);
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 0, &depth_channel), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
  ASSERT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  const VogBitDepth depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
  ASSERT_EQ(VogEncoderSetFrameBitDepth(fs, &depth), VOG_ENCODER_SUCCESS);
  // Shared by the colour frame, which needs 48 of its 96 bytes, and the extra channel, which reads
  // 32 or 16.
  const std::vector<uint8_t> pixels(4 * 4 * 3 * 2, 0);
  const VogPixelFormat rgb = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  ASSERT_EQ(VogEncoderAddImageFrame(fs, &rgb, pixels.data(), pixels.size()), VOG_ENCODER_SUCCESS);
  const VogPixelFormat wide = {1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  // 16 samples of 2 bytes are exactly 32, so the size is right and the refusal is about 8-bit
  // samples in a 16-bit buffer.
  ExpectResult(enc.get(), VogEncoderSetExtraChannelBuffer(fs, &wide, pixels.data(), 32, 0), k129);
  const VogPixelFormat narrow = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  // The refused buffer must not spoil the frame: the right one is still accepted for the same
  // channel, and the file is then written in full.
  EXPECT_EQ(VogEncoderSetExtraChannelBuffer(fs, &narrow, pixels.data(), 16, 0),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(vog::testing::PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
}

TEST(FrameSettingsTest, NullArgumentsFailCleanly) {
  EXPECT_EQ(VogEncoderFrameSettingsCreate(nullptr, nullptr), nullptr);
  // Without an encoder behind the settings there is no code to read, so only the status is
  // checked.
  EXPECT_EQ(VogEncoderSetFrameDistance(nullptr, 1.0f), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(nullptr, VOG_OPTION_EFFORT, 7), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderSetFrameName(nullptr, "x"), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderSetBasicInfo(nullptr, nullptr), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderProcessOutput(nullptr, nullptr, nullptr), VOG_ENCODER_ERROR);
  EncoderPtr enc = NewEncoder();
  ExpectResult(enc.get(), VogEncoderProcessOutput(enc.get(), nullptr, nullptr), k129);
  // These three return nothing. The test passes if they come back from null without a crash.
  VogEncoderInitBasicInfo(nullptr);
  VogEncoderInitFrameHeader(nullptr);
  VogEncoderCollectStats(nullptr, nullptr);
}

// Output callbacks that offer no space and ignore everything else. That is enough for OutputTest,
// which only binds them and never writes output through them.
struct NullProcessor {
  static void* Request(void*, size_t* size) {
    *size = 0;
    return nullptr;
  }
  static void Commit(void*, size_t) {}
  static void Seek(void*, uint64_t) {}
  static void Finalize(void*, uint64_t) {}
};

TEST(OutputTest, ProcessorOnlyBeforeTheFirstPull) {
  const VogEncoderOutputProcessor with_seek = {nullptr, NullProcessor::Request,
                                               NullProcessor::Commit, NullProcessor::Seek,
                                               NullProcessor::Finalize};
  // Seek is the one callback that may be null. The loop over missing callbacks shows that the
  // other three are required.
  VogEncoderOutputProcessor without_seek = with_seek;
  without_seek.seek = nullptr;
  for (const VogEncoderOutputProcessor& p : {with_seek, without_seek}) {
    EncoderPtr enc = NewEncoder();
    EXPECT_EQ(VogEncoderSetOutputProcessor(enc.get(), p), VOG_ENCODER_SUCCESS);
    uint8_t buffer[4];
    uint8_t* next = buffer;
    size_t avail = sizeof(buffer);
    // Once a processor is bound, output goes through it, so pulling into a caller's buffer is
    // refused even with free space.
    ExpectResult(enc.get(), VogEncoderProcessOutput(enc.get(), &next, &avail), k129);
  }
  // Each pass removes one required callback and uses a new encoder, so a refusal cannot come from
  // an earlier binding.
  for (int missing = 0; missing < 3; ++missing) {
    VogEncoderOutputProcessor p = with_seek;
    if (missing == 0) p.request_buffer = nullptr;
    if (missing == 1) p.commit_buffer = nullptr;
    if (missing == 2) p.finalize_position = nullptr;
    EncoderPtr enc = NewEncoder();
    ExpectResult(enc.get(), VogEncoderSetOutputProcessor(enc.get(), p), k129);
  }

  EncoderPtr enc = NewEncoder();
  uint8_t buffer[4];
  uint8_t* next = buffer;
  size_t avail = 0;
  // No space and nothing queued: done, nothing changed.
  EXPECT_EQ(VogEncoderProcessOutput(enc.get(), &next, &avail), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(next, buffer);
  // The pull above produced nothing, yet it settled that output is pulled. A processor is refused
  // from then on, until a reset.
  ExpectResult(enc.get(), VogEncoderSetOutputProcessor(enc.get(), with_seek), k129);
  // A reset drops the binding.
  VogEncoderReset(enc.get());
  EXPECT_EQ(VogEncoderSetOutputProcessor(enc.get(), with_seek), VOG_ENCODER_SUCCESS);
}

TEST(StatsTest, CreateGetMergeDestroy) {
  VogEncoderStats* stats = VogEncoderStatsCreate();
  ASSERT_NE(stats, nullptr);
  // A new object counts nothing, so each key from 0 to 27 reads 0.
  for (int key = 0; key <= 27; ++key) {
    EXPECT_EQ(VogEncoderStatsGet(stats, key), 0u) << key;
  }
  // A key out of range also reads 0, so a caller cannot tell an unknown key from a statistic that
  // is still at 0.
  EXPECT_EQ(VogEncoderStatsGet(stats, -5), 0u);
  EXPECT_EQ(VogEncoderStatsGet(stats, 1000), 0u);
  EXPECT_EQ(VogEncoderStatsGet(nullptr, VOG_ENCODER_STATS_LAYER_0_BITS), 0u);
  // Merging with null on either side, or an object with itself, has to return without a crash. No
  // result is checked.
  VogEncoderStatsMerge(stats, nullptr);
  VogEncoderStatsMerge(nullptr, stats);
  VogEncoderStatsMerge(stats, stats);

  EncoderPtr enc = NewEncoder();
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  VogEncoderCollectStats(fs, stats);
  // The encoder lives until the end of the test and the stats do not, so null is passed before the
  // stats are destroyed. The caller owns the stats and has to destroy them.
  VogEncoderCollectStats(fs, nullptr);
  VogEncoderStatsDestroy(stats);
  VogEncoderStatsDestroy(nullptr);
}

}  // namespace
