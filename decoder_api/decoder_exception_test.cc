// SPDX-License-Identifier: BSD-3-Clause
// Allocation failures inside standard containers (header defaults, extra
// channel lists) must come back from the exported decoder functions as
// failures, never as exceptions. This program replaces the global operator
// new so that it can fail on demand.
#include <vog/decode.h>

#include <stdlib.h>

#include <new>

#include <gtest/gtest.h>

#include "testing/failing_operator_new.h"

namespace {

// A bare codestream of an 8 × 8 image: signature, small size header, and
// all-default image metadata.
const uint8_t kTinyCodestream[] = {0xFF, 0x0A, 0x41, 0x02};

// Creates a decoder, reads the image information and rewinds, with the
// allocation number `fail_at` (and every later one) failing. Returns whether
// the image information came out.
bool DecodeWithFailingAllocations(long fail_at) {
  vog::testing::SetOperatorNewAllocationsLeft(fail_at);
  VogDecoder* dec = VogDecoderCreate(nullptr);
  bool got_info = false;
  if (dec != nullptr) {
    if (VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO) == VOG_DECODER_OK &&
        VogDecoderSetInput(dec, kTinyCodestream, sizeof(kTinyCodestream)) == VOG_DECODER_OK) {
      VogDecoderCloseInput(dec);
      const VogDecoderStatus status = VogDecoderProcessInput(dec);
      got_info = status == VOG_EVENT_IMAGE_INFO;
      if (!got_info) {
        EXPECT_EQ(status, VOG_DECODER_FAILED);
      }
    }
    VogDecoderRewind(dec);
    VogDecoderReset(dec);
    VogDecoderDestroy(dec);
  }
  vog::testing::SetOperatorNewAllocationsLeft(-1);
  return got_info;
}

TEST(DecoderExceptionTest, ContainerAllocationFailuresBecomeFailures) {
  ASSERT_TRUE(DecodeWithFailingAllocations(-1));
  // With no allocation allowed the failures really are injected.
  EXPECT_FALSE(DecodeWithFailingAllocations(0));
  // Fail each allocation in turn until the whole run needs no failing one.
  bool succeeded = false;
  for (long fail_at = 0; fail_at < 2000 && !succeeded; ++fail_at) {
    SCOPED_TRACE(fail_at);
    succeeded = DecodeWithFailingAllocations(fail_at);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
