// SPDX-License-Identifier: BSD-3-Clause
// The JPEG reader's marker walk and its table, frame-header, APP and COM
// segment readers.
#include "encoder_api/jpeg_reader.h"

#include <string.h>

#include <new>

#include "encoder_api/jpeg_reader_state.h"

namespace vog {
namespace {

// Markers the walk stops at; the bytes before any other 0xFF pair are kept
// as inter-marker data.
bool IsHandledMarker(uint8_t marker) {
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC4 ||
         (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD9 || marker == 0xDA ||
         marker == 0xDB || marker == 0xDD || (marker >= 0xE0 && marker <= 0xEF) ||
         marker == 0xFE;
}

uint32_t DivCeil(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// A whole byte range of the input as a new byte array of the model.
Status AppendBytes(JpegReaderState* state, size_t begin, size_t end,
                   std::vector<PaddedBytes>* arrays) {
  PaddedBytes bytes(state->jpeg->memory_manager);
  VOG_RETURN_IF_ERROR(bytes.Append(state->data + begin, end - begin));
  arrays->push_back(std::move(bytes));
  return STATUS_OK;
}

// The length field of a DHT or DQT segment, which holds at least one table;
// `end` receives the position after the segment.
Status ReadTableSegmentLength(JpegReaderState* state, size_t* end) {
  if (state->remaining() < 2) return VOG_FAILURE("table segment cut short");
  const size_t start = state->pos;
  const uint32_t length = state->ReadU16();
  if (length <= 2 || length > state->size - start) return VOG_FAILURE("segment length %u", length);
  *end = start + length;
  return STATUS_OK;
}

// SOF0, SOF1, SOF2.
Status ReadFrameHeader(JpegReaderState* state) {
  JpegData* jpeg = state->jpeg;
  if (state->found_frame_header) return VOG_FAILURE("second frame header");
  if (state->remaining() < 8) return VOG_FAILURE("frame header cut short");
  const size_t start = state->pos;
  const uint32_t length = state->ReadU16();
  const uint32_t precision = state->ReadU8();
  if (precision != 8) return VOG_FAILURE("%u-bit samples", precision);
  jpeg->height = state->ReadU16();
  jpeg->width = state->ReadU16();
  if (jpeg->width == 0 || jpeg->height == 0) return VOG_FAILURE("empty image");
  const uint32_t num_components = state->ReadU8();
  if (num_components == 0 || num_components > 4) {
    return VOG_FAILURE("%u components", num_components);
  }
  if (state->remaining() < 3 * num_components) return VOG_FAILURE("components cut short");
  jpeg->components.clear();
  jpeg->components.resize(num_components);
  uint32_t max_h = 1;
  uint32_t max_v = 1;
  for (uint32_t i = 0; i < num_components; ++i) {
    JpegComponent& component = jpeg->components[i];
    component.id = state->ReadU8();
    for (uint32_t j = 0; j < i; ++j) {
      if (jpeg->components[j].id == component.id) return VOG_FAILURE("repeated component id");
    }
    const uint32_t sampling = state->ReadU8();
    component.h_samp_factor = sampling >> 4;
    component.v_samp_factor = sampling & 15;
    if (component.h_samp_factor == 0 || component.v_samp_factor == 0) {
      return VOG_FAILURE("sampling factor 0");
    }
    component.quant_idx = state->ReadU8();
    if (component.h_samp_factor > max_h) max_h = component.h_samp_factor;
    if (component.v_samp_factor > max_v) max_v = component.v_samp_factor;
  }
  if (state->pos - start != length) return VOG_FAILURE("frame header length %u", length);

  // Every block a component codes takes at least one bit of some scan (its
  // DC symbol), so a file too short for all of them is refused before
  // their storage is asked for.
  uint64_t coded_blocks = 0;
  for (JpegComponent& component : jpeg->components) {
    if (max_h % component.h_samp_factor != 0 || max_v % component.v_samp_factor != 0) {
      return VOG_FAILURE("sampling factors do not divide the largest");
    }
    component.width_in_blocks = component.h_samp_factor * DivCeil(jpeg->width, 8 * max_h);
    component.height_in_blocks = component.v_samp_factor * DivCeil(jpeg->height, 8 * max_v);
    coded_blocks += uint64_t{DivCeil(uint64_t{jpeg->width} * component.h_samp_factor, 8 * max_h)} *
                    DivCeil(uint64_t{jpeg->height} * component.v_samp_factor, 8 * max_v);
  }
  state->found_frame_header = true;
  if (state->mode != JpegReadMode::kAll) return STATUS_OK;
  if (coded_blocks > 8 * static_cast<uint64_t>(state->remaining())) {
    return VOG_FAILURE("%llu blocks cannot fit in %zu bytes",
                       static_cast<unsigned long long>(coded_blocks), state->remaining());
  }
  state->nonzero_masks.clear();
  for (JpegComponent& component : jpeg->components) {
    VOG_RETURN_IF_ERROR(component.AllocateCoefficients(jpeg->memory_manager));
    if (!state->progressive) continue;
    // A sixteenth of the coefficients' size, which did not overflow.
    const size_t mask_bytes = component.num_blocks() * 8;
    VOG_ASSIGN_OR_RETURN(AlignedBuffer masks,
                         AllocateAlignedBuffer(jpeg->memory_manager, mask_bytes, 0));
    if (mask_bytes != 0) memset(masks.data(), 0, mask_bytes);
    state->nonzero_masks.push_back(std::move(masks));
  }
  state->coverage.assign(num_components, std::array<uint16_t, 64>{});
  return STATUS_OK;
}

// DHT: one or more codes, each stored with a sentinel symbol added.
Status ReadHuffmanTables(JpegReaderState* state) {
  JpegData* jpeg = state->jpeg;
  size_t end = 0;
  VOG_RETURN_IF_ERROR(ReadTableSegmentLength(state, &end));
  while (state->pos < end) {
    if (end - state->pos < 17) return VOG_FAILURE("DHT code cut short");
    JpegHuffmanCode code;
    const uint32_t slot = state->ReadU8();
    const bool is_ac = (slot & 0x10) != 0;
    if (is_ac ? slot > 0x13 : slot > 3) return VOG_FAILURE("Huffman slot 0x%02x", slot);
    code.slot_id = slot;
    uint32_t total = 0;
    for (int length_bits = 1; length_bits <= 16; ++length_bits) {
      code.counts[length_bits] = state->ReadU8();
      total += code.counts[length_bits];
    }
    if (total > (is_ac ? 256u : 12u)) return VOG_FAILURE("Huffman code of %u symbols", total);
    if (end - state->pos < total) return VOG_FAILURE("Huffman symbols cut short");
    bool seen[256] = {};
    for (uint32_t i = 0; i < total; ++i) {
      const uint32_t value = state->ReadU8();
      if (seen[value]) return VOG_FAILURE("repeated Huffman symbol %u", value);
      if (!is_ac && value > 11) return VOG_FAILURE("DC Huffman symbol %u", value);
      seen[value] = true;
      code.values[i] = value;
    }
    // The sentinel takes one more code of the longest used length, so that
    // the all-ones code (which a file may not use) decodes to it.
    int longest = 1;
    for (int length_bits = 16; length_bits >= 1; --length_bits) {
      if (code.counts[length_bits] != 0) {
        longest = length_bits;
        break;
      }
    }
    code.counts[longest] += 1;
    code.values[total] = kJpegHuffmanSentinel;
    int64_t space = 65536;
    for (int length_bits = 1; length_bits <= 16; ++length_bits) {
      space -= static_cast<int64_t>(code.counts[length_bits]) << (16 - length_bits);
    }
    if (space < 0) return VOG_FAILURE("Huffman code overfills its code space");

    std::vector<JpegHuffmanLookupEntry>& lookup = is_ac ? state->ac_lookup : state->dc_lookup;
    JpegHuffmanLookupEntry* table = &lookup[(slot & 3) * kJpegHuffmanLookupSize];
    // Entries an incomplete code leaves unused must not keep what an
    // earlier code of the slot put there.
    if (space > 0 && !(table[0].bits == kInvalidJpegHuffmanEntry.bits &&
                       table[0].value == kInvalidJpegHuffmanEntry.value)) {
      for (size_t i = 0; i < kJpegHuffmanLookupSize; ++i) table[i] = kInvalidJpegHuffmanEntry;
    }
    if (state->mode == JpegReadMode::kAll) {
      VOG_RETURN_IF_ERROR(BuildJpegHuffmanLookup(code.counts.data(), code.values.data(), table));
    }
    (is_ac ? state->ac_defined : state->dc_defined)[slot & 3] = true;
    code.is_last = state->pos == end;
    jpeg->huffman_code.push_back(code);
  }
  if (state->pos != end) return VOG_FAILURE("DHT overruns its length");
  return STATUS_OK;
}

// DQT: at most four tables in all, values stored in natural order.
Status ReadQuantTables(JpegReaderState* state) {
  JpegData* jpeg = state->jpeg;
  size_t end = 0;
  VOG_RETURN_IF_ERROR(ReadTableSegmentLength(state, &end));
  while (state->pos < end && jpeg->quant.size() < 4) {
    const uint32_t byte = state->ReadU8();
    JpegQuantTable table;
    table.precision = byte >> 4;
    table.index = byte & 15;
    if (byte >= 32 || table.index > 3) return VOG_FAILURE("quantization table 0x%02x", byte);
    const size_t value_bytes = table.precision == 0 ? 1 : 2;
    if (end - state->pos < 64 * value_bytes) return VOG_FAILURE("quantization values cut short");
    for (size_t i = 0; i < 64; ++i) {
      const uint32_t value = value_bytes == 1 ? state->ReadU8() : state->ReadU16();
      if (value == 0) return VOG_FAILURE("quantization value 0");
      table.values[kJpegNaturalOrder[i]] = value;
    }
    table.is_last = state->pos == end;
    jpeg->quant.push_back(table);
  }
  if (state->pos != end) return VOG_FAILURE("DQT overruns its length or holds a fifth table");
  return STATUS_OK;
}

Status ReadRestartInterval(JpegReaderState* state) {
  // The reconstruction data keeps one restart interval for the whole file.
  if (state->found_dri) return VOG_FAILURE("second DRI: one restart interval per file");
  if (state->remaining() < 4) return VOG_FAILURE("DRI cut short");
  if (state->ReadU16() != 4) return VOG_FAILURE("DRI length");
  state->jpeg->restart_interval = state->ReadU16();
  state->found_dri = true;
  return STATUS_OK;
}

// APPn and COM: the whole segment after its 0xFF becomes a byte array.
Status ReadMarkerPayload(JpegReaderState* state, std::vector<PaddedBytes>* arrays) {
  if (state->remaining() < 2) return VOG_FAILURE("segment cut short");
  const size_t start = state->pos;
  const uint32_t length = state->ReadU16();
  if (length < 2 || length > state->size - start) return VOG_FAILURE("segment length %u", length);
  // From the marker byte to the end of the payload.
  VOG_RETURN_IF_ERROR(AppendBytes(state, start - 1, start + length, arrays));
  state->pos = start + length;
  return STATUS_OK;
}

// Each component's table index becomes the position of the first stored
// table with that index.
Status FixJpegQuantIndices(JpegData* jpeg) {
  if (jpeg->components.empty()) return STATUS_OK;
  if (jpeg->quant.empty()) return VOG_FAILURE("no quantization tables");
  for (JpegComponent& component : jpeg->components) {
    bool found = false;
    for (size_t i = 0; i < jpeg->quant.size(); ++i) {
      if (jpeg->quant[i].index == component.quant_idx) {
        component.quant_idx = static_cast<uint32_t>(i);
        found = true;
        break;
      }
    }
    if (!found) return VOG_FAILURE("component uses a missing quantization table");
  }
  return STATUS_OK;
}

Status ReadJpegMarkers(JpegReaderState* state) {
  JpegData* jpeg = state->jpeg;
  const uint8_t* data = state->data;
  const size_t size = state->size;
  for (;;) {
    // The next handled marker; anything before it is kept as it is.
    size_t p = state->pos;
    while (p + 1 < size && !(data[p] == 0xFF && IsHandledMarker(data[p + 1]))) ++p;
    if (p + 1 >= size) return VOG_FAILURE("file ends without EOI");
    if (p > state->pos) {
      VOG_RETURN_IF_ERROR(AppendBytes(state, state->pos, p, &jpeg->inter_marker_data));
      jpeg->marker_order.push_back(0xFF);
    }
    const uint8_t marker = data[p + 1];
    state->pos = p + 2;
    const bool parse_payloads = state->mode != JpegReadMode::kTables;
    switch (marker) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
        state->progressive = marker == 0xC2;
        VOG_RETURN_IF_ERROR(ReadFrameHeader(state));
        break;
      case 0xC4:
        VOG_RETURN_IF_ERROR(ReadHuffmanTables(state));
        break;
      case 0xDA:
        if (state->mode == JpegReadMode::kAll) VOG_RETURN_IF_ERROR(ReadJpegScan(state));
        break;
      case 0xDB:
        VOG_RETURN_IF_ERROR(ReadQuantTables(state));
        break;
      case 0xDD:
        VOG_RETURN_IF_ERROR(ReadRestartInterval(state));
        break;
      case 0xFE:
        if (parse_payloads) VOG_RETURN_IF_ERROR(ReadMarkerPayload(state, &jpeg->com_data));
        break;
      default:
        if (marker >= 0xE0 && marker <= 0xEF && parse_payloads) {
          VOG_RETURN_IF_ERROR(ReadMarkerPayload(state, &jpeg->app_data));
        }
        // RSTn outside a scan and EOI carry nothing.
        break;
    }
    jpeg->marker_order.push_back(marker);
    if (state->mode == JpegReadMode::kFrameHeader && state->found_frame_header) return STATUS_OK;
    if (marker != 0xD9) continue;

    if (state->mode != JpegReadMode::kAll) {
      return state->found_frame_header ? STATUS_OK : VOG_FAILURE("no frame header");
    }
    if (!state->found_frame_header) return VOG_FAILURE("no frame header");
    VOG_RETURN_IF_ERROR(jpeg->tail_data.Append(data + state->pos, size - state->pos));
    VOG_RETURN_IF_ERROR(FixJpegQuantIndices(jpeg));
    if (jpeg->huffman_code.empty() || jpeg->huffman_code.size() >= 512) {
      return VOG_FAILURE("%zu Huffman codes", jpeg->huffman_code.size());
    }
    return STATUS_OK;
  }
}

}  // namespace

Status ReadJpeg(const uint8_t* data, size_t size, JpegReadMode mode, JpegData* jpeg) {
  if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    return VOG_FAILURE("no SOI");
  }
  // The model's lists are standard containers: their allocation failures
  // become a failed read here.
  try {
    JpegReaderState state;
    state.data = data;
    state.size = size;
    state.pos = 2;
    state.mode = mode;
    state.jpeg = jpeg;
    state.dc_lookup.assign(4 * kJpegHuffmanLookupSize, kInvalidJpegHuffmanEntry);
    state.ac_lookup.assign(4 * kJpegHuffmanLookupSize, kInvalidJpegHuffmanEntry);
    jpeg->padding_bits.clear();
    return ReadJpegMarkers(&state);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory reading a JPEG file");
  }
}

}  // namespace vog
