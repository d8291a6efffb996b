// The decoder object: creation, rewind, reset, destruction and the settings.
#include "decoder_api/decoder.h"

#include <string.h>

#include <new>

#include "core/allocator.h"
#include "core/library_version.h"

VogDecoderStruct::VogDecoderStruct(const VogMemoryManager& manager)
    : memory_manager(manager),
      codestream_copy(&memory_manager),
      exif(&memory_manager),
      xmp(&memory_manager) {}

VogDecoderStruct::~VogDecoderStruct() { delete runner; }

namespace vog {

void RewindDecoder(VogDecoder* dec) {
  dec->stage = STAGE_FRESH;
  dec->signature_seen = false;
  dec->last_codestream_box_seen = false;
  dec->codestream_signature_read = false;
  dec->image_info_read = false;
  dec->transform_data_read = false;
  dec->all_headers_read = false;
  dec->output_colour_fixed = false;

  dec->exif.Clear();
  dec->xmp.Clear();
  dec->exif_state = METADATA_IDLE;
  dec->xmp_state = METADATA_IDLE;
  dec->exif_oversized = false;
  dec->xmp_oversized = false;
  dec->metadata_collected = 0;
  dec->expected_exif_size = 0;
  dec->expected_xmp_size = 0;
  dec->size_hint = kInitialSizeHint;
  dec->downsampling_ratio = 8;

  dec->file_position = 0;
  dec->box_contents_begin = 0;
  dec->box_end = 0;
  dec->box_contents_size = 0;
  dec->box_size = 0;
  dec->header_bytes_pending = 0;
  dec->box_runs_to_end = false;
  memset(dec->box_type, 0, 4);
  memset(dec->decoded_box_type, 0, 4);
  dec->box_event_given = false;
  dec->box_span_set = false;
  dec->box_span_for_current_box = false;
  dec->box_span = nullptr;
  dec->box_span_size = 0;
  dec->box_span_start_offset = 0;
  dec->box_span_written = 0;
  dec->box_stage = BOX_READ_HEADER;
  dec->container = false;
  dec->box_count = 0;

  dec->events_wanted = dec->events_subscribed;

  dec->next_in = nullptr;
  dec->avail_in = 0;
  dec->input_closed = false;

  // The colour-management module lives with the per-run colour state.
  dec->cms_set = false;
  dec->cms = VogCmsInterface{};


  dec->metadata = CodestreamMetadata();
  dec->output_metadata = dec->metadata.image_metadata;

  dec->codestream_copy.Clear();
  dec->copy_from_current_input = 0;
  dec->copy_position = 0;
  dec->bits_ahead = 0;
}

void RewindDecoderOrFail(VogDecoder* dec) {
  try {
    RewindDecoder(dec);
  } catch (...) {
    // Fresh header defaults could not be allocated: the decoder stays failed
    // until a later rewind or reset succeeds.
    dec->stage = STAGE_FAILED;
  }
}

bool MetadataCollectionPending(const VogDecoder* dec) {
  const auto pending = [](uint64_t expected, MetadataBoxState state) {
    return expected != 0 && state != METADATA_COMPLETE;
  };
  return pending(dec->expected_exif_size, dec->exif_state) ||
         pending(dec->expected_xmp_size, dec->xmp_state);
}

uint64_t AvailableBoxBytes(const VogDecoder* dec) {
  if (dec->box_runs_to_end) return dec->avail_in;
  if (dec->file_position >= dec->box_end) return 0;
  const uint64_t to_end = dec->box_end - dec->file_position;
  return to_end < dec->avail_in ? to_end : dec->avail_in;
}

Status ConsumeInput(VogDecoder* dec, uint64_t n) {
  if (n > dec->avail_in) return VOG_FAILURE("consuming %llu of %llu bytes",
                                            static_cast<unsigned long long>(n),
                                            static_cast<unsigned long long>(dec->avail_in));
  if (n == 0) return STATUS_OK;
  dec->next_in += n;
  dec->avail_in -= n;
  dec->file_position += n;
  return STATUS_OK;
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
    dec = new (memory) VogDecoderStruct(manager);
  } catch (...) {
    vog::MemoryManagerFree(&manager, memory);
    return nullptr;
  }
  VogDecoderReset(dec);
  if (dec->stage == vog::STAGE_FAILED) {
    VogDecoderDestroy(dec);
    return nullptr;
  }
  return dec;
}

void VogDecoderRewind(VogDecoder* dec) {
  if (dec == nullptr) return;
  vog::RewindDecoderOrFail(dec);
}

