// SPDX-License-Identifier: BSD-3-Clause
// Tests of the encoder object's internal state: what the setters store, what
// a reset keeps and clears, the runner adapter, the statistics record, the
// diagnostic lines and allocation failures.
#include <vog/encode.h>
#include <vog/encoder_stats.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/diagnostic.h"
#include "core/encoder_statistics.h"
#include "encoder_api/encoder.h"
#include "encoder_api/encoder_test_helpers.h"
#include "encoder_api/output_processor_wrapper.h"
#include "encoder_api/user_runner.h"
#include "testing/counting_memory_manager.h"
#include "testing/read_file.h"

namespace vog {
namespace {

using vog::testing::BasicInfo;
using vog::testing::EncoderPtr;
using vog::testing::NewEncoder;

// Drives the exported encoder functions and then reads the fields of the encoder and its frame
// settings directly, so that effects no exported getter reports can be compared. Most tests build
// one encoder, call setters in the order under test and check both the returned status and the
// state left behind, including after a refused call. Some write internal fields or queue entries
// by hand to reach a state without encoding a frame. Others pass a counting memory manager, whose
// live count ties each allocation to the object that must release it. This accessor returns a
// reference into the live encoder, so it shows the effect of later setters and is valid only as
// long as the encoder.
const ImageMetadata& Meta(const VogEncoder* enc) { return enc->metadata.image_metadata; }

// The fields are written by hand, with values unlike those expected afterwards, so that a field
// which the reset skips stays visible. The checks then split the state in two: what belongs to one
// image goes back to its start value, while what the caller configured for the encoder object
// survives.
TEST(EncoderResetTest, ClearsReconstructionDataAndFrameIndex) {
  EncoderPtr enc = NewEncoder();
  // What a finished JPEG encode with a frame index leaves behind.
  enc->jpeg_metadata = {1, 2, 3};
  enc->frame_index.entries.push_back({true, 10, 0});
  enc->frame_index.entries.push_back({false, 10, 500});
  enc->use_container = true;
  enc->wrote_headers = true;
  enc->codestream_level = 10;
  enc->allow_expert_options = true;
  enc->brotli_effort = 9;
  enc->error = VOG_ENCODER_ERROR_NOT_SUPPORTED;
  VogCmsInterface cms = {};
  // The address serves only as a recognisable marker. Finding it again after the reset shows that
  // the interface set by the caller survived and was not replaced by another one.
  cms.parse_opaque = &cms;
  VogEncoderSetCms(enc.get(), cms);

  VogEncoderReset(enc.get());
  // A stale "jbrd" box or stale index entries must not reach the next encode.
  EXPECT_TRUE(enc->jpeg_metadata.empty());
  EXPECT_TRUE(enc->frame_index.entries.empty());
  // A cleared index is not all zero: its tick goes back to 1/1000, so the denominator is never
  // left at 0.
  EXPECT_EQ(enc->frame_index.tick_numerator, 1u);
  EXPECT_EQ(enc->frame_index.tick_denominator, 1000u);
  EXPECT_FALSE(enc->use_container);
  EXPECT_FALSE(enc->wrote_headers);
  // -1 stands for "no level chosen", which differs from both real levels used in these tests, 5
  // and 10.
  EXPECT_EQ(enc->codestream_level, -1);
  // Kept.
  EXPECT_TRUE(enc->allow_expert_options);
  EXPECT_EQ(enc->brotli_effort, 9);
  // The last error outlives the reset, so a caller that resets first can still ask afterwards what
  // went wrong.
  EXPECT_EQ(enc->error, VOG_ENCODER_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(enc->cms_interface.parse_opaque, &cms);
  EXPECT_TRUE(enc->cms_set);
}

// Fills each kind of storage that the encoder takes from the caller's manager, then resets. The
// manager is declared outside the inner block because the encoder releases its memory through it
// and so has to be destroyed first; the final count of 0 is read only after that.
TEST(EncoderResetTest, DropsQueueSettingsRunnerAndOutput) {
  testing::CountingMemoryManager mm;
  {
    EncoderPtr enc = NewEncoder(mm.manager());
    // Taken right after creation, so the reset must bring the number of live blocks back to
    // exactly this value: the frame settings, runner handle, queued box and output processor copy
    // added below all have to be released by the reset itself, not only by the destruction of the
    // encoder.
    const size_t baseline = mm.num_live();
    ASSERT_NE(VogEncoderFrameSettingsCreate(enc.get(), nullptr), nullptr);
    ASSERT_EQ(VogEncoderSetParallelRunner(enc.get(), nullptr, nullptr), VOG_ENCODER_SUCCESS);
    QueuedInput input;
    input.box = NewWithMemoryManager<QueuedBox>(&enc->memory_manager);
    ASSERT_NE(input.box, nullptr);
    input.box->contents = {1, 2, 3};
    enc->input_queue.push_back(std::move(input));
    // Pushing straight into the queue bypasses the code that keeps the box count, so the count is
    // set by hand to match the single queued box.
    enc->num_queued_boxes = 1;
    VogEncoderOutputProcessor p = {};
    // These three callbacks are enough for the processor to be accepted; the rest of the struct
    // stays zeroed. They are never expected to produce output here, since the test only needs an
    // external processor to be installed.
    p.request_buffer = [](void*, size_t*) -> void* { return nullptr; };
    p.commit_buffer = [](void*, size_t) {};
    p.finalize_position = [](void*, uint64_t) {};
    ASSERT_EQ(VogEncoderSetOutputProcessor(enc.get(), p), VOG_ENCODER_SUCCESS);
    EXPECT_TRUE(enc->output.external());

    VogEncoderReset(enc.get());
    EXPECT_TRUE(enc->input_queue.empty());
    EXPECT_EQ(enc->num_queued_boxes, 0u);
    EXPECT_TRUE(enc->frame_settings.empty());
    EXPECT_EQ(enc->runner, nullptr);
    EXPECT_FALSE(enc->output.external());
    EXPECT_EQ(mm.num_live(), baseline);
  }
  EXPECT_EQ(mm.num_live(), 0u);
  EXPECT_EQ(mm.num_foreign_frees(), 0u);
}

// One successful creation first measures how many allocations it takes; the loop then repeats the
// creation with the failure starting at each of them in turn. If a creation took 3 allocations,
// the rounds would fail from the first, the second and the third. Every partly built encoder has
// to return what it already holds, so the live count is 0 after each round.
TEST(EncoderCreateTest, EveryAllocationFailureReturnsNullWithoutLeaks) {
  testing::CountingMemoryManager mm;
  VogEncoder* enc = VogEncoderCreate(mm.manager());
  ASSERT_NE(enc, nullptr);
  const size_t allocations = mm.num_allocations();
  VogEncoderDestroy(enc);
  for (size_t fail = 0; fail < allocations; ++fail) {
    SCOPED_TRACE(fail);
    mm.FailFromAllocation(static_cast<int64_t>(fail));
    EXPECT_EQ(VogEncoderCreate(mm.manager()), nullptr);
    EXPECT_EQ(mm.num_live(), 0u);
  }
  // A negative position turns the simulated failures off again.
  mm.FailFromAllocation(-1);

  // Frame settings and runner handles through the same manager.
  enc = VogEncoderCreate(mm.manager());
  ASSERT_NE(enc, nullptr);
  // The failure lasts until it is switched off, so this one call makes both of the following
  // allocations fail. Creating frame settings reports it with a null pointer, while setting the
  // runner returns an error status and records the generic error. The encoder itself stays intact
  // and can still be destroyed normally.
  mm.FailFromAllocation(0);
  EXPECT_EQ(VogEncoderFrameSettingsCreate(enc, nullptr), nullptr);
  EXPECT_EQ(VogEncoderSetParallelRunner(enc, nullptr, nullptr), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(enc), VOG_ENCODER_ERROR_GENERIC);
  mm.FailFromAllocation(-1);
  VogEncoderDestroy(enc);
  EXPECT_EQ(mm.num_live(), 0u);
}

TEST(EncoderCreateTest, OutputProcessorCopyComesFromTheEncodersManager) {
  testing::CountingMemoryManager mm;
  {
    EncoderPtr enc = NewEncoder(mm.manager());
    VogEncoderOutputProcessor p = {};
    p.request_buffer = [](void*, size_t*) -> void* { return nullptr; };
    p.commit_buffer = [](void*, size_t) {};
    p.finalize_position = [](void*, uint64_t) {};
    // The copy is the call's only allocation: failing it fails the call and
    // keeps the internal output.
    mm.FailFromAllocation(0);
    EXPECT_EQ(VogEncoderSetOutputProcessor(enc.get(), p), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_GENERIC);
    EXPECT_FALSE(enc->output.external());
    mm.FailFromAllocation(-1);
    // Measured after the failed call, so the difference belongs to the successful one alone:
    // exactly one more live block, the copy of the processor. That the same call now succeeds also
    // shows that the earlier failure left the encoder usable.
    const size_t live = mm.num_live();
    ASSERT_EQ(VogEncoderSetOutputProcessor(enc.get(), p), VOG_ENCODER_SUCCESS);
    EXPECT_TRUE(enc->output.external());
    EXPECT_EQ(mm.num_live(), live + 1);
  }
  EXPECT_EQ(mm.num_live(), 0u);
  EXPECT_EQ(mm.num_foreign_frees(), 0u);
}

// With a null runner, the caller's opaque pointer is dropped and the address of the encoder's own
// handle is stored in its place. Code that reads runner_opaque must therefore not assume that it
// is always the pointer the caller passed.
TEST(EncoderRunnerTest, NullRunnerRunsInlineWithTheHandleAsOpaque) {
  EncoderPtr enc = NewEncoder();
  int opaque = 0;
  ASSERT_EQ(VogEncoderSetParallelRunner(enc.get(), nullptr, &opaque), VOG_ENCODER_SUCCESS);
  ASSERT_NE(enc->runner, nullptr);
  EXPECT_EQ(enc->runner->runner, nullptr);
  EXPECT_EQ(enc->runner->runner_opaque, enc->runner.get());
}

// Records the order in which tasks ran. The vector has no lock, so it only suits runners that call
// the tasks one after another, as the ones in these tests do.
struct TaskLog {
  std::vector<size_t> indices;
};

// Receives the job pointer that was handed to RunOnUserRunner, which has to point to a TaskLog.
void LogTask(void* job, size_t index) { static_cast<TaskLog*>(job)->indices.push_back(index); }

// Gives up at once, without calling the init function or any task, so that the only sign of
// trouble is its nonzero return value.
VogParallelRetCode FailingRunner(void*, void*, VogParallelRunInit, VogParallelRunFunction,
                                 uint32_t, uint32_t) {
  return -1;
}

// Counts its own calls through the opaque pointer, announces two threads through init before any
// task runs, and stops with -1 if init refuses. The loop counts from end down to start + 1 and
// uses i - 1, because an unsigned i could never drop below a start of 0. For the range 0 to 3 it
// runs tasks 2, 1, 0 with thread numbers 0, 1, 0, all on the calling thread.
VogParallelRetCode ReverseRunner(void* opaque, void* job, VogParallelRunInit init,
                                 VogParallelRunFunction func, uint32_t start, uint32_t end) {
  ++*static_cast<int*>(opaque);
  if (init(job, 2) != 0) return -1;
  for (uint32_t i = end; i > start; --i) func(job, i - 1, (i - 1) % 2);
  return 0;
}

// The adapter reports failure through its atomic flag, so each part reads that flag after the run.
// A fresh adapter has no runner and works inline; the others point at a handle on the stack, which
// has to outlive the run.
TEST(UserRunnerTest, RunsEveryTaskAndReportsRunnerFailure) {
  // No runner: in index order on the calling thread.
  UserRunnerAdapter inline_adapter;
  TaskLog log;
  RunOnUserRunner(&inline_adapter, &log, LogTask, 4);
  EXPECT_EQ(log.indices, std::vector<size_t>({0, 1, 2, 3}));
  EXPECT_EQ(inline_adapter.failed.load(std::memory_order_acquire), 0);

  // The caller's runner, which may run them in any order.
  int calls = 0;
  ParallelRunnerHandle handle{ReverseRunner, &calls};
  UserRunnerAdapter adapter;
  adapter.runner = &handle;
  log.indices.clear();
  RunOnUserRunner(&adapter, &log, LogTask, 3);
  EXPECT_EQ(log.indices, std::vector<size_t>({2, 1, 0}));
  EXPECT_EQ(calls, 1);
  // An empty range never reaches the caller's runner: the call counter stays at 1 and the failure
  // flag stays clear.
  RunOnUserRunner(&adapter, &log, LogTask, 0);
  EXPECT_EQ(calls, 1) << "a count of 0 runs nothing";
  EXPECT_EQ(adapter.failed.load(std::memory_order_acquire), 0);

  ParallelRunnerHandle failing{FailingRunner, nullptr};
  UserRunnerAdapter failing_adapter;
  failing_adapter.runner = &failing;
  RunOnUserRunner(&failing_adapter, &log, LogTask, 3);
  // The nonzero return value of the runner ends up as 1 in the flag. Code that uses the adapter
  // must look at the flag after the run, since the tasks may not have run at all.
  EXPECT_EQ(failing_adapter.failed.load(std::memory_order_acquire), 1);
}

// Gives the fields distinctive values so that a swapped or forgotten one shows up. Several are
// translated and not just copied: a nonzero exponent width marks the samples as floating point,
// keeping the stored profile turns XYB coding off, alpha_bits of 10 makes the first of the two
// extra channels an alpha channel of that depth, and any nonzero flag, such as the 7 in
// relative_to_max_display, becomes true.
TEST(ImageSettingsTest, BasicInfoFillsTheHeaders) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(640, 480);
  info.bits_per_sample = 16;
  info.exponent_bits_per_sample = 5;
  info.uses_stored_profile = VOG_TRUE;
  info.orientation = VOG_ORIENTATION_ROTATED_90_CW;
  info.num_extra_channels = 2;
  info.alpha_bits = 10;
  info.alpha_exponent_bits = 0;
  info.intensity_target = 400.0f;
  info.min_nits = 0.5f;
  info.relative_to_max_display = 7;
  info.linear_below = 0.25f;
  info.have_animation = VOG_TRUE;
  info.animation = {24, 1001, 3, VOG_TRUE};
  info.intrinsic_xsize = 320;
  info.intrinsic_ysize = 240;
  // The reserved bytes get a nonzero pattern so that the memcmp below can tell a copy of the whole
  // struct from one that leaves them out.
  memset(info.reserved, 0x33, sizeof(info.reserved));
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);

