// SPDX-License-Identifier: BSD-3-Clause
// Drives a decoder through the public interface over a file given in spans,
// recording every event and the contents of every box, so that runs with
// different spans can be compared.
#ifndef TESTING_DECODE_RECORDER_H_
#define TESTING_DECODE_RECORDER_H_

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include <vog/decode.h>

#include "testing/container_builder.h"

namespace vog {
namespace testing {

struct RecordedBox {
  std::string type;
  std::string decoded_type;
  uint64_t size_raw = 0;
  uint64_t size_contents = 0;
  Bytes contents;
  // VOG_EVENT_BOX_END came for it.
  bool ended = false;

  bool operator==(const RecordedBox& o) const {
    return type == o.type && decoded_type == o.decoded_type && size_raw == o.size_raw &&
           size_contents == o.size_contents && contents == o.contents && ended == o.ended;
  }
};

struct DecodeRecord {
  // Every status and event returned, except the ones that depend on how the
  // input and the box buffers are split (VOG_DECODER_WANTS_INPUT,
  // VOG_DECODER_BOX_BUFFER_FULL); VOG_EVENT_BOX_END once per box. The last
  // entry is the final status, or -1 when the decoder never finished.
  std::vector<int> events;
  std::vector<RecordedBox> boxes;
  bool have_basic_info = false;
  VogBasicInfo info = {};

  bool operator==(const DecodeRecord& o) const;
};

struct DecodeOptions {
  int events = VOG_EVENT_BOX_START | VOG_EVENT_BOX_END;
  bool decompress_boxes = false;
  // Set a box buffer at every box start ("jxlc" and "jxlp" boxes only with
  // take_codestream_boxes: their end may come before or after the image
  // information, depending on how the input is split).
  bool take_boxes = true;
  bool take_codestream_boxes = false;
  // Size of each box buffer; small sizes exercise VOG_DECODER_BOX_BUFFER_FULL.
  size_t box_buffer_size = 64;
  // Close the input once the whole file has been given.
  bool close_input = true;
  const VogMemoryManager* memory_manager = nullptr;
};

// Decodes `file`, giving spans that end at each of `cuts` (ascending offsets
// inside the file) and then at the file end.
DecodeRecord DecodeWithCuts(const Bytes& file, const std::vector<size_t>& cuts,
                            const DecodeOptions& options);

// The same with spans of `chunk` bytes (the last one shorter).
DecodeRecord DecodeInChunks(const Bytes& file, size_t chunk, const DecodeOptions& options);

// A readable form of a record for test failure messages.
std::string DescribeRecord(const DecodeRecord& record);
inline std::ostream& operator<<(std::ostream& os, const DecodeRecord& record) {
  return os << DescribeRecord(record);
}

// Records are compared whole for decodes that succeed. A failing decode may
// have delivered more or less of a box before the failure, depending on the
// spans, so only its events other than VOG_EVENT_BOX_END are compared.
bool SameOutcome(const DecodeRecord& a, const DecodeRecord& b);

}  // namespace testing
}  // namespace vog

#endif  // TESTING_DECODE_RECORDER_H_
