// SPDX-License-Identifier: BSD-3-Clause
// The JPEG writer: the marker walk, the fixed segments rebuilt from the
// model, the stored byte arrays, and delivery to the output function.
#include "decoder_api/jpeg_writer.h"

#include <string.h>

#include <new>
#include <utility>

#include "decoder_api/jpeg_writer_state.h"

namespace vog {

// Rebuilds a JPEG file from its JpegData, one marker at a time. WriteJpeg guards
// WriteJpegUnguarded, which sends SOI and then walks marker_order: WriteMarker picks a handler,
// the handler appends chunks to the shared output queue, and DeliverQueue empties that queue
// before the next marker is looked at. The handlers share one JpegWriterState, whose cursors move
// forward through the stored tables and payloads, so the marker order decides which stored entry
// each marker gets. Huffman tables built for a DHT segment stay in that state for the scans that
// follow.
Status BuildJpegHuffmanTable(const JpegHuffmanCode& code, JpegHuffmanTable* table) {
  // The same slot can be filled again by a later DHT segment, so symbols of the earlier code must
  // not survive.
  for (int i = 0; i < 256; ++i) {
    table->depth[i] = JpegHuffmanTable::kUndefinedDepth;
    table->code[i] = 0;
  }
  // Stays false until the code has passed its checks; a failed build leaves an undefined table.
  table->defined = false;
  // Counts of length 0 would be counted by the DHT segment's length but
  // never written, and a code space that overflows would give codes that
  // collide: neither comes from a JPEG file.
  if (code.counts[0] != 0) return VOG_FAILURE("Huffman codes of length 0");
  uint8_t lengths[kJpegMaxHuffmanValues];
  size_t num = 0;
  uint64_t space = 0;  // in units of 2^-16 of the code space
  for (uint32_t length = 1; length <= 16; ++length) {
    // Comparing with the room left, rather than adding first, keeps a huge count from wrapping and
    // bounds the writes into lengths.
    if (code.counts[length] > kJpegMaxHuffmanValues - num) {
      return VOG_FAILURE("more than 257 Huffman symbols");
    }
    for (uint32_t i = 0; i < code.counts[length]; ++i) lengths[num++] = static_cast<uint8_t>(length);
    space += static_cast<uint64_t>(code.counts[length]) << (16 - length);
  }
  // A code of length 1 takes 32768 units, so three of them make 98304 and are refused. Exactly
  // 65536 is allowed, with the sentinel's share included.
  if (space > 65536) return VOG_FAILURE("Huffman code overfills its code space");
  // No symbols at all is a valid, empty table here; WriteHuffmanTables refuses that case itself.
  if (num == 0) {
    table->defined = true;
    return STATUS_OK;
  }
  // The last symbol is the sentinel: it gets no code.
  const size_t coded = num - 1;
  // Symbols index the 256-entry arrays below. The sentinel lies past the end of this loop, so its
  // value is not checked.
  for (size_t p = 0; p < coded; ++p) {
    if (code.values[p] > 255) return VOG_FAILURE("Huffman symbol %u", code.values[p]);
  }
  // Canonical codes in order of length.
  uint32_t next_code = 0;
  uint32_t current_length = lengths[0];
  size_t p = 0;
  // Lengths were filled in ascending order, so one pass is enough. For lengths 2, 2, 3, 3 the
  // first two symbols get 00 and 01, next_code goes from 2 to 4, the third gets 100, and the
  // sentinel gets nothing. A length without symbols only doubles next_code.
  while (p < coded) {
    while (p < coded && lengths[p] == current_length) {
      table->depth[code.values[p]] = static_cast<int8_t>(current_length);
      table->code[code.values[p]] = static_cast<uint16_t>(next_code);
      ++next_code;
      ++p;
    }
    next_code <<= 1;
    ++current_length;
  }
  table->defined = true;
  return STATUS_OK;
}

namespace {

// The chunk holds its own copy, so callers may pass arrays from their stack.
Status QueueOwned(JpegWriterState* state, const uint8_t* bytes, size_t count) {
  OutputChunk chunk(state->jpeg.memory_manager);
  VOG_RETURN_IF_ERROR(chunk.storage.Append(bytes, count));
  chunk.next = chunk.storage.data();
  chunk.remaining = count;
  state->output.push_back(std::move(chunk));
  return STATUS_OK;
}

// A zero-filled owned chunk of `count` bytes, to be filled in place.
ValueOrStatus<uint8_t*> QueueZeroed(JpegWriterState* state, size_t count) {
  OutputChunk chunk(state->jpeg.memory_manager);
  VOG_RETURN_IF_ERROR(chunk.storage.Resize(count));
  memset(chunk.storage.data(), 0, count);
  chunk.next = chunk.storage.data();
  chunk.remaining = count;
  // The caller fills the chunk when it is already queued. If it fails halfway, the partly filled
  // chunk is dropped with the state, because WriteJpegUnguarded returns before delivering.
  uint8_t* data = chunk.storage.data();
  state->output.push_back(std::move(chunk));
  return data;
}

// Borrows the bytes instead of copying them: they must stay unchanged until delivered. An empty
// array still queues a chunk of size 0.
void QueueView(JpegWriterState* state, const PaddedBytes& bytes) {
  OutputChunk chunk(nullptr);
  chunk.next = bytes.data();
  chunk.remaining = bytes.size();
  state->output.push_back(std::move(chunk));
}

// Big-endian, as JPEG segments need; higher bits are dropped, so lengths are range-checked by the
// callers.
void PutU16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

Status WriteFrameHeader(JpegWriterState* state, uint8_t marker) {
  const JpegData& jpeg = state->jpeg;
  const size_t n = jpeg.components.size();
  if (n > 255) return VOG_FAILURE("%zu components", n);
  VOG_ASSIGN_OR_RETURN(uint8_t* p, QueueZeroed(state, 10 + 3 * n));
  p[0] = 0xFF;
  p[1] = marker;
  // The length field leaves out the two marker bytes: three components give 17 in a segment of 19
  // bytes.
  PutU16(p + 2, static_cast<uint32_t>(8 + 3 * n));
  p[4] = 8;
  PutU16(p + 5, jpeg.height & 0xFFFF);
  PutU16(p + 7, jpeg.width & 0xFFFF);
  p[9] = static_cast<uint8_t>(n);
  p += 10;
  for (const JpegComponent& component : jpeg.components) {
    // quant_idx is a position in jpeg.quant, whereas the file stores that table's own index.
    if (component.quant_idx >= jpeg.quant.size()) {
      return VOG_FAILURE("component uses quantization table %u of %zu", component.quant_idx,
                         jpeg.quant.size());
    }
    p[0] = static_cast<uint8_t>(component.id);
    p[1] = static_cast<uint8_t>(component.h_samp_factor * 16 + component.v_samp_factor);
    p[2] = static_cast<uint8_t>(jpeg.quant[component.quant_idx].index);
    p += 3;
  }
  return STATUS_OK;
}

// The codes of one DHT segment: from the next code up to the first marked
// last (or the end of the list).
Status WriteHuffmanTables(JpegWriterState* state) {
  const JpegData& jpeg = state->jpeg;
  // Summed in 64 bits because these counts have not been checked yet when the length is computed.
  const auto symbols = [](const JpegHuffmanCode& code) {
    uint64_t total = 0;
    for (uint32_t count : code.counts) total += count;
    return total;
  };
  uint64_t length = 2;
  for (size_t i = state->next_huffman_code; i < jpeg.huffman_code.size(); ++i) {
    // One slot byte, 16 counts and the symbols without the sentinel: 1 + 16 + (total - 1). This
    // pass only measures and leaves the cursor alone.
    length += 16 + symbols(jpeg.huffman_code[i]);
    if (jpeg.huffman_code[i].is_last) break;
  }
  if (length > 0xFFFF) return VOG_FAILURE("DHT segment of %llu bytes",
                                          static_cast<unsigned long long>(length));
  VOG_ASSIGN_OR_RETURN(uint8_t* p, QueueZeroed(state, static_cast<size_t>(length) + 2));
  uint8_t* const end = p + length + 2;
  p[0] = 0xFF;
  p[1] = 0xC4;
  PutU16(p + 2, static_cast<uint32_t>(length));
  p += 4;
  // Runs at least once, so a DHT marker with no codes left fails here.
  for (;;) {
    if (state->next_huffman_code >= jpeg.huffman_code.size()) {
      return VOG_FAILURE("DHT past the stored Huffman codes");
    }
    const JpegHuffmanCode& code = jpeg.huffman_code[state->next_huffman_code++];
    const bool is_ac = (code.slot_id & 0x10) != 0;
    // Only slots 0 to 3 and 16 to 19 pass.
    if ((code.slot_id & ~0x13u) != 0) return VOG_FAILURE("Huffman slot %u", code.slot_id);
    JpegHuffmanTable* table = &(is_ac ? state->ac_tables : state->dc_tables)[code.slot_id & 3];
    VOG_RETURN_IF_ERROR(BuildJpegHuffmanTable(code, table));
    const uint64_t total = symbols(code);
    // Build checked counts[0] = 0 and at most 257 symbols; a segment needs
    // the sentinel to leave out.
    if (total == 0) return VOG_FAILURE("Huffman code without symbols");
    // The segment length was computed from the same codes.
    VOG_ENSURE(end - p >= static_cast<ptrdiff_t>(16 + total));
    *p++ = static_cast<uint8_t>(code.slot_id);
    // The sentinel is the last symbol and so has the greatest length in use; its count is lowered
    // by one below. The search ends because total is not 0 and counts[0] is.
    int longest = 16;
    while (code.counts[longest] == 0) --longest;
    for (int length_bits = 1; length_bits <= 16; ++length_bits) {
      const uint32_t count = code.counts[length_bits] - (length_bits == longest ? 1 : 0);
      *p++ = static_cast<uint8_t>(count);
    }
    for (uint64_t i = 0; i + 1 < total; ++i) *p++ = static_cast<uint8_t>(code.values[i]);
    if (code.is_last) break;
  }
  return STATUS_OK;
}

Status WriteQuantTables(JpegWriterState* state) {
  const JpegData& jpeg = state->jpeg;
  size_t length = 2;
  for (size_t i = state->next_quant_table; i < jpeg.quant.size(); ++i) {
    if (jpeg.quant[i].precision > 1 || jpeg.quant[i].index > 15) {
      return VOG_FAILURE("quantization table %zu", i);
    }
    // One byte for precision and index, then 64 values of one or two bytes.
    length += jpeg.quant[i].precision == 0 ? 65 : 129;
    if (jpeg.quant[i].is_last) break;
  }
  if (length > 0xFFFF) return VOG_FAILURE("DQT segment of %zu bytes", length);
  VOG_ASSIGN_OR_RETURN(uint8_t* p, QueueZeroed(state, length + 2));
  p[0] = 0xFF;
  p[1] = 0xDB;
  PutU16(p + 2, static_cast<uint32_t>(length));
  p += 4;
  for (;;) {
    if (state->next_quant_table >= jpeg.quant.size()) return VOG_FAILURE("DQT past the tables");
    const JpegQuantTable& table = jpeg.quant[state->next_quant_table++];
    *p++ = static_cast<uint8_t>(table.precision * 16 + table.index);
    for (int i = 0; i < 64; ++i) {
      // The model keeps values in natural order; the segment wants them in zig-zag order.
      const uint32_t value = table.values[kJpegNaturalOrder[i]];
      if (table.precision != 0) *p++ = static_cast<uint8_t>(value >> 8);
      *p++ = static_cast<uint8_t>(value);
    }
    if (table.is_last) break;
  }
  return STATUS_OK;
}

// An APP or COM payload (marker byte, length field, data) after its 0xFF.
// A payload whose length field disagrees with its size was never filled
// (an ICC, Exif or XMP segment still waiting for its bytes).
Status WritePayload(JpegWriterState* state, const std::vector<PaddedBytes>& payloads,
                    size_t* next) {
  if (*next >= payloads.size()) return VOG_FAILURE("marker without a stored payload");
  const PaddedBytes& payload = payloads[(*next)++];
  // The size is tested first so that the length field exists. The helper's result includes the
  // marker byte: FE 00 04 'h' 'i' has field 4 and size 5.
  if (payload.size() < 3 || JpegPayloadLengthFromField(payload) != payload.size()) {
    return VOG_FAILURE("payload of %zu bytes disagrees with its length field", payload.size());
  }
  static constexpr uint8_t kFF = 0xFF;
  VOG_RETURN_IF_ERROR(QueueOwned(state, &kFF, 1));
  QueueView(state, payload);
  return STATUS_OK;
}

Status WriteMarker(JpegWriterState* state, uint8_t marker) {
  const JpegData& jpeg = state->jpeg;
  switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
      // Kept for the scans, which come after the frame header.
      state->progressive = marker == 0xC2;
      return WriteFrameHeader(state, marker);
    case 0xC9:
    case 0xCA:
      return WriteFrameHeader(state, marker);
    case 0xC4:
      return WriteHuffmanTables(state);
    case 0xD9: {
      const uint8_t eoi[2] = {0xFF, 0xD9};
      VOG_RETURN_IF_ERROR(QueueOwned(state, eoi, 2));
      QueueView(state, jpeg.tail_data);
      return STATUS_OK;
    }
    case 0xDA:
      return WriteJpegScan(state);
    case 0xDB:
      return WriteQuantTables(state);
    case 0xDD: {
      const uint8_t dri[6] = {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(jpeg.restart_interval >> 8),
                              static_cast<uint8_t>(jpeg.restart_interval)};
      state->restart_interval_seen = true;
      return QueueOwned(state, dri, 6);
    }
    case 0xFE:
      return WritePayload(state, jpeg.com_data, &state->next_com);
    // Not a real marker: it stands for stored bytes between markers, written as they are with no
    // prefix.
    case 0xFF:
      if (state->next_inter_marker >= jpeg.inter_marker_data.size()) {
        return VOG_FAILURE("no inter-marker data left");
      }
      QueueView(state, jpeg.inter_marker_data[state->next_inter_marker++]);
      return STATUS_OK;
    default:
      if (marker >= 0xD0 && marker <= 0xD7) {
        const uint8_t restart[2] = {0xFF, marker};
        return QueueOwned(state, restart, 2);
      }
      if (marker >= 0xE0 && marker <= 0xEF) return WritePayload(state, jpeg.app_data, &state->next_app);
      // SOI ends up here too, since it is written once before the walk.
      return VOG_FAILURE("marker 0x%02x cannot be written", marker);
  }
}

// Offers the queued chunks in order; STATUS_INPUT_EXHAUSTED when the output
// takes nothing of a non-empty chunk.
Status DeliverQueue(JpegWriterState* state, const JpegOutputFunction& output) {
  while (!state->output.empty()) {
    OutputChunk& chunk = state->output.front();
    // Offered once and the answer ignored, so an empty tail is not mistaken for an output that
    // stopped.
    if (chunk.remaining == 0) {
      output(chunk.next, 0);
    }
    while (chunk.remaining > 0) {
      const uint64_t accepted = output(chunk.next, chunk.remaining);
      if (accepted == 0) return STATUS_INPUT_EXHAUSTED;
      // Checked before the subtraction, which would otherwise wrap around and run past the chunk.
      if (accepted > chunk.remaining) return VOG_FAILURE("output accepted more than offered");
      chunk.next += accepted;
      chunk.remaining -= accepted;
    }
    state->output.pop_front();
  }
  return STATUS_OK;
}

Status WriteJpegUnguarded(const JpegData& jpeg, const JpegOutputFunction& output) {
  if (jpeg.marker_order.empty()) return VOG_FAILURE("empty marker order");
  JpegWriterState state(jpeg);
  if (jpeg.has_zero_padding_bit) {
    state.padding_cursor = jpeg.padding_bits.data();
    state.padding_end = jpeg.padding_bits.data() + jpeg.padding_bits.size();
    // An empty list still counts as stored bits (none of them left).
    if (state.padding_cursor == nullptr) {
      static const uint8_t kNoBits = 0;
      state.padding_cursor = state.padding_end = &kNoBits;
    }
  }
  const uint8_t soi[2] = {0xFF, 0xD8};
  VOG_RETURN_IF_ERROR(QueueOwned(&state, soi, 2));
  VOG_RETURN_IF_ERROR(DeliverQueue(&state, output));
  for (uint8_t marker : jpeg.marker_order) {
    const Status status = WriteMarker(&state, marker);
    // A failed marker's pieces are never delivered.
    if (!status.ok()) return status;
    // Emptying the queue after each marker keeps only one marker's output in memory, but earlier
    // bytes are already out when a later marker fails.
    VOG_RETURN_IF_ERROR(DeliverQueue(&state, output));
  }
  // Found only after the last marker, when the whole file has been delivered. Without stored bits
  // both pointers are null and the test passes.
  if (state.padding_cursor != state.padding_end) {
    return VOG_FAILURE("stored padding bits left over");
  }
  return STATUS_OK;
}

}  // namespace

Status WriteJpeg(const JpegData& jpeg, const JpegOutputFunction& output) {
  // Turns allocation exceptions into a Status; other exceptions, such as those thrown by the
  // output function, pass through to the caller.
  try {
    return WriteJpegUnguarded(jpeg, output);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory writing a JPEG file");
  }
}

}  // namespace vog