  const CodestreamMetadata& md = enc->metadata;
  // A reference into the encoder, not a copy, so the check after the second VogEncoderSetBasicInfo
  // sees the new state through the same name.
  const ImageMetadata& m = md.image_metadata;
  EXPECT_EQ(md.size.XSize(), 640u);
  EXPECT_EQ(md.size.YSize(), 480u);
  EXPECT_EQ(m.bit_depth.bits_per_sample, 16u);
  EXPECT_EQ(m.bit_depth.exponent_bits_per_sample, 5u);
  EXPECT_TRUE(m.bit_depth.floating_point_sample);
  EXPECT_FALSE(m.modular_16_bit_buffer_sufficient) << "16-bit colour coded as is";
  EXPECT_TRUE(m.have_intrinsic_size);
  EXPECT_EQ(m.intrinsic_size.XSize(), 320u);
  EXPECT_EQ(m.intrinsic_size.YSize(), 240u);
  ASSERT_EQ(m.num_extra_channels, 2u);
  ASSERT_EQ(m.extra_channel_info.size(), 2u);
  EXPECT_EQ(m.extra_channel_info[0].type, ExtraChannelType::kAlpha);
  EXPECT_EQ(m.extra_channel_info[0].bit_depth.bits_per_sample, 10u);
  EXPECT_FALSE(m.xyb_encoded);
  EXPECT_EQ(m.orientation, 6u);
  EXPECT_EQ(m.tone_mapping.intensity_target, 400.0f);
  EXPECT_EQ(m.tone_mapping.min_nits, 0.5f);
  EXPECT_TRUE(m.tone_mapping.relative_to_max_display);
  EXPECT_EQ(m.tone_mapping.linear_below, 0.25f);
  EXPECT_TRUE(m.have_animation);
  EXPECT_EQ(m.animation.tps_numerator, 24u);
  EXPECT_EQ(m.animation.tps_denominator, 1001u);
  EXPECT_EQ(m.animation.num_loops, 3u);
  EXPECT_TRUE(m.animation.have_timecodes);
  EXPECT_TRUE(enc->basic_info_set);
  EXPECT_TRUE(enc->intensity_target_set);
  EXPECT_EQ(memcmp(&enc->basic_info, &info, sizeof(info)), 0) << "copied whole, padding too";

