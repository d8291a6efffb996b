// SPDX-License-Identifier: BSD-3-Clause
// The decoder object through the public interface: creation with allocators,
// the signature check, the state rules of the setters and of the input span.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Drives the decoder through its public calls and checks statuses, returned sizes and allocation
// counts. The signature table needs no decoder; the other tests create one, take it through a
// sequence of setters, input spans and restarts, and destroy it. Several sequences depend on the
// same order: a span must be released, or the decoder restarted, before the next span is set.
// Allocation failures are injected through a counting memory manager, which also shows whether
// everything was given back.
TEST(SignatureCheckTest, Table) {
  struct Case {
    std::vector<uint8_t> bytes;
    VogSignatureResult expected;
  };
  const std::vector<uint8_t> box = {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58,
                                    0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  std::vector<uint8_t> box_one_wrong = box;
  // All 12 bytes are present here, so the answer must be unknown and not too short; a wrong byte
  // near the end shows that the comparison reaches that far.
  box_one_wrong[10] = 0x88;
  std::vector<uint8_t> box_and_more = box;
  box_and_more.push_back(0x00);
  const Case cases[] = {
      {{}, VOG_SIGNATURE_TOO_SHORT},
      {{0xFF}, VOG_SIGNATURE_TOO_SHORT},
      {{0xFF, 0x0A}, VOG_SIGNATURE_BARE_CODESTREAM},
      {{0xFF, 0x0B}, VOG_SIGNATURE_UNKNOWN},
      // A container prefix is never compared before 12 bytes are there.
      {{0x00, 0x00, 0x00, 0x0C, 0x4A}, VOG_SIGNATURE_TOO_SHORT},
      {{0x00, 0xFF, 0xFF}, VOG_SIGNATURE_TOO_SHORT},
      {box, VOG_SIGNATURE_BOXED_FILE},
      {box_and_more, VOG_SIGNATURE_BOXED_FILE},
      {box_one_wrong, VOG_SIGNATURE_UNKNOWN},
      {{0x89, 'P', 'N', 'G'}, VOG_SIGNATURE_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Lengths 2 and 12 each occur twice in the table, so a failure there is told apart by its
    // expected value.
    SCOPED_TRACE(c.bytes.size());
    // A copy of exactly the length, so that a read past it shows under ASan.
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(c.expected, VogSignatureCheck(exact.data(), exact.size()));
  }
  EXPECT_EQ(VOG_SIGNATURE_TOO_SHORT, VogSignatureCheck(nullptr, 0));
}

TEST(DecoderLifecycleTest, AllocatesThroughTheCallersManager) {
  testing::CountingMemoryManager counting;
  VogDecoder* dec = VogDecoderCreate(counting.manager());
  ASSERT_NE(nullptr, dec);
  EXPECT_GE(counting.num_allocations(), 1u);
  VogDecoderDestroy(dec);
  EXPECT_EQ(0u, counting.num_live());
  EXPECT_EQ(0u, counting.num_foreign_frees());
  VogDecoderDestroy(nullptr);
}

TEST(DecoderLifecycleTest, RefusesHalfAManagerAndFailedAllocation) {
  // Sets an allocation function but no matching free function; memory obtained through such a pair
  // could not be given back.
  VogMemoryManager half = {nullptr, [](void*, size_t) -> void* { return nullptr; }, nullptr};
  EXPECT_EQ(nullptr, VogDecoderCreate(&half));
  testing::CountingMemoryManager counting;
  // Makes the very first allocation fail, so creation has to return null and leave nothing live.
  counting.FailFromAllocation(0);
  EXPECT_EQ(nullptr, VogDecoderCreate(counting.manager()));
  EXPECT_EQ(0u, counting.num_live());
}

TEST(DecoderLifecycleTest, Version) { EXPECT_EQ(11002u, VogDecoderVersion()); }

// Starts decoding so that the setters that need a fresh decoder refuse.
void StartDecoding(VogDecoder* dec) {
  // Too short to tell the signature: the decoder asks for more.
  static const uint8_t kFirstByte[] = {0xFF};
  // A failing ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, kFirstByte, sizeof(kFirstByte)));
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderProcessInput(dec));
  // Without this release, the next VogDecoderSetInput could be refused because a span is still
  // held.
  VogDecoderReleaseInput(dec);
}

// For each way of restarting, every setter in the first table is tried fresh, after decoding has
// started, and after the restart; those in the second table must work on a started decoder.
TEST(DecoderSettingsTest, FreshOnlySettersRefuseOnceStartedUntilRewindOrReset) {
  using Setter = VogDecoderStatus (*)(VogDecoder*);
  // Lambdas without captures convert to plain function pointers, which is what lets them sit in
  // this table.
  const Setter fresh_only[] = {
      [](VogDecoder* d) { return VogDecoderSubscribeEvents(d, VOG_EVENT_IMAGE_INFO); },
      [](VogDecoder* d) { return VogDecoderSetParallelRunner(d, nullptr, nullptr); },
      [](VogDecoder* d) { return VogDecoderSetKeepOrientation(d, VOG_TRUE); },
      [](VogDecoder* d) { return VogDecoderSetUnpremultiplyAlpha(d, VOG_TRUE); },
      [](VogDecoder* d) { return VogDecoderSetRenderSpotcolors(d, VOG_FALSE); },
      [](VogDecoder* d) { return VogDecoderSetCoalescing(d, VOG_FALSE); },
  };
  const Setter any_time[] = {
      [](VogDecoder* d) { return VogDecoderSetProgressiveDetail(d, 2); },
      [](VogDecoder* d) { return VogDecoderSetDesiredIntensityTarget(d, 250.0f); },
      [](VogDecoder* d) { return VogDecoderSetDecompressBoxes(d, VOG_TRUE); },
      [](VogDecoder* d) { return VogDecoderSetCms(d, VogCmsInterface{}); },
  };
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  for (void (*restart)(VogDecoder*) : {VogDecoderRewind, VogDecoderReset}) {
    for (size_t i = 0; i < sizeof(fresh_only) / sizeof(fresh_only[0]); ++i) {
      SCOPED_TRACE(i);
      // The decoder is fresh in every round, either newly created or just restarted by the round
      // before.
      EXPECT_EQ(VOG_DECODER_OK, fresh_only[i](dec));
      StartDecoding(dec);
      EXPECT_EQ(VOG_DECODER_FAILED, fresh_only[i](dec));
      restart(dec);
      EXPECT_EQ(VOG_DECODER_OK, fresh_only[i](dec));
    }
    // One start serves all of these setters, since none of them needs a fresh decoder.
    StartDecoding(dec);
    for (Setter setter : any_time) EXPECT_EQ(VOG_DECODER_OK, setter(dec));
    restart(dec);
  }
  VogDecoderDestroy(dec);
}

// The runner record, the one the caller sets and the empty one made when
// decoding starts without, comes from the caller's manager and goes back to
// it; when it cannot be allocated, the setter or the decode fails.
TEST(DecoderSettingsTest, RunnerRecordComesFromTheCallersManager) {
  const uint8_t codestream[] = {0xFF, 0x0A, 0x41, 0x02};
  testing::CountingMemoryManager counting;
  VogDecoder* dec = VogDecoderCreate(counting.manager());
  ASSERT_NE(nullptr, dec);
  // Creation has its own allocations, so the later counts are taken relative to this one.
  const size_t live = counting.num_live();
  int runner_opaque = 0;
  const VogParallelRunner runner = [](void*, void*, VogParallelRunInit, VogParallelRunFunction,
                                      uint32_t, uint32_t) -> VogParallelRetCode { return 0; };
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetParallelRunner(dec, runner, &runner_opaque));
  EXPECT_EQ(live + 1, counting.num_live());
  // A new record replaces the old one, which is freed.
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetParallelRunner(dec, nullptr, nullptr));
  // A null runner still gets a record, which is why the count does not fall back to `live`.
  EXPECT_EQ(live + 1, counting.num_live());
  VogDecoderReset(dec);
  // The reset also drops the record, not just the caller's pointer in it.
  EXPECT_EQ(live, counting.num_live());
  counting.FailFromAllocation(0);
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetParallelRunner(dec, runner, &runner_opaque));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, codestream, sizeof(codestream)));
  // The setter above failed and left no record, so decoding must make an empty one itself and
  // fails on the same allocation limit.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
  // Passing -1 switches the injected failures off again.
  counting.FailFromAllocation(-1);
  // A failed decoder keeps failing, so it needs a restart before the next attempt.
  VogDecoderReset(dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, codestream, sizeof(codestream)));
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
  // The one extra allocation is the empty record made when decoding began without a runner.
  EXPECT_EQ(live + 1, counting.num_live());
  VogDecoderDestroy(dec);
  EXPECT_EQ(0u, counting.num_live());
  EXPECT_EQ(0u, counting.num_foreign_frees());
}

