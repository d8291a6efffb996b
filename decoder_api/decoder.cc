// SPDX-License-Identifier: BSD-3-Clause
// The decoder object: creation, rewind, reset, destruction and the settings.
#include "decoder_api/decoder.h"

#include <string.h>

#include <new>

#include "core/allocator.h"
#include "core/library_version.h"

namespace vog {

// Creation, reset and rewind all end in one routine, which puts default parts in place of the
// run's old ones but leaves the settings and the frame index alone. A reset replaces those two
// first and then rewinds. The stage ties the functions together: the event, runner and flag
// setters work only while it is fresh, and the remaining setters do not look at it. An exception
// during a rewind shows up only as the failed stage, which creation turns into a null result.
void RewindDecoder(VogDecoder* dec) {
  // The header defaults hold standard containers, whose allocation failures
  // are exceptions; none may reach the caller.
  try {
    dec->stage = STAGE_FRESH;
    // The run has its own copy of the mask, refilled from the settings so that a subscription
    // outlives the rewind.
    dec->events.bits = dec->settings.events_subscribed;
    dec->input = InputSpan();
    dec->walk = BoxWalk();
    // The window is given the addresses of two members of the decoder. They stay valid because the
    // input span is assigned in place, never reallocated.
    dec->window = CodestreamWindow(&dec->memory_manager, &dec->input);
    // The colour-management module goes with the colour state of the run.
    dec->driver = CodestreamDriver();
    dec->output = ImageOutputRequest();
    // A box span still set is dropped; its caller gives it again.
    dec->box_output = BoxOutput();
    dec->metadata_boxes = MetadataCollector(&dec->memory_manager);
    dec->jpeg_output = JpegOutput();
    // A "jbrd" box read partly is read again from its start.
    dec->jpeg.started = false;
    // Only the collecting state is cleared; the rest of this part is kept, unlike its neighbours,
    // which are replaced whole.
    dec->jpeg.collected.Clear();
  } catch (...) {
    dec->stage = STAGE_FAILED;
  }
}

}  // namespace vog

using vog::STAGE_FRESH;

uint32_t VogDecoderVersion(void) { return vog::kLibraryVersion; }

VogDecoder* VogDecoderCreate(const VogMemoryManager* memory_manager) {
  VogMemoryManager manager;
  if (!vog::InitMemoryManager(&manager, memory_manager).ok()) return nullptr;
  void* memory = vog::MemoryManagerAlloc(&manager, sizeof(VogDecoderStruct));
  if (memory == nullptr) return nullptr;
  memset(memory, 0, sizeof(VogDecoderStruct));
  VogDecoder* dec = nullptr;
  // The headers' default values hold standard containers, whose allocation
  // failures are exceptions; none may reach the caller.
  try {
    // The constructor copies the manager, so the object does not depend on this local. If it
    // throws, the members already built are destroyed by the language and only the raw block is
    // left to free.
    dec = new (memory) VogDecoderStruct(manager);
  } catch (...) {
    vog::MemoryManagerFree(&manager, memory);
    return nullptr;
  }
  VogDecoderReset(dec);
  // The rewind inside the reset swallows exceptions, so the stage is the only sign that it failed.
  if (dec->stage == vog::STAGE_FAILED) {
    VogDecoderDestroy(dec);
    return nullptr;
  }
  return dec;
}

void VogDecoderRewind(VogDecoder* dec) {
  if (dec == nullptr) return;
  vog::RewindDecoder(dec);
}

void VogDecoderReset(VogDecoder* dec) {
  if (dec == nullptr) return;
  // The settings go first, so that the rewind restores an empty
  // subscription.
  dec->settings = vog::DecoderSettings();
  // Emptied here because the rewind below deliberately keeps it.
  dec->frame_index = vog::FrameIndex();
  vog::RewindDecoder(dec);
}

void VogDecoderDestroy(VogDecoder* dec) {
  if (dec == nullptr) return;
  // The manager lives inside the object, so a copy is needed to free the block after the
  // destructor has run.
  const VogMemoryManager manager = dec->memory_manager;
  dec->~VogDecoderStruct();
  vog::MemoryManagerFree(&manager, dec);
}