  // Set again without an intrinsic size, the earlier one is gone.
  info.intrinsic_xsize = 0;
  info.intrinsic_ysize = 0;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_FALSE(m.have_intrinsic_size);

  // An intrinsic size equal to the image size is no intrinsic size.
  EncoderPtr plain = NewEncoder();
  VogBasicInfo same = BasicInfo(64, 32);
  same.intrinsic_xsize = 64;
  same.intrinsic_ysize = 32;
  ASSERT_EQ(VogEncoderSetBasicInfo(plain.get(), &same), VOG_ENCODER_SUCCESS);
  EXPECT_FALSE(Meta(plain.get()).have_intrinsic_size);
  EXPECT_TRUE(Meta(plain.get()).xyb_encoded);
  EXPECT_TRUE(Meta(plain.get()).modular_16_bit_buffer_sufficient);
}

TEST(ImageSettingsTest, FailedStepKeepsEarlierSteps) {
  // A level failure comes last: the basic info counts as set.
  EncoderPtr enc = NewEncoder();
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 5), VOG_ENCODER_SUCCESS);
  // A side of 300000 is above 2^18 = 262144, which level 5 does not allow. The level is checked
  // only after everything has been stored, so an error from this call does not mean that the old
  // state is still in place.
  VogBasicInfo info = BasicInfo(300000, 1);
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_ERROR);
  EXPECT_TRUE(enc->basic_info_set);
  EXPECT_EQ(enc->metadata.size.XSize(), 300000u);
  // A bad orientation stops before the basic info is copied.
  EncoderPtr other = NewEncoder();
  info = BasicInfo(10, 10);
  // Orientations run from 1 to 8, so 9 is refused. By then the size step has already run, which is
  // why the width reads 10 although the basic info does not count as set.
  info.orientation = static_cast<VogOrientation>(9);
  EXPECT_EQ(VogEncoderSetBasicInfo(other.get(), &info), VOG_ENCODER_ERROR);
  EXPECT_FALSE(other->basic_info_set);
  EXPECT_EQ(other->metadata.size.XSize(), 10u);
}

// The flag is a verdict over all channels together, so every setter that touches one of them has
// to compute it anew. Here it goes true, false with a 13-bit channel at index 2, still false when
// the same basic info is set again, true once that channel is cut off, and false with 16-bit
// alpha.
TEST(ImageSettingsTest, SixteenBitBufferFlagFollowsEveryChannel) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.num_extra_channels = 3;
  info.alpha_bits = 8;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_TRUE(Meta(enc.get()).modular_16_bit_buffer_sufficient);
  VogExtraChannelInfo ec;
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_THERMAL, &ec);
  ec.bits_per_sample = 13;
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 2, &ec), VOG_ENCODER_SUCCESS);
  EXPECT_FALSE(Meta(enc.get()).modular_16_bit_buffer_sufficient);
  // Alpha stays 8 bits: the 13-bit channel still rules.
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_FALSE(Meta(enc.get()).modular_16_bit_buffer_sufficient);
  // Fewer channels drop the wide one.
  info.num_extra_channels = 2;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_TRUE(Meta(enc.get()).modular_16_bit_buffer_sufficient);
  info.alpha_bits = 16;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  EXPECT_FALSE(Meta(enc.get()).modular_16_bit_buffer_sufficient);
}

