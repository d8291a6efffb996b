// SPDX-License-Identifier: BSD-3-Clause
// Allocation failures inside standard containers must come back from the
// exported encoder functions as failures, never as exceptions. This program
// replaces the global operator new so that it can fail on demand.
#include <vog/encode.h>

#include <stdlib.h>

#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "testing/failing_operator_new.h"


namespace {

struct EncoderDeleter {
  void operator()(VogEncoder* e) const { VogEncoderDestroy(e); }
};
using EncoderPtr = std::unique_ptr<VogEncoder, EncoderDeleter>;

using Step = VogEncoderStatus (*)(VogEncoder*, VogEncoderFrameSettings*);

// Longer than any short-string buffer, so that copying it allocates. The test
// itself must not allocate while failures are armed.
const char kLongName[] =
    "a name of well over thirty-two bytes, long enough to need heap storage";

TEST(EncoderExceptionTest, ContainerAllocationFailuresBecomeErrorCodes) {
  EncoderPtr enc(VogEncoderCreate(nullptr));
  ASSERT_NE(enc, nullptr);
  struct Case {
    const char* what;
    Step step;
  };
  const Case cases[] = {
      {"basic info with extra channels",
       [](VogEncoder* e, VogEncoderFrameSettings*) {
         VogBasicInfo info;
         VogEncoderInitBasicInfo(&info);
         info.xsize = 8;
         info.ysize = 8;
         info.num_extra_channels = 200;
         return VogEncoderSetBasicInfo(e, &info);
       }},
      {"extra channel name",
       [](VogEncoder* e, VogEncoderFrameSettings*) {
         return VogEncoderSetExtraChannelName(e, 1, kLongName, sizeof(kLongName) - 1);
       }},
      {"frame name",
       [](VogEncoder*, VogEncoderFrameSettings* fs) {
         return VogEncoderSetFrameName(fs, kLongName);
       }},
      // The settings were made before the extra channels were known, so the
      // setter must grow the distance list.
      {"extra channel distance",
       [](VogEncoder*, VogEncoderFrameSettings* fs) {
         return VogEncoderSetExtraChannelDistance(fs, 2, 1.0f);
       }},
      {"extra channel blending",
       [](VogEncoder*, VogEncoderFrameSettings* fs) {
         VogBlendInfo blend;
         VogEncoderInitBlendInfo(&blend);
         return VogEncoderSetExtraChannelBlendInfo(fs, 2, &blend);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failures = 0;
    for (long n = 0; n < 1000; ++n) {
      VogEncoderReset(enc.get());
      VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
      ASSERT_NE(fs, nullptr);
      VogBasicInfo info;
      VogEncoderInitBasicInfo(&info);
      info.xsize = 8;
      info.ysize = 8;
      info.num_extra_channels = 3;
      ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
      vog::testing::SetOperatorNewAllocationsLeft(n);
      const VogEncoderStatus status = c.step(enc.get(), fs);
      const bool all_allowed_used = vog::testing::OperatorNewAllocationsLeft() == 0;
      vog::testing::SetOperatorNewAllocationsLeft(-1);
      if (status == VOG_ENCODER_SUCCESS) {
        EXPECT_FALSE(all_allowed_used && failures == 0) << "allocated but never failed";
        break;
      }
      ++failures;
      EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_GENERIC) << "allocation " << n;
    }
    EXPECT_GT(failures, 0) << "the step never allocated";
  }

  // Frame settings whose creation fails are null, with no code recorded.
  VogEncoderReset(enc.get());
  EXPECT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 3), VOG_ENCODER_ERROR);
  vog::testing::SetOperatorNewAllocationsLeft(0);
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  vog::testing::SetOperatorNewAllocationsLeft(-1);
  EXPECT_EQ(fs, nullptr);
  EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_NOT_SUPPORTED);
}

}  // namespace