void VogDecoderReset(VogDecoder* dec) {
  if (dec == nullptr) return;
  vog::RewindDecoderOrFail(dec);
  delete dec->runner;
  dec->runner = nullptr;
  dec->keep_orientation = false;
  dec->unpremultiply_alpha = false;
  dec->render_spot_colours = true;
  dec->coalescing = true;
  dec->desired_intensity_target = 0.0f;
  dec->events_wanted = 0;
  dec->events_subscribed = 0;
  dec->decompress_boxes = false;
  dec->progressive_detail = 1;
}

void VogDecoderDestroy(VogDecoder* dec) {
  if (dec == nullptr) return;
  const VogMemoryManager manager = dec->memory_manager;
  dec->~VogDecoderStruct();
  vog::MemoryManagerFree(&manager, dec);
}

size_t VogDecoderSizeHintBasicInfo(const VogDecoder* dec) {
  if (dec == nullptr) return 0;
  return dec->image_info_read ? 0 : dec->size_hint;
}

VogDecoderStatus VogDecoderSubscribeEvents(VogDecoder* dec, int events_wanted) {
  if (dec == nullptr || dec->stage != STAGE_FRESH) return VOG_DECODER_FAILED;
  const uint32_t bits = static_cast<uint32_t>(events_wanted);
  if ((bits & (vog::kLowestEventBit - 1)) != 0) return VOG_DECODER_FAILED;
  dec->events_wanted = bits;
  dec->events_subscribed = bits;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetParallelRunner(VogDecoder* dec, VogParallelRunner parallel_runner,
                                             void* parallel_runner_opaque) {
  if (dec == nullptr || dec->stage != STAGE_FRESH) return VOG_DECODER_FAILED;
  vog::ParallelRunnerHandle* record = new (std::nothrow) vog::ParallelRunnerHandle();
  if (record == nullptr) return VOG_DECODER_FAILED;
  record->runner = parallel_runner;
  // Without a runner the opaque is never handed to anyone; the record's own
  // address keeps it distinct from a caller's object.
  record->runner_opaque = parallel_runner != nullptr ? parallel_runner_opaque : record;
  delete dec->runner;
  dec->runner = record;
  return VOG_DECODER_OK;
}

namespace {

VogDecoderStatus SetFreshFlag(VogDecoder* dec, bool* flag, VogBool value) {
  if (dec == nullptr || dec->stage != STAGE_FRESH) return VOG_DECODER_FAILED;
  *flag = value != 0;
  return VOG_DECODER_OK;
}

}  // namespace

VogDecoderStatus VogDecoderSetKeepOrientation(VogDecoder* dec, VogBool keep) {
  return dec == nullptr ? VOG_DECODER_FAILED : SetFreshFlag(dec, &dec->keep_orientation, keep);
}

VogDecoderStatus VogDecoderSetUnpremultiplyAlpha(VogDecoder* dec, VogBool unpremultiply) {
  return dec == nullptr ? VOG_DECODER_FAILED
                        : SetFreshFlag(dec, &dec->unpremultiply_alpha, unpremultiply);
}

VogDecoderStatus VogDecoderSetRenderSpotcolors(VogDecoder* dec, VogBool render) {
  return dec == nullptr ? VOG_DECODER_FAILED
                        : SetFreshFlag(dec, &dec->render_spot_colours, render);
}

VogDecoderStatus VogDecoderSetCoalescing(VogDecoder* dec, VogBool coalescing) {
  return dec == nullptr ? VOG_DECODER_FAILED : SetFreshFlag(dec, &dec->coalescing, coalescing);
}

VogDecoderStatus VogDecoderSetDesiredIntensityTarget(VogDecoder* dec,
                                                     float desired_intensity_target) {
  // Written so that NaN is refused too.
  if (dec == nullptr || !(desired_intensity_target >= 0.0f)) return VOG_DECODER_FAILED;
  dec->desired_intensity_target = desired_intensity_target;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetDecompressBoxes(VogDecoder* dec, VogBool decompress) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  dec->decompress_boxes = decompress != 0;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetProgressiveDetail(VogDecoder* dec, int32_t detail) {
  if (dec == nullptr || detail < 1 || detail > 3) return VOG_DECODER_FAILED;
  dec->progressive_detail = detail;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetCms(VogDecoder* dec, VogCmsInterface cms) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  dec->cms = cms;
  dec->cms_set = true;
  return VOG_DECODER_OK;
}