TEST(ImageSettingsTest, ExtraChannelFields) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.num_extra_channels = 1;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderSetExtraChannelName(enc.get(), 0, "old", 3), VOG_ENCODER_SUCCESS);
  VogExtraChannelInfo ec;
  VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_SPOT_COLOR, &ec);
  ec.bits_per_sample = 12;
  ec.dim_shift = 2;
  // The length comes without any text, so it has to be ignored. Setting the info also clears the
  // name "old" given before, which means a name has to be set after the info and not before it.
  ec.name_length = 99;
  // Any nonzero value counts as true here, so 5 is stored as a plain bool.
  ec.alpha_premultiplied = 5;
  ec.spot_color[0] = 0.1f;
  ec.spot_color[3] = 0.9f;
  ec.cfa_channel = 4;
  ASSERT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 0, &ec), VOG_ENCODER_SUCCESS);
  const ExtraChannelInfo& stored = Meta(enc.get()).extra_channel_info[0];
  EXPECT_EQ(stored.type, ExtraChannelType::kSpotColour);
  EXPECT_EQ(stored.bit_depth.bits_per_sample, 12u);
  EXPECT_FALSE(stored.bit_depth.floating_point_sample);
  EXPECT_EQ(stored.dim_shift, 2u);
  EXPECT_TRUE(stored.name.empty()) << "the name is only set by its own setter";
  EXPECT_TRUE(stored.alpha_associated);
  EXPECT_EQ(stored.spot_color[0], 0.1f);
  EXPECT_EQ(stored.spot_color[3], 0.9f);
  EXPECT_EQ(stored.cfa_channel, 4u);
  // The explicit length decides where the name ends. With a zero byte in the middle, all 3 bytes
  // have to be kept, where a copy up to the terminator would leave just "a".
  const char name[] = {'a', '\0', 'b'};
  ASSERT_EQ(VogEncoderSetExtraChannelName(enc.get(), 0, name, 3), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(Meta(enc.get()).extra_channel_info[0].name, std::string(name, 3));
}

