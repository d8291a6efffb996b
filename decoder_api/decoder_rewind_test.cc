// SPDX-License-Identifier: BSD-3-Clause
// What a rewind keeps and what a reset restores: the settings survive a
// rewind, everything of the run (colour management included) starts again.
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "decoder_api/decoder.h"

namespace vog {
namespace {

// Gives a decoder a full set of settings, runs it as far as the image information, then rewinds it
// and finally resets it, looking into the decoder object after each step. The order matters: the
// reset can only be seen to restore defaults because the rewind before it left the changed values
// in place.
TEST(DecoderRewindTest, SettingsSurviveARewindAndAResetRestoresThem) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  int opaque = 0;
  // This runner executes no tasks; the test compares the stored record, not any work done through
  // it.
  const VogParallelRunner runner = [](void*, void*, VogParallelRunInit, VogParallelRunFunction,
                                      uint32_t, uint32_t) -> VogParallelRetCode { return 0; };
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetParallelRunner(dec, runner, &opaque));
  // From here to the progressive detail, every value differs from its default, so a setting lost
  // in the rewind shows up below.
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetKeepOrientation(dec, VOG_TRUE));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetUnpremultiplyAlpha(dec, VOG_TRUE));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetRenderSpotcolors(dec, VOG_FALSE));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetCoalescing(dec, VOG_FALSE));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetDesiredIntensityTarget(dec, 400.0f));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetDecompressBoxes(dec, VOG_TRUE));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetProgressiveDetail(dec, 3));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetCms(dec, VogCmsInterface{}));
  // Part of a run: the image information of a bare codestream.
  const uint8_t codestream[] = {0xFF, 0x0A, 0x41, 0x02};
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, codestream, sizeof(codestream)));
  ASSERT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));

  VogDecoderRewind(dec);
  // A reference rather than a copy, so the checks read the decoder's live settings.
  const DecoderSettings& kept = dec->settings;
  EXPECT_EQ(uint32_t{VOG_EVENT_IMAGE_INFO}, kept.events_subscribed);
  // These are the bits of the current run; refilling them from the subscription lets an event that
  // was already returned come again.
  EXPECT_EQ(uint32_t{VOG_EVENT_IMAGE_INFO}, dec->events.bits);
  // Has to be an ASSERT, as the next check dereferences the record.
  ASSERT_NE(nullptr, kept.runner);
  EXPECT_EQ(&opaque, kept.runner->runner_opaque);
  EXPECT_TRUE(kept.keep_orientation);
  EXPECT_TRUE(kept.unpremultiply_alpha);
  EXPECT_FALSE(kept.render_spot_colours);
  EXPECT_FALSE(kept.coalescing);
  EXPECT_EQ(400.0f, kept.desired_intensity_target);
  EXPECT_TRUE(kept.decompress_boxes);
  EXPECT_EQ(3, kept.progressive_detail);
  // The run starts again: no colour management, nothing read, no input.
  EXPECT_EQ(STAGE_FRESH, dec->stage);
  EXPECT_FALSE(dec->driver.cms_set());
  EXPECT_FALSE(dec->driver.image_info_read());
  // The input was never released by the test, so the rewind itself must let go of the span.
  EXPECT_EQ(nullptr, dec->input.next);
  EXPECT_EQ(98u, VogDecoderSizeHintBasicInfo(dec));

  VogDecoderReset(dec);
  EXPECT_EQ(0u, dec->settings.events_subscribed);
  EXPECT_EQ(0u, dec->events.bits);
  EXPECT_EQ(nullptr, dec->settings.runner);
  EXPECT_FALSE(dec->settings.keep_orientation);
  EXPECT_FALSE(dec->settings.unpremultiply_alpha);
  EXPECT_TRUE(dec->settings.render_spot_colours);
  EXPECT_TRUE(dec->settings.coalescing);
  EXPECT_EQ(0.0f, dec->settings.desired_intensity_target);
  EXPECT_FALSE(dec->settings.decompress_boxes);
  EXPECT_EQ(1, dec->settings.progressive_detail);
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