size_t VogDecoderSizeHintBasicInfo(const VogDecoder* dec) {
  if (dec == nullptr) return 0;
  return dec->driver.image_info_read() ? 0 : dec->walk.size_hint();
}

VogDecoderStatus VogDecoderSubscribeEvents(VogDecoder* dec, int events_wanted) {
  if (dec == nullptr || dec->stage != STAGE_FRESH) return VOG_DECODER_FAILED;
  const uint32_t bits = static_cast<uint32_t>(events_wanted);
  // The mask is 0x40 - 1 = 0x3F, so 0x40 passes and 0x41 is refused for its bit 0. Zero passes and
  // subscribes to nothing.
  if ((bits & (vog::kLowestEventBit - 1)) != 0) return VOG_DECODER_FAILED;
  dec->events.bits = bits;
  dec->settings.events_subscribed = bits;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetParallelRunner(VogDecoder* dec, VogParallelRunner parallel_runner,
                                             void* parallel_runner_opaque) {
  if (dec == nullptr || dec->stage != STAGE_FRESH) return VOG_DECODER_FAILED;
  vog::ValueOrStatus<vog::MemoryManagerPtr<vog::ParallelRunnerHandle>> record =
      vog::CreateRunnerRecord(&dec->memory_manager, parallel_runner, parallel_runner_opaque);
  if (!record.ok()) return VOG_DECODER_FAILED;
  // Reached only once the new record exists, so a failed creation leaves the earlier runner in
  // place.
  dec->settings.runner = std::move(record).value();
  return VOG_DECODER_OK;
}

namespace {

// Dereferences the decoder unchecked: callers test for null first, and form the flag's address
// only after that test.
VogDecoderStatus SetFreshFlag(VogDecoder* dec, bool* flag, VogBool value) {
  if (dec->stage != STAGE_FRESH) return VOG_DECODER_FAILED;
  *flag = value != 0;
  return VOG_DECODER_OK;
}

}  // namespace

VogDecoderStatus VogDecoderSetKeepOrientation(VogDecoder* dec, VogBool keep) {
  return dec == nullptr ? VOG_DECODER_FAILED
                        : SetFreshFlag(dec, &dec->settings.keep_orientation, keep);
}

VogDecoderStatus VogDecoderSetUnpremultiplyAlpha(VogDecoder* dec, VogBool unpremultiply) {
  return dec == nullptr ? VOG_DECODER_FAILED
                        : SetFreshFlag(dec, &dec->settings.unpremultiply_alpha, unpremultiply);
}

VogDecoderStatus VogDecoderSetRenderSpotcolors(VogDecoder* dec, VogBool render) {
  return dec == nullptr ? VOG_DECODER_FAILED
                        : SetFreshFlag(dec, &dec->settings.render_spot_colours, render);
}

VogDecoderStatus VogDecoderSetCoalescing(VogDecoder* dec, VogBool coalescing) {
  return dec == nullptr ? VOG_DECODER_FAILED
                        : SetFreshFlag(dec, &dec->settings.coalescing, coalescing);
}

// Zero is accepted, and so is positive infinity.
VogDecoderStatus VogDecoderSetDesiredIntensityTarget(VogDecoder* dec,
                                                     float desired_intensity_target) {
  // Written so that NaN is refused too.
  if (dec == nullptr || !(desired_intensity_target >= 0.0f)) return VOG_DECODER_FAILED;
  dec->settings.desired_intensity_target = desired_intensity_target;
  dec->driver.SetDesiredIntensityTarget(desired_intensity_target);
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetDecompressBoxes(VogDecoder* dec, VogBool decompress) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  dec->settings.decompress_boxes = decompress != 0;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetProgressiveDetail(VogDecoder* dec, int32_t detail) {
  // A refused value leaves the earlier detail unchanged.
  if (dec == nullptr || detail < 1 || detail > 3) return VOG_DECODER_FAILED;
  dec->settings.progressive_detail = detail;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetCms(VogDecoder* dec, VogCmsInterface cms) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  // Stored in the driver and not in the settings, so a rewind or reset drops it and the caller has
  // to set it again.
  dec->driver.SetCms(cms);
  return VOG_DECODER_OK;
}
