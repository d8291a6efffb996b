// SPDX-License-Identifier: BSD-3-Clause
// What the JPEG reader's segment readers share while they walk one file.
#ifndef ENCODER_API_JPEG_READER_STATE_H_
#define ENCODER_API_JPEG_READER_STATE_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "core/aligned_buffer.h"
#include "core/jpeg_data.h"
#include "core/status.h"
#include "encoder_api/jpeg_huffman_lookup.h"
#include "encoder_api/jpeg_reader.h"

namespace vog {

struct JpegReaderState {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The next byte to read: just after the marker bytes while a segment
  // reader runs.
  size_t pos = 0;
  JpegReadMode mode = JpegReadMode::kAll;
  JpegData* jpeg = nullptr;

  bool progressive = false;
  bool found_frame_header = false;
  bool found_dri = false;
  // Lookup tables of the DC and AC slots, kJpegHuffmanLookupSize entries
  // per slot.
  std::vector<JpegHuffmanLookupEntry> dc_lookup;
  std::vector<JpegHuffmanLookupEntry> ac_lookup;
  // A DHT has defined the slot.
  bool dc_defined[4] = {false, false, false, false};
  bool ac_defined[4] = {false, false, false, false};
  // Per component and coefficient, the bits that earlier scans coded.
  std::vector<std::array<uint16_t, 64>> coverage;
  // Progressive files: per component one 64-bit mask per block, bit k set
  // once the coefficient at zig-zag position k is non-zero, so that a
  // refinement scan steps over a band's zeros without reading them.
  std::vector<AlignedBuffer> nonzero_masks;

  // Bytes left from `pos`.
  size_t remaining() const { return pos <= size ? size - pos : 0; }
  uint32_t ReadU8() { return data[pos++]; }
  uint32_t ReadU16() {
    const uint32_t value = (static_cast<uint32_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    return value;
  }
};

// Segment readers: each starts just after its marker bytes, reads the
// segment and leaves `pos` after it.
Status ReadJpegScan(JpegReaderState* state);

}  // namespace vog

#endif  // ENCODER_API_JPEG_READER_STATE_H_