// The target can come from the basic info or, when that leaves it at 0, from the transfer function
// of the colour encoding. The flag intensity_target_set records whether the basic info supplied
// the value: a default filled in by the colour encoding leaves it false, and an explicit 4000 is
// not overwritten by the 10000 of PQ.
TEST(ImageSettingsTest, IntensityTargetDefaultsFromTheColourEncoding) {
  struct Case {
    const char* what;
    VogTransferFunction transfer;
    float explicit_target;
    float want;
  };
  const Case cases[] = {
      {"PQ", VOG_TRANSFER_FUNCTION_PQ, 0.0f, 10000.0f},
      {"HLG", VOG_TRANSFER_FUNCTION_HLG, 0.0f, 1000.0f},
      {"sRGB", VOG_TRANSFER_FUNCTION_SRGB, 0.0f, 255.0f},
      {"PQ with an explicit target", VOG_TRANSFER_FUNCTION_PQ, 4000.0f, 4000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderPtr enc = NewEncoder();
    VogBasicInfo info = BasicInfo(8, 8);
    info.intensity_target = c.explicit_target;
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    VogColorEncoding colour;
    VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
    colour.transfer_function = c.transfer;
    ASSERT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(Meta(enc.get()).tone_mapping.intensity_target, c.want);
    EXPECT_EQ(enc->intensity_target_set, c.explicit_target != 0.0f);
    // Basic info set again with 0 takes the encoding's default and keeps it.
    info.intensity_target = 0.0f;
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    // The expected value is worked out from the transfer function and not taken from c.want,
    // because the two differ in the explicit case: the 4000 is given up when the basic info is set
    // again with 0, and PQ supplies 10000. In the other cases both are the same.
    EXPECT_EQ(Meta(enc.get()).tone_mapping.intensity_target,
              c.transfer == VOG_TRANSFER_FUNCTION_PQ    ? 10000.0f
              : c.transfer == VOG_TRANSFER_FUNCTION_HLG ? 1000.0f
                                                        : 255.0f);
    EXPECT_TRUE(enc->intensity_target_set);
  }
}

TEST(ImageSettingsTest, IccProfileWithoutColourManagementIsKeptUnparsed) {
  EncoderPtr enc = NewEncoder();
  // NewEncoder may hand out an encoder with colour management in place, so the flag is cleared by
  // hand to reach the path that has no module to parse a profile.
  enc->cms_set = false;
  VogBasicInfo info = BasicInfo(8, 8);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  // Six bytes cannot hold even the 128-byte header of an ICC profile. That they are accepted and
  // stored byte for byte shows that the path without a module does not look into them.
  const uint8_t icc[6] = {9, 8, 7, 6, 5, 4};
  ASSERT_EQ(VogEncoderSetICCProfile(enc.get(), icc, sizeof(icc)), VOG_ENCODER_SUCCESS);
  const ColourEncoding& c = Meta(enc.get()).colour_encoding;
  EXPECT_TRUE(c.want_icc);
  EXPECT_FALSE(c.cmyk);
  EXPECT_EQ(c.icc, std::vector<uint8_t>(icc, icc + sizeof(icc)));
  EXPECT_TRUE(enc->colour_encoding_set);
}

// Each factor has its own weight table and its own mask bit: 1 for 2x, 2 for 4x and 4 for 8x. Each
// case lists only the nonzero weights. For 4x, mode 0 sets indices 19, 24 and 49 to 1; mode 1
// zeroes index 19, halves index 24 and keeps 49. For 2x the two modes give the same table.
TEST(ImageSettingsTest, UpsamplingModeWeightTables) {
  // Indices of the weights set by nearest neighbour (mode 0); pixel dots
  // (mode 1) then zero or halve some of them.
  struct Case {
    int64_t factor, mode;
    uint32_t mask;
    std::vector<std::pair<size_t, float>> nonzero;
  };
  const Case cases[] = {
      {2, 0, 1, {{9, 1.0f}}},
      {2, 1, 1, {{9, 1.0f}}},
      {4, 0, 2, {{19, 1.0f}, {24, 1.0f}, {49, 1.0f}}},
      {4, 1, 2, {{24, 0.5f}, {49, 1.0f}}},
      {8, 0, 4, {{39, 1.0f}, {44, 1.0f}, {49, 1.0f}, {54, 1.0f}, {119, 1.0f}, {124, 1.0f},
                 {129, 1.0f}, {174, 1.0f}, {179, 1.0f}, {204, 1.0f}}},
      {8, 1, 4, {{54, 0.5f}, {124, 0.5f}, {129, 1.0f}, {174, 1.0f}, {179, 1.0f}, {204, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.factor << "x mode " << c.mode);
    EncoderPtr enc = NewEncoder();
    CustomTransformData& t = enc->metadata.transform_data;
    // Pre-filled so that every weight the mode does not set shows as wrong.
    std::fill(std::begin(t.upsampling2_weights), std::end(t.upsampling2_weights), 7.0f);
    std::fill(std::begin(t.upsampling4_weights), std::end(t.upsampling4_weights), 7.0f);
    std::fill(std::begin(t.upsampling8_weights), std::end(t.upsampling8_weights), 7.0f);
    ASSERT_EQ(VogEncoderSetUpsamplingMode(enc.get(), c.factor, c.mode), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(t.custom_weights_mask, c.mask);
    const float* weights = c.factor == 2   ? t.upsampling2_weights
                           : c.factor == 4 ? t.upsampling4_weights
                                           : t.upsampling8_weights;
    const size_t count = c.factor == 2 ? 15 : c.factor == 4 ? 55 : 210;
    // Starts from all zeros and fills in the listed weights, so the comparison covers the whole
    // table: a leftover 7 or a weight set at a wrong index fails just as a wrong value does.
    std::vector<float> want(count, 0.0f);
    for (const auto& [index, value] : c.nonzero) want[index] = value;
    EXPECT_EQ(std::vector<float>(weights, weights + count), want);
    // The other factors are untouched.
    if (c.factor != 2) {
      EXPECT_EQ(t.upsampling2_weights[0], 7.0f);
    }
    if (c.factor != 8) {
      EXPECT_EQ(t.upsampling8_weights[0], 7.0f);
    }
    // -1 goes back to the default kernel of that factor only.
    ASSERT_EQ(VogEncoderSetUpsamplingMode(enc.get(), 2, 0), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderSetUpsamplingMode(enc.get(), c.factor, -1), VOG_ENCODER_SUCCESS);
    // The mask is edited bit by bit. For 4x it goes from 2 to 3 when the 2x mode is set, then back
    // to 1 when 4x returns to its default. For 2x the last call clears the only bit, which leaves
    // 0.
    EXPECT_EQ(t.custom_weights_mask, c.factor == 2 ? 0u : 1u);
  }
}

TEST(ImageSettingsTest, SwitchesFreezeOnceHeadersAreWritten) {
  EncoderPtr enc = NewEncoder();
  // Any nonzero value switches the container on, and until the headers are written a switch can
  // still be turned back, as the later call with 0 does.
  EXPECT_EQ(VogEncoderUseContainer(enc.get(), 5), VOG_ENCODER_SUCCESS);
  EXPECT_TRUE(enc->use_container);
  EXPECT_EQ(VogEncoderStoreJPEGMetadata(enc.get(), 1), VOG_ENCODER_SUCCESS);
  EXPECT_TRUE(enc->store_jpeg_metadata);
  EXPECT_EQ(VogEncoderUseBoxes(enc.get()), VOG_ENCODER_SUCCESS);
  EXPECT_TRUE(enc->use_boxes);
  EXPECT_EQ(VogEncoderUseContainer(enc.get(), 0), VOG_ENCODER_SUCCESS);
  EXPECT_FALSE(enc->use_container);
  // Set by hand in place of real output. From here on the choices would no longer match bytes
  // already written, so each of the setters has to refuse and leave its field as it was.
  enc->wrote_headers = true;
  for (VogEncoderStatus status :
       {VogEncoderUseContainer(enc.get(), 1), VogEncoderStoreJPEGMetadata(enc.get(), 0),
        VogEncoderUseBoxes(enc.get()), VogEncoderSetCodestreamLevel(enc.get(), 10)}) {
    EXPECT_EQ(status, VOG_ENCODER_ERROR);
    EXPECT_EQ(enc->error, VOG_ENCODER_ERROR_API_USAGE);
  }
  EXPECT_FALSE(enc->use_container);
  EXPECT_TRUE(enc->store_jpeg_metadata);
  EXPECT_EQ(enc->codestream_level, -1);
  // An unknown level is refused as unsupported before the state is looked at.
  EXPECT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 6), VOG_ENCODER_ERROR);
  EXPECT_EQ(enc->error, VOG_ENCODER_ERROR_NOT_SUPPORTED);
}

// Expects the lowest level that allows an image, or -1 when not even level 10 does. The setups
// write the metadata directly, because the exported setters may refuse such values before the
// level function sees them. Sizes sit just past a limit: 2^30 x (2^10 + 1) is 2^40 + 2^30 pixels,
// 262145 is 2^18 + 1, and the profile has 2^22 + 1 bytes. An ASSERT inside a setup leaves only
// that lambda, not the test.
TEST(ImageSettingsTest, RequiredLevelReasons) {
  struct Case {
    const char* what;
    void (*setup)(VogEncoder*);
    int32_t level;
    const char* reason;
  };
  const Case cases[] = {
      {"small", [](VogEncoder*) {}, 5, nullptr},
      {"2^40 pixels and more",
       [](VogEncoder* e) { ASSERT_TRUE(e->metadata.size.Set(1u << 30, (1u << 10) + 1).ok()); }, -1,
       "Too large image dimensions"},
      {"257 extra channels",
       [](VogEncoder* e) { e->metadata.image_metadata.num_extra_channels = 257; }, -1,
       "Too many extra channels"},
      {"wide buffers",
       [](VogEncoder* e) { e->metadata.image_metadata.modular_16_bit_buffer_sufficient = false; },
       10, "Too high modular bit depth"},
      {"2^18 + 1 rows", [](VogEncoder* e) { ASSERT_TRUE(e->metadata.size.Set(1, 262145).ok()); },
       10, "Too large image dimensions"},
      {"ICC profile above 4 MiB",
       [](VogEncoder* e) {
         ColourEncoding& c = e->metadata.image_metadata.colour_encoding;
         c.want_icc = true;
         c.icc.assign((size_t{1} << 22) + 1, 0);
       },
       10, "Too large ICC profile"},
      {"unwanted ICC bytes do not count",
       [](VogEncoder* e) {
         ColourEncoding& c = e->metadata.image_metadata.colour_encoding;
         c.want_icc = false;
         c.icc.assign((size_t{1} << 22) + 1, 0);
       },
       5, nullptr},
      {"five extra channels",
       [](VogEncoder* e) {
         e->metadata.image_metadata.num_extra_channels = 5;
         e->metadata.image_metadata.extra_channel_info.resize(5);
       },
       10, "Too many extra channels"},
      {"black channel",
       [](VogEncoder* e) {
         e->metadata.image_metadata.num_extra_channels = 1;
         e->metadata.image_metadata.extra_channel_info.resize(1);
         e->metadata.image_metadata.extra_channel_info[0].type = ExtraChannelType::kBlack;
       },
       10, "CMYK channel not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderPtr enc = NewEncoder();
    ASSERT_TRUE(enc->metadata.size.Set(16, 16).ok());
    c.setup(enc.get());
    // Preset to a text that no case expects, so that a null afterwards proves the function wrote
    // it. Callers can therefore rely on the reason being reset when level 5 is enough.
    const char* reason = "untouched";
    EXPECT_EQ(RequiredCodestreamLevel(*enc, &reason), c.level);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, nullptr);
    } else {
      EXPECT_STREQ(reason, c.reason);
    }
    EXPECT_EQ(VogEncoderGetRequiredCodestreamLevel(enc.get()), c.level);
  }
}

// Collects diagnostic lines for later comparison. The sink is a static function so that it fits a
// plain function pointer, and the object travels in the opaque argument. Each line is copied into
// a string, so the text passed in need not outlive the call.
struct CapturedLines {
  std::vector<std::string> lines;
  static void Sink(void* opaque, const char* line) {
    static_cast<CapturedLines*>(opaque)->lines.push_back(line);
  }
};

// Replaces "encode:<line>:" by "encode:N:" so that the lines compare whole.
std::string WithoutLineNumber(const std::string& line) {
  // The number changes whenever the source that prints the line is edited, so it is cut out:
  // "encode:123: text" gives "encode:" + "N" + ": text". A line with fewer than two colons is
  // returned unchanged; with none at all, first + 1 wraps to 0 and the second search fails as
  // well.
  const size_t first = line.find(':');
  const size_t second = line.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) return line;
  return line.substr(0, first + 1) + "N" + line.substr(second);
}

