// SPDX-License-Identifier: BSD-3-Clause
// Per-thread Little CMS contexts: one per thread, released at thread end.
#include "cms/cms_context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vog {
namespace {

TEST(ThreadCmsContextTest, SameContextWithinAThread) {
  const cmsContext first = GetThreadCmsContext();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetThreadCmsContext(), first);
}

TEST(ThreadCmsContextTest, EachThreadHasItsOwnAndFreesItAtExit) {
  const cmsContext main_context = GetThreadCmsContext();
  ASSERT_NE(main_context, nullptr);
  const size_t before = LiveThreadCmsContextCount();
  // Start and join threads repeatedly, as a resizable runner does: the count
  // must come back each time instead of growing with every thread.
  for (int round = 0; round < 4; ++round) {
    std::vector<cmsContext> seen(3, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&seen, t] {
        seen[t] = GetThreadCmsContext();
        // A profile created in the context works (the context is usable).
        cmsHPROFILE profile = cmsCreate_sRGBProfileTHR(seen[t]);
        EXPECT_NE(profile, nullptr);
        if (profile != nullptr) cmsCloseProfile(profile);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < seen.size(); ++t) {
      EXPECT_NE(seen[t], nullptr);
      EXPECT_NE(seen[t], main_context);
    }
    EXPECT_EQ(LiveThreadCmsContextCount(), before) << "round " << round;
  }
}

TEST(ThreadCmsContextTest, ReferenceKeepsContextAfterItsThreadEnds) {
  const size_t before = LiveThreadCmsContextCount();
  CmsContextReference kept;
  std::thread([&kept] { kept = CmsContextReference::ForThisThread(); }).join();
  ASSERT_NE(kept.get(), nullptr);
  // The thread is gone, its context not: a transform made in it still works.
  EXPECT_EQ(LiveThreadCmsContextCount(), before + 1);
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(kept.get());
  ASSERT_NE(srgb, nullptr);
  cmsHTRANSFORM transform = cmsCreateTransformTHR(kept.get(), srgb, TYPE_RGB_FLT, srgb,
                                                  TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  ASSERT_NE(transform, nullptr);
  const float in[3] = {0.25f, 0.5f, 0.75f};
  float out[3];
  cmsDoTransform(transform, in, out, 1);
  EXPECT_NEAR(out[1], 0.5f, 1e-3);
  cmsDeleteTransform(transform);
  kept = CmsContextReference();
  EXPECT_EQ(LiveThreadCmsContextCount(), before);
}

}  // namespace
}  // namespace vog
