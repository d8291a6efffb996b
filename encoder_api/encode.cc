// SPDX-License-Identifier: BSD-3-Clause
// The exported encoder functions of the encoder's lifecycle: version,
// creation, reset, destruction, the recorded error, and the colour-management
// and parallel-runner bindings.
#include <vog/encode.h>

#include <utility>

#include <vog/cms.h>

#include "core/image_headers.h"
#include "core/library_version.h"
#include "encoder_api/encoder.h"

namespace vog {
namespace {

// Drops queued inputs newest first, then every frame-settings object.
void DropQueueAndSettings(VogEncoder* encoder) {
  while (!encoder->input_queue.empty()) encoder->input_queue.pop_back();
  encoder->num_queued_frames = 0;
  encoder->num_queued_boxes = 0;
  encoder->frame_settings.clear();
}

// Back to the unconfigured state: the queue newest first, then the frame
// settings, then a fresh session for everything else.
Status ResetEncoder(VogEncoder* encoder) {
  DropQueueAndSettings(encoder);
  try {
    static_cast<EncoderSession&>(*encoder) = EncoderSession(&encoder->memory_manager);
  } catch (...) {
    return VOG_FAILURE("allocation failed while resetting the encoder");
  }
  return STATUS_OK;
}

}  // namespace

EncoderSession::EncoderSession(const VogMemoryManager* manager) : output(manager) {
  VogEncoderInitBasicInfo(&basic_info);
}

}  // namespace vog

using vog::RecordError;

uint32_t VogEncoderVersion(void) { return vog::kLibraryVersion; }

VogEncoder* VogEncoderCreate(const VogMemoryManager* memory_manager) {
  VogMemoryManager manager;
  if (!vog::InitMemoryManager(&manager, memory_manager).ok()) return nullptr;
  vog::MemoryManagerPtr<VogEncoder> encoder = vog::NewWithMemoryManager<VogEncoder>(&manager);
  if (encoder == nullptr) return nullptr;
  encoder->memory_manager = manager;
  // From here on the encoder frees itself through its own copy.
  encoder.get_deleter().manager = &encoder->memory_manager;
  encoder->cms_interface = *VogGetDefaultCms();
  encoder->cms_set = true;
  return encoder.release();
}

void VogEncoderReset(VogEncoder* enc) {
  if (enc == nullptr) return;
  if (!vog::ResetEncoder(enc).ok()) enc->error = VOG_ENCODER_ERROR_GENERIC;
}

void VogEncoderDestroy(VogEncoder* enc) {
  if (enc == nullptr) return;
  // The members are destroyed with the object, the manager copy among them.
  const VogMemoryManager manager = enc->memory_manager;
  vog::MemoryManagerDeleter<VogEncoder>{&manager}(enc);
}

VogEncoderError VogEncoderGetError(VogEncoder* enc) {
  if (enc == nullptr) return VOG_ENCODER_ERROR_NONE;
  return static_cast<VogEncoderError>(enc->error);
}

void VogEncoderSetCms(VogEncoder* enc, VogCmsInterface cms) {
  if (enc == nullptr) return;
  enc->cms_interface = cms;
  enc->cms_set = true;
}

VogEncoderStatus VogEncoderSetParallelRunner(VogEncoder* enc, VogParallelRunner parallel_runner,
                                             void* parallel_runner_opaque) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->runner != nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  auto handle = vog::NewWithMemoryManager<vog::ParallelRunnerHandle>(&enc->memory_manager);
  if (handle == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
  handle->runner = parallel_runner;
  // Without a runner function the work runs on the calling thread; the
  // opaque then refers to the handle itself.
  handle->runner_opaque = parallel_runner != nullptr ? parallel_runner_opaque : handle.get();
  enc->runner = std::move(handle);
  return VOG_ENCODER_SUCCESS;
}