// Each of the three refused calls has to print exactly one line, in call order. The first basic
// info fails as a float description, the second as an integer depth with 25 bits, and the third
// call asks for a custom input depth.
TEST(DiagnosticsTest, BitDepthAndBitDepthTypeLines) {
  CapturedLines captured;
  SetDiagnosticSinkForTest(CapturedLines::Sink, &captured);
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.bits_per_sample = 33;
  info.exponent_bits_per_sample = 8;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_ERROR);
  info.bits_per_sample = 25;
  info.exponent_bits_per_sample = 0;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_ERROR);
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  VogBitDepth depth = {VOG_BIT_DEPTH_CUSTOM, 8, 0};
  EXPECT_EQ(VogEncoderSetFrameBitDepth(fs, &depth), VOG_ENCODER_ERROR);
  // The sink holds a pointer to a local object, so it is removed before that object goes out of
  // scope; otherwise a diagnostic from a later test would write through a dangling pointer.
  SetDiagnosticSinkForTest(nullptr, nullptr);

  ASSERT_EQ(captured.lines.size(), 3u);
  EXPECT_EQ(WithoutLineNumber(captured.lines[0]),
            "encode:N: Invalid float description: bits per sample = 33, exp bits = 8\n");
  EXPECT_EQ(WithoutLineNumber(captured.lines[1]), "encode:N: Invalid value for bits_per_sample\n");
  EXPECT_EQ(WithoutLineNumber(captured.lines[2]),
            "encode:N: Only VOG_BIT_DEPTH_FROM_PIXEL_FORMAT and VOG_BIT_DEPTH_FROM_CODESTREAM is "
            "implemented for input buffers.\n");
}

// Distances for colour and for extra channels follow the same rules: 0 stays 0, a tiny positive
// value such as 0.005 is raised to 0.01, and 25 is still accepted. Settings created after the
// basic info start with one extra-channel distance of 0 per channel.
TEST(FrameSettingsStateTest, DistancesAreNormalised) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.num_extra_channels = 2;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  CompressionParams& p = fs->values.params;
  EXPECT_EQ(p.ec_distances, std::vector<float>({0.0f, 0.0f}));
  struct Case {
    float in, stored;
  };
  for (const Case& c : {Case{0.005f, 0.01f}, Case{0.0f, 0.0f}, Case{25.0f, 25.0f},
                        Case{0.01f, 0.01f}, Case{1.5f, 1.5f}}) {
    ASSERT_EQ(VogEncoderSetFrameDistance(fs, c.in), VOG_ENCODER_SUCCESS) << c.in;
    EXPECT_EQ(p.distance, c.stored) << c.in;
    ASSERT_EQ(VogEncoderSetExtraChannelDistance(fs, 1, c.in), VOG_ENCODER_SUCCESS) << c.in;
    EXPECT_EQ(p.ec_distances[1], c.stored) << c.in;
  }
  // Above the upper limit of 25 the call fails and stores nothing, so the 1.5 from the last round
  // of the loop is still there.
  EXPECT_EQ(VogEncoderSetFrameDistance(fs, 25.5f), VOG_ENCODER_ERROR);
  EXPECT_EQ(p.distance, 1.5f);
  // A list that is too short is first grown to one entry per channel.
  p.ec_distances.clear();
  // Setting index 1 in the emptied list first has to make room for both channels; index 0 gets the
  // default of 0. A value of -1 is accepted for an extra channel and stored as is, without being
  // raised to 0.01.
  ASSERT_EQ(VogEncoderSetExtraChannelDistance(fs, 1, -1.0f), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(p.ec_distances, std::vector<float>({0.0f, -1.0f}));
}

TEST(FrameSettingsStateTest, CopyKeepsValuesButTakesTheCurrentLevel) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(8, 8);
  info.num_extra_channels = 2;
  info.uses_stored_profile = VOG_TRUE;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* first = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(first->values.params.level, -1);
  ASSERT_EQ(VogEncoderSetFrameLossless(first, VOG_TRUE), VOG_ENCODER_SUCCESS);
  // Effort and the stored speed tier are different scales: effort 2 appears as speed_tier 8 in the
  // parameters, and the copy carries the translated value.
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(first, VOG_OPTION_EFFORT, 2), VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(first, VOG_OPTION_FRAME_INDEX, 1),
            VOG_ENCODER_SUCCESS);
  VogBlendInfo blend = {2, 1, 0, VOG_TRUE};
  ASSERT_EQ(VogEncoderSetExtraChannelBlendInfo(first, 1, &blend), VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderSetFrameName(first, "first"), VOG_ENCODER_SUCCESS);
  VogEncoderStats* stats = VogEncoderStatsCreate();
  VogEncoderCollectStats(first, stats);

  // Raised between the two creations, so that the copy can be told apart from its source: it takes
  // level 10 from the encoder, while the first settings keep the -1 they were created with.
  ASSERT_EQ(VogEncoderSetCodestreamLevel(enc.get(), 10), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* copy = VogEncoderFrameSettingsCreate(enc.get(), first);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->values.lossless);
  EXPECT_EQ(copy->values.params.speed_tier, 8);
  EXPECT_TRUE(copy->values.frame_index);
  ASSERT_EQ(copy->values.extra_channel_blend.size(), 2u);
  EXPECT_EQ(copy->values.extra_channel_blend[1].blend_mode, 2u);
  EXPECT_EQ(copy->values.extra_channel_blend[0].blend_mode, 0u);
  EXPECT_EQ(copy->values.name, "first");
  EXPECT_EQ(copy->values.header.name_length, 5u);
  // The statistics target is shared and not duplicated: both settings point to the same record,
  // which therefore has to stay alive as long as either of them may still write to it.
  EXPECT_EQ(copy->values.stats, first->values.stats);
  EXPECT_EQ(copy->values.params.level, 10);
  EXPECT_EQ(first->values.params.level, -1) << "existing settings keep their level";
  // The copy is deep: changing one leaves the other.
  ASSERT_EQ(VogEncoderSetFrameName(copy, "copy"), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(first->values.name, "first");

  // A header clears the name.
  VogFrameHeader header;
  // Setting a header also empties the name, so a caller who wants both has to set the header first
  // and the name afterwards.
  VogEncoderInitFrameHeader(&header);
  header.duration = 7;
  ASSERT_EQ(VogEncoderSetFrameHeader(copy, &header), VOG_ENCODER_SUCCESS);
  EXPECT_TRUE(copy->values.name.empty());
  EXPECT_EQ(copy->values.header.duration, 7u);
  VogEncoderStatsDestroy(stats);
}

