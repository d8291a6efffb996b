// SPDX-License-Identifier: BSD-3-Clause
// The Exif and XMP collection that feeds JPEG reconstruction.
#include "decoder_api/metadata_collector.h"

#include <algorithm>

namespace vog {

bool MetadataCollector::Pending() const {
  const auto pending = [](const CollectedMetadata& kind) {
    return kind.expected_size != 0 && kind.state != METADATA_COMPLETE;
  };
  return pending(exif_) || pending(xmp_);
}

void MetadataCollector::StartBox(const ContainerBox& box) {
  CollectedMetadata* kind = nullptr;
  if (box.DecodedTypeIs("Exif") && exif_.state == METADATA_IDLE) {
    kind = &exif_;
  } else if (box.DecodedTypeIs("xml ") && xmp_.state == METADATA_IDLE) {
    kind = &xmp_;
  }
  if (kind == nullptr) return;
  kind->state = METADATA_COLLECTING;
  collected_ = 0;
  // Metadata for a JPEG file is always decompressed.
  decompressor_.Reset(box.TypeIs("brob"), box.runs_to_end, box.contents_size);
}

CollectedMetadata* MetadataCollector::Current(const ContainerBox& box) {
  if (box.DecodedTypeIs("Exif") && exif_.state == METADATA_COLLECTING) return &exif_;
  if (box.DecodedTypeIs("xml ") && xmp_.state == METADATA_COLLECTING) return &xmp_;
  return nullptr;
}

Status MetadataCollector::Collect(const InputSpan& input, const ContainerBox& box) {
  CollectedMetadata* kind = Current(box);
  if (kind == nullptr) return STATUS_OK;
  if (input.file_position < box.contents_begin) return STATUS_OK;
  PaddedBytes* bytes = &kind->bytes;
  const uint64_t expected = kind->expected_size;
  // One byte more than the size that can be used, so that a box of exactly
  // that size is never mistaken for a larger one.
  const uint64_t limit =
      (expected != 0 ? std::min(expected, kMaxMetadataBoxBytes) : kMaxMetadataBoxBytes) + 1;
  if (bytes->size() < 64) VOG_RETURN_IF_ERROR(bytes->Resize(64));
  for (;;) {
    if (collected_ > bytes->size()) {
      return VOG_FAILURE("%llu metadata bytes collected into %zu",
                         static_cast<unsigned long long>(collected_), bytes->size());
    }
    uint8_t* out = bytes->data() + collected_;
    size_t room = bytes->size() - collected_;
    ValueOrStatus<BoxContentResult> result = decompressor_.Process(
        input.next, input.available, input.file_position - box.contents_begin, &out, &room);
    collected_ = bytes->size() - room;
    if (!result.ok()) return result.status();
    if (result.value() == BoxContentResult::kNeedInput) return STATUS_OK;
    if (result.value() == BoxContentResult::kOutputFull || collected_ >= limit) {
      if (bytes->size() < limit) {
        VOG_RETURN_IF_ERROR(bytes->Resize(std::min<uint64_t>(bytes->size() * 2, limit)));
        continue;
      }
      // More than any segment can hold (a decompression bomb, or a box that
      // can never match): the bytes are dropped, never grown further.
      if (expected != 0) {
        return VOG_FAILURE("metadata box larger than the %llu bytes expected",
                           static_cast<unsigned long long>(expected));
      }
      kind->oversized = true;
      bytes->Clear();
      collected_ = 0;
      kind->state = METADATA_COMPLETE;
      return STATUS_OK;
    }
    // Complete. A box that runs to the end is complete only once the
    // expected bytes are in.
    if (box.runs_to_end && (expected == 0 || collected_ < expected)) return STATUS_OK;
    VOG_RETURN_IF_ERROR(bytes->Resize(collected_));
    kind->state = METADATA_COMPLETE;
    return STATUS_OK;
  }
}

}  // namespace vog
