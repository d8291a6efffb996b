// The VogDecoder object: settings, input span, container walk and the state
// of the codestream read so far.
#ifndef DECODER_API_DECODER_H_
#define DECODER_API_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/cms_interface.h>
#include <vog/decode.h>
#include <vog/memory_manager.h>

#include "core/image_headers.h"
#include "core/padded_bytes.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decoder_api/box_contents.h"

namespace vog {

enum DecoderStage : uint32_t {
  // Nothing processed since creation, reset or rewind: configuration allowed.
  STAGE_FRESH = 0,
  STAGE_RUNNING = 1,
  // Everything the subscribed events need has been decoded.
  STAGE_CODESTREAM_DONE = 2,
  // A call failed; every call fails until a rewind or reset.
  STAGE_FAILED = 3,
};

enum BoxStage : uint32_t {
  BOX_READ_HEADER = 0,
  BOX_CHECK_BRAND = 1,
  BOX_SKIP_CONTENTS = 2,
  BOX_CODESTREAM = 3,
  BOX_PARTIAL_INDEX = 4,
  BOX_JPEG_DATA = 5,
};

enum MetadataBoxState : uint32_t {
  METADATA_IDLE = 0,
  METADATA_COLLECTING = 1,
  METADATA_COMPLETE = 2,
};

// Events whose bits may be subscribed; bits 0 to 5 are statuses.
constexpr uint32_t kLowestEventBit = 0x40;
// Size hint before anything is known.
constexpr uint64_t kInitialSizeHint = 98;
// The most box bytes collected for an Exif or XMP segment: a JPEG segment
// holds at most 65535 bytes after its marker, so a larger box can never be
// written back into a JPEG file.
constexpr uint64_t kMaxMetadataBoxBytes = 65536;

}  // namespace vog

struct VogDecoderStruct {
  explicit VogDecoderStruct(const VogMemoryManager& manager);
  ~VogDecoderStruct();
  VogDecoderStruct(const VogDecoderStruct&) = delete;
  VogDecoderStruct& operator=(const VogDecoderStruct&) = delete;

  // allocator: the caller's record as validated at creation. Byte arrays
  // below allocate through it.
  VogMemoryManager memory_manager;
  // runner: owned, plain heap; null until set or until decoding starts.
  vog::ParallelRunnerHandle* runner = nullptr;

  // progress
  vog::DecoderStage stage = vog::STAGE_FRESH;
  bool signature_seen = false;
  bool last_codestream_box_seen = false;
  bool codestream_signature_read = false;
  bool image_info_read = false;
  bool transform_data_read = false;
  bool all_headers_read = false;
  bool output_colour_fixed = false;

  // container
  uint64_t file_position = 0;
  uint64_t box_contents_begin = 0;
  uint64_t box_end = 0;
  uint64_t box_contents_size = 0;
  uint64_t box_size = 0;
  uint64_t header_bytes_pending = 0;
  bool box_runs_to_end = false;
  uint8_t box_type[4] = {0, 0, 0, 0};
  uint8_t decoded_box_type[4] = {0, 0, 0, 0};
  bool box_event_given = false;
  bool decompress_boxes = false;
  bool box_span_set = false;
  bool box_span_for_current_box = false;
  uint8_t* box_span = nullptr;
  uint64_t box_span_size = 0;
  uint64_t box_span_start_offset = 0;
  uint64_t box_span_written = 0;

  // settings
  bool keep_orientation = false;
  bool unpremultiply_alpha = false;
  bool render_spot_colours = true;
  bool coalescing = true;
  float desired_intensity_target = 0.0f;

  // events
  uint32_t events_wanted = 0;
  uint32_t events_subscribed = 0;
  uint64_t size_hint = vog::kInitialSizeHint;
  bool container = false;
  uint64_t box_count = 0;

  // progression
  int32_t progressive_detail = 1;
  uint64_t downsampling_ratio = 8;

  // metadata: as read from the codestream, and the copy that describes the
  // output.
  vog::CodestreamMetadata metadata;
  vog::ImageMetadata output_metadata;

  // colour management: the caller's module, dropped by a rewind.
  bool cms_set = false;
  VogCmsInterface cms = {};

  // codestream window
  vog::PaddedBytes codestream_copy;
  uint64_t copy_from_current_input = 0;
  uint64_t copy_position = 0;
  uint64_t bits_ahead = 0;
  vog::BoxStage box_stage = vog::BOX_READ_HEADER;

  // boxes
  vog::BoxContentDecompressor box_decompressor;

  // Exif and XMP collection
  vog::BoxContentDecompressor metadata_decompressor;
  vog::PaddedBytes exif;
  vog::PaddedBytes xmp;
  vog::MetadataBoxState exif_state = vog::METADATA_IDLE;
  vog::MetadataBoxState xmp_state = vog::METADATA_IDLE;
  // Set when a collected box outgrew what a JPEG segment can hold; its bytes
  // are dropped and it can never match an expected size.
  bool exif_oversized = false;
  bool xmp_oversized = false;
  uint64_t metadata_collected = 0;
  uint64_t expected_exif_size = 0;
  uint64_t expected_xmp_size = 0;

  // input: the caller's span, borrowed.
  const uint8_t* next_in = nullptr;
  uint64_t avail_in = 0;
  bool input_closed = false;
};

namespace vog {

// Start again from the first input byte, keeping the settings.
void RewindDecoder(VogDecoder* dec);
// RewindDecoder that turns an allocation failure into the failed stage.
void RewindDecoderOrFail(VogDecoder* dec);

// True while an Exif or XMP collection still expects bytes.
bool MetadataCollectionPending(const VogDecoder* dec);

// Input bytes available to the current box: all of them for a box that runs
// to the end, else no more than reach the box end.
uint64_t AvailableBoxBytes(const VogDecoder* dec);

// Consumes `n` bytes of the caller's span; more than it holds is an error.
Status ConsumeInput(VogDecoder* dec, uint64_t n);

}  // namespace vog

#endif  // DECODER_API_DECODER_H_