TEST(FrameSettingsStateTest, BrotliEffortReachesTheEncoder) {
  EncoderPtr enc = NewEncoder();
  VogEncoderFrameSettings* fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(fs, VOG_OPTION_BROTLI_EFFORT, 5),
            VOG_ENCODER_SUCCESS);
  // Although set through the frame settings, this option is stored twice: in the parameters of
  // these settings and in the encoder itself, so it reaches beyond this one settings object.
  EXPECT_EQ(enc->brotli_effort, 5);
  EXPECT_EQ(fs->values.params.brotli_effort, 5);
  // The address of the local variable is only a marker. It shows that the opaque pointer is stored
  // even when the callback is null.
  VogEncoderSetDebugImageCallback(fs, nullptr, &enc);
  EXPECT_EQ(fs->values.params.debug_images.opaque, &enc);
}

// Fills the record so that each number points back to its field and index, which makes a wrong
// mapping or a skipped field visible. It then checks the lookup by key, merging directly, and the
// same operations through the exported functions.
TEST(EncoderStatsTest, KeysAndMerge) {
  EncoderStats stats;
  for (size_t i = 0; i < kNumStatsLayers; ++i) {
    stats.layers[i] = {i + 100, i + 200, i + 300, i + 1000, 0.5 * static_cast<double>(i)};
  }
  stats.unnamed_counter = 77;
  for (size_t i = 0; i < kNumBlockCounters; ++i) stats.block_counts[i] = 10 * (i + 1);
  stats.num_iterations = 9;

  // Key -> value: layers give their total bits; block keys skip the 8×16
  // (index 4) and 8×32 (index 5) counters, keys 22 and 23 share index 9.
  const uint64_t want[27] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                             1009, 1010, 1011, 1012, 1013, 1014, 10,   20,   30,
                             40,   70,   80,   90,   100,  100,  110,  9,    0};
  // Layer keys 0 to 14 give i + 1000. Block counters hold 10 * (index + 1), so key 18 gives 40
  // from index 3 and key 19 gives 70 from index 6. Key 25 is the iteration count, and 26 is past
  // the last key and gives 0, as do -1 and 1000. The value 77 of unnamed_counter appears under
  // none of them.
  for (int key = 0; key < 27; ++key) EXPECT_EQ(stats.ValueForKey(key), want[key]) << key;
  EXPECT_EQ(stats.ValueForKey(-1), 0u);
  EXPECT_EQ(stats.ValueForKey(1000), 0u);
  stats.num_iterations = -3;
  // The count is signed but the result is not, so a negative count comes back as its 64-bit two's
  // complement: -3 reads as 2^64 - 3.
  EXPECT_EQ(stats.ValueForKey(25), static_cast<uint64_t>(int64_t{-3}));
  stats.num_iterations = 9;

  EncoderStats copy = stats;
  // Source and target are the same object here, so each field is read and written in one place and
  // simply doubles, 9 to 18 and 77 to 154. The entropies are doubles, yet they can be compared
  // exactly, since multiplying by 2 does not round them.
  stats.Merge(stats);
  for (size_t i = 0; i < kNumStatsLayers; ++i) {
    EXPECT_EQ(stats.layers[i].clustered_histograms, 2 * copy.layers[i].clustered_histograms);
    EXPECT_EQ(stats.layers[i].extra_bits, 2 * copy.layers[i].extra_bits);
    EXPECT_EQ(stats.layers[i].histogram_bits, 2 * copy.layers[i].histogram_bits);
    EXPECT_EQ(stats.layers[i].total_bits, 2 * copy.layers[i].total_bits);
    EXPECT_EQ(stats.layers[i].clustered_entropy, 2 * copy.layers[i].clustered_entropy);
  }
  EXPECT_EQ(stats.unnamed_counter, 154u);
  for (size_t i = 0; i < kNumBlockCounters; ++i) {
    EXPECT_EQ(stats.block_counts[i], 2 * copy.block_counts[i]);
  }
  EXPECT_EQ(stats.num_iterations, 18);

  EncoderStats sum;
  // Merging into an empty record copies the values, and merging an empty record changes nothing,
  // so key 22 still gives the 100 of index 9.
  sum.Merge(copy);
  sum.Merge(EncoderStats());
  EXPECT_EQ(sum.ValueForKey(22), 100u);
  EXPECT_EQ(sum.unnamed_counter, 77u);

  // Through the exported functions.
  VogEncoderStats* a = VogEncoderStatsCreate();
  VogEncoderFrameSettings* fs = nullptr;
  EncoderPtr enc = NewEncoder();
  fs = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  // Collecting makes the settings point at the record behind the handle. The assignment through
  // that pointer below therefore fills what the exported functions read from the handle; after
  // merging it with itself, layer 3 reads 2 * 1003 = 2006.
  VogEncoderCollectStats(fs, a);
  ASSERT_NE(fs->values.stats, nullptr);
  *fs->values.stats = copy;
  VogEncoderStatsMerge(a, a);
  EXPECT_EQ(VogEncoderStatsGet(a, VOG_ENCODER_STATS_LAYER_3_BITS), 2006u);
  EXPECT_EQ(VogEncoderStatsGet(a, VOG_ENCODER_STATS_NUM_32X64_BLOCKS),
            VogEncoderStatsGet(a, VOG_ENCODER_STATS_NUM_64X32_BLOCKS));
  EXPECT_EQ(VogEncoderStatsGet(a, 26), 0u);
  VogEncoderCollectStats(fs, nullptr);
  EXPECT_NE(fs->values.stats, nullptr) << "none leaves the target";
  VogEncoderStatsDestroy(a);
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// Drains the same 300 waiting bytes through buffers of 1, 7 and 1000 bytes and joins the pieces.
// Neighbouring bytes differ by 7 modulo 256, so a lost, repeated or swapped byte shows. With 7
// bytes per call, 42 full buffers carry 294 bytes and another call brings the last 6.
TEST(ProcessOutputTest, OneByteAtATimeGivesTheSameBytes) {
  // Final bytes waiting in the output layer, as a written frame leaves them.
  std::vector<uint8_t> expected(300);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(chunk);
    EncoderPtr enc = NewEncoder();
    // As a call without space that wrote a frame leaves it: the bytes wait
    // in owned chunks and the call's cursor is forgotten.
    uint8_t* no_space = nullptr;
    size_t zero = 0;
    ASSERT_TRUE(enc->output.SetAvailOut(&no_space, &zero).ok());
    ASSERT_TRUE(AppendBytesToOutput(&enc->output, expected.data(), expected.size()).ok());
    ASSERT_TRUE(enc->output.FinalizePosition().ok());
    enc->output.UnbindAvailOut();
    std::vector<uint8_t> got;
    VogEncoderStatus status = VOG_ENCODER_NEED_MORE_OUTPUT;
    // The limit of 1000 calls lies well above the 300 buffers needed at one byte each. It ends the
    // loop if the status never changes, and the status check after the loop then fails.
    for (int calls = 0; status == VOG_ENCODER_NEED_MORE_OUTPUT && calls < 1000; ++calls) {
      std::vector<uint8_t> buffer(chunk, 0x88);
      uint8_t* next = buffer.data();
      size_t avail = buffer.size();
      status = VogEncoderProcessOutput(enc.get(), &next, &avail);
      got.insert(got.end(), buffer.data(), next);
      // The pointer and the remaining size have to move together: what is left is the buffer size
      // minus what was written, on partly filled buffers too.
      EXPECT_EQ(avail, buffer.size() - (next - buffer.data()));
    }
    EXPECT_EQ(status, VOG_ENCODER_SUCCESS);
    EXPECT_EQ(got, expected);
  }
}

