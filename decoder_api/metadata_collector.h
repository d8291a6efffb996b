// SPDX-License-Identifier: BSD-3-Clause
// Collection of "Exif" and "xml " box contents for JPEG reconstruction.
#ifndef DECODER_API_METADATA_COLLECTOR_H_
#define DECODER_API_METADATA_COLLECTOR_H_

#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/padded_bytes.h"
#include "core/status.h"
#include "decoder_api/box_contents.h"
#include "decoder_api/container_box.h"
#include "decoder_api/input_span.h"

namespace vog {

enum MetadataBoxState : uint32_t {
  METADATA_IDLE = 0,
  METADATA_COLLECTING = 1,
  METADATA_COMPLETE = 2,
};

// The most box bytes collected for an Exif or XMP segment: a JPEG segment
// holds at most 65535 bytes after its marker, so a larger box can never be
// written back into a JPEG file.
inline constexpr uint64_t kMaxMetadataBoxBytes = 65536;

// The bytes and state of one kind of metadata (Exif or XMP).
struct CollectedMetadata {
  explicit CollectedMetadata(const VogMemoryManager* manager) : bytes(manager) {}

  PaddedBytes bytes;
  MetadataBoxState state = METADATA_IDLE;
  // Set when a collected box outgrew what a JPEG segment can hold; its bytes
  // are dropped and it can never match an expected size.
  bool oversized = false;
  // Size the JPEG reconstruction data expects; 0 while unknown.
  uint64_t expected_size = 0;
};

// Collects the first "Exif" and the first "xml " box (compressed ones
// always decompressed) while the JPEG reconstruction event is subscribed.
// Byte arrays come from the caller's memory manager.
class MetadataCollector {
 public:
  explicit MetadataCollector(const VogMemoryManager* manager) : exif_(manager), xmp_(manager) {}

  // A box header was read: an "Exif" or "xml " box (after "brob"
  // unwrapping) starts its collection unless one of its kind was met before.
  void StartBox(const ContainerBox& box);

  // One turn of the walk: feeds the contents in the span into the
  // collection of the current box, when one is collecting.
  Status Collect(const InputSpan& input, const ContainerBox& box);

  // The sizes the JPEG reconstruction data expects (0: unknown); a box that
  // turns out larger fails.
  void ExpectSizes(uint64_t exif_size, uint64_t xmp_size) {
    exif_.expected_size = exif_size;
    xmp_.expected_size = xmp_size;
  }

  // An Exif or XMP collection still expects bytes.
  bool Pending() const;

  const CollectedMetadata& exif() const { return exif_; }
  const CollectedMetadata& xmp() const { return xmp_; }

 private:
  // The collection that the current box feeds, or null.
  CollectedMetadata* Current(const ContainerBox& box);

  BoxContentDecompressor decompressor_;
  CollectedMetadata exif_;
  CollectedMetadata xmp_;
  // Bytes of the current box collected so far.
  uint64_t collected_ = 0;
};

}  // namespace vog

#endif  // DECODER_API_METADATA_COLLECTOR_H_