TEST(DecoderSettingsTest, RefusedValues) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  // Bits below 0x40 are statuses, not events.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSubscribeEvents(dec, 0x20));
  // One status bit spoils the whole mask, even beside a valid event.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSubscribeEvents(dec, VOG_EVENT_BOX_START | 1));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, 0x40 | 0x80));
  // The accepted range is 1 to 3, so 0 and 4 are the nearest values outside it.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetProgressiveDetail(dec, 0));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetProgressiveDetail(dec, 4));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetProgressiveDetail(dec, 3));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetDesiredIntensityTarget(dec, -1.0f));
  // Zero has to stay settable, as it selects the codestream's own target.
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetDesiredIntensityTarget(dec, 0.0f));
  VogDecoderDestroy(dec);
}

TEST(DecoderInputTest, SpanRules) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  const uint8_t bytes[4] = {0xFF, 0x0A, 0, 0};
  // A null pointer with a size would be read from.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetInput(dec, nullptr, 4));
  // The refused call must not leave a span behind, hence 0 bytes to give back.
  EXPECT_EQ(0u, VogDecoderReleaseInput(dec));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, bytes, 4));
  // A second span is refused while one is held, even if it is the same memory.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetInput(dec, bytes, 4));
  // Release returns the number of unread bytes: all 4, as nothing was processed. The second call
  // finds no span and returns 0.
  EXPECT_EQ(4u, VogDecoderReleaseInput(dec));
  EXPECT_EQ(0u, VogDecoderReleaseInput(dec));
  VogDecoderCloseInput(dec);
  // No span is held at this point, so the refusal comes from the closed input alone.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetInput(dec, bytes, 4));
  // A rewind reopens the input.
  VogDecoderRewind(dec);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, bytes, 4));
  VogDecoderDestroy(dec);
}