TEST(ProcessOutputTest, CallerCursorIsNotKeptAfterTheCall) {
  EncoderPtr enc = NewEncoder();
  std::vector<uint8_t> caller(64, 0x88);
  uint8_t* next = caller.data();
  size_t avail = caller.size();
  ASSERT_EQ(VogEncoderProcessOutput(enc.get(), &next, &avail), VOG_ENCODER_SUCCESS);
  // A later write must not land in memory the caller lent to an earlier call.
  auto buffer = enc->output.RequestBuffer(4, 4);
  ASSERT_TRUE(buffer.ok());
  EXPECT_TRUE(buffer.value().data < caller.data() || buffer.value().data >= caller.data() + 64);
  // Closes the request with 0 bytes, so that nothing is added to the output before the next step.
  ASSERT_TRUE(enc->output.CommitBuffer(0).ok());
  // The caller buffer still counts as bound for the output-processor rule.
  EXPECT_EQ(VogEncoderSetOutputProcessor(enc.get(), {}), VOG_ENCODER_ERROR);
  EXPECT_EQ(enc->error, VOG_ENCODER_ERROR_API_USAGE);
}

// With a queued box and no room, the call has to ask for more output and leave the cursor, the
// buffer and the queue as they were. The caller can then repeat the call with space and loses no
// input.
TEST(ProcessOutputTest, NoSpaceWithAQueuedInputChangesNothing) {
  EncoderPtr enc = NewEncoder();
  QueuedInput input;
  input.box = NewWithMemoryManager<QueuedBox>(&enc->memory_manager);
  enc->input_queue.push_back(std::move(input));
  enc->num_queued_boxes = 1;
  uint8_t buffer[4] = {0x88, 0x88, 0x88, 0x88};
  uint8_t* next = buffer;
  size_t avail = 0;
  EXPECT_EQ(VogEncoderProcessOutput(enc.get(), &next, &avail), VOG_ENCODER_NEED_MORE_OUTPUT);
  EXPECT_EQ(next, buffer);
  EXPECT_EQ(avail, 0u);
  EXPECT_EQ(enc->input_queue.size(), 1u);
  EXPECT_EQ(buffer[0], 0x88);
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// Profiles of Debian's icc-profiles-free package, parsed by the default
// colour-management module.
std::vector<uint8_t> ReadProfile(const char* name) {
  // The test below takes an empty result as a sign that the profile could not be read, and skips
  // instead of failing on systems without the package.
  return testing::ReadFileBytes(std::string(testing::kSystemIccProfileDir) + "/" + name);
}

// Runs each profile against a matching or a contradicting number of colour channels. A grey
// profile fits only one channel and an RGB profile only three; a mismatch is bad input and leaves
// the colour encoding unset. An accepted profile fixes the channel kind and gives the default
// intensity target of 255.
TEST(IccProfileTest, ProfilesFromThePackageThroughTheDefaultModule) {
  const std::vector<uint8_t> srgb = ReadProfile("sRGB.icc");
  const std::vector<uint8_t> grey = ReadProfile("Gray.icc");
  if (srgb.empty() || grey.empty()) GTEST_SKIP() << "icc-profiles-free is not installed";
  // The profile the library synthesises for sRGB can be described by fields.
  const std::vector<uint8_t>& ours = SrgbColourEncodings(false).icc;
  ASSERT_FALSE(ours.empty());
  struct Case {
    const char* what;
    const std::vector<uint8_t>* icc;
    uint32_t channels;
    VogBool stored_profile;
    VogEncoderStatus status;
    int32_t error;
  };
  const Case cases[] = {
      {"our sRGB coded as XYB", &ours, 3, VOG_FALSE, VOG_ENCODER_SUCCESS, 0},
      {"package sRGB coded as XYB", &srgb, 3, VOG_FALSE, VOG_ENCODER_SUCCESS, 0},
      {"sRGB kept as is", &srgb, 3, VOG_TRUE, VOG_ENCODER_SUCCESS, 0},
      {"grey for grey", &grey, 1, VOG_TRUE, VOG_ENCODER_SUCCESS, 0},
      {"grey for RGB", &grey, 3, VOG_TRUE, VOG_ENCODER_ERROR, VOG_ENCODER_ERROR_BAD_INPUT},
      {"sRGB for grey", &srgb, 1, VOG_TRUE, VOG_ENCODER_ERROR, VOG_ENCODER_ERROR_BAD_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderPtr enc = NewEncoder();
    VogBasicInfo info = BasicInfo(8, 8);
    info.num_color_channels = c.channels;
    info.uses_stored_profile = c.stored_profile;
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderSetICCProfile(enc.get(), c.icc->data(), c.icc->size()), c.status);
    EXPECT_EQ(enc->error, c.error);
    const ColourEncoding& colour = Meta(enc.get()).colour_encoding;
    EXPECT_EQ(enc->colour_encoding_set, c.status == VOG_ENCODER_SUCCESS);
    // The checks below describe a stored encoding, so they apply only to accepted profiles.
    if (c.status != VOG_ENCODER_SUCCESS) continue;
    EXPECT_EQ(colour.IsGrey(), c.channels == 1);
    EXPECT_EQ(Meta(enc.get()).tone_mapping.intensity_target, 255.0f);
    if (c.stored_profile) {
      // Coded as is, the caller's profile is kept.
      EXPECT_TRUE(colour.want_icc);
      EXPECT_EQ(colour.icc, *c.icc);
    } else if (c.icc == &ours) {
      // Coded as XYB, a profile that can be synthesised from its description
      // is coded by fields.
      EXPECT_FALSE(colour.want_icc);
      EXPECT_TRUE(colour.IsSrgb());
    }
  }
}

}  // namespace
}  // namespace vog