TEST(DecoderInputTest, FailureStaysUntilRewind) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, png, 4));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
  // No new input arrives between the two calls; the failure is remembered.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
  VogDecoderRewind(dec);
  const uint8_t bare[2] = {0xFF, 0x0A};
  // The failed span was never released, so this succeeds only because the rewind dropped it.
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, bare, 2));
  // The two bytes are a complete signature with no headers after them, so the decoder asks for
  // more instead of failing.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderProcessInput(dec));
  VogDecoderCloseInput(dec);
  // Needing input once the input is closed fails.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
  VogDecoderDestroy(dec);
}

TEST(DecoderSettingsTest, RewindKeepsSubscriptionsAndResetDropsThem) {
  const testing::Bytes file = testing::ContainerBuilder()
                                  .Signature()
                                  .Ftyp()
                                  .Jxlc({0xFF, 0x0A, 0x41, 0x02})
                                  .bytes();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  // The rewind comes first: the event expected in the second round proves that the subscription
  // outlived it. The reset ends that round.
  for (void (*restart)(VogDecoder*) : {VogDecoderRewind, VogDecoderReset}) {
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
    VogDecoderCloseInput(dec);
    EXPECT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
    restart(dec);
  }
  // After the reset nothing is subscribed: the headers are read silently.
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
  VogBasicInfo info;
  // The query works without any subscription, because it depends on the headers having been read
  // and not on an event having been returned.
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetBasicInfo(dec, &info));
  EXPECT_EQ(8u, info.xsize);
  VogDecoderDestroy(dec);
}

// On a decoder that was given no input, the box calls fail, while the basic information query asks
// for input: more data can still satisfy it.
TEST(DecoderQueriesTest, BoxQueriesNeedABoxEvent) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  char type[4];
  uint64_t size = 0;
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderGetBoxType(dec, type, VOG_FALSE));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderGetBoxSizeRaw(dec, &size));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderGetBoxSizeContents(dec, &size));
  uint8_t buffer[8];
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetBoxBuffer(dec, buffer, sizeof(buffer)));
  // With no buffer set there is nothing left unfilled, so the result is 0 rather than an error.
  EXPECT_EQ(0u, VogDecoderReleaseBoxBuffer(dec));
  VogBasicInfo info;
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderGetBasicInfo(dec, &info));
  // The same hint is expected after a rewind in the rewind test, so a change to it must be made in
  // both places.
  EXPECT_EQ(98u, VogDecoderSizeHintBasicInfo(dec));
  EXPECT_EQ(8u, VogDecoderGetIntendedDownsamplingRatio(dec));
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
