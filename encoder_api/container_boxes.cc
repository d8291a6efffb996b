// SPDX-License-Identifier: BSD-3-Clause
// Container boxes the encoder writes: box headers, the fixed leading boxes,
// the frame index and Brotli-compressed box contents.
#include "encoder_api/container_boxes.h"

#include <string.h>

#include <brotli/encode.h>


namespace vog {

// Produces the bytes that wrap a codestream in its container: box headers, the frame index
// contents and compressed box contents. For the index, AddFrameIndexEntry collects entries in a
// shared state, and WriteFrameIndexBox later turns them into contents without a box header. Errors
// while collecting are kept in that state and reported only when the index is written.
const uint8_t kContainerSignatureAndFtyp[32] = {
    0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A,
    0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'j',  'x',  'l',  ' ',
    0x00, 0x00, 0x00, 0x00, 'j', 'x', 'l', ' '};

namespace {

void StoreBE32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02. Zero still takes one byte.
void AppendVarint(uint64_t v, std::vector<uint8_t>* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

void AppendBE32(uint32_t v, std::vector<uint8_t>* out) {
  uint8_t b[4];
  StoreBE32(v, b);
  out->insert(out->end(), b, b + 4);
}

}  // namespace

// Returns the header length, 8 or 16, which `dst` must have room for. `unbounded` takes precedence
// over `large`.
size_t WriteBoxHeader(const char type[4], uint64_t contents_size, bool unbounded, bool large,
                      uint8_t* dst) {
  // The size field counts the header too: 100 bytes of contents give 108. Contents whose total
  // does not fit 32 bits need `large`, where 1 announces a 64-bit size after the type.
  const uint32_t first = unbounded ? 0 : large ? 1 : static_cast<uint32_t>(contents_size + 8);
  StoreBE32(first, dst);
  memcpy(dst + 4, type, 4);
  if (!large || unbounded) return 8;
  const uint64_t total = contents_size + 16;
  StoreBE32(static_cast<uint32_t>(total >> 32), dst + 8);
  StoreBE32(static_cast<uint32_t>(total), dst + 12);
  return 16;
}

void AddFrameIndexEntry(FrameIndexState* state, uint64_t offset, uint32_t duration, bool key) {
  if (state->failed) return;
  try {
    // A lone first entry at the same offset is replaced, not joined, by the new one.
    if (state->entries.size() == 1 && state->entries[0].codestream_offset == offset) {
      state->entries.clear();
    }
    state->entries.push_back({key, duration, offset});
  } catch (...) {
    // The flag is permanent: later entries are ignored and WriteFrameIndexBox fails, so an index
    // with a gap is not written.
    state->failed = true;
  }
}

Status WriteFrameIndexBox(const FrameIndexState& state, std::vector<uint8_t>* out) {
  if (state.failed) return VOG_FAILURE("a frame index entry was lost");
  const std::vector<FrameIndexEntry>& e = state.entries;
  if (e.empty()) return VOG_FAILURE("empty frame index");
  // Indexed frames: the first, then every key frame.
  std::vector<size_t> indexed = {0};
  for (size_t j = 1; j < e.size(); ++j) {
    if (e[j].key) indexed.push_back(j);
  }
  out->clear();
  AppendVarint(indexed.size(), out);
  AppendBE32(state.tick_numerator, out);
  AppendBE32(state.tick_denominator, out);
  for (size_t k = 0; k < indexed.size(); ++k) {
    const size_t begin = indexed[k];
    // Each indexed frame covers the frames up to the next one, the last up to the end: with five
    // entries and a key frame at 3, the runs are 3 and 2 frames long.
    const size_t end = k + 1 < indexed.size() ? indexed[k + 1] : e.size();
    const uint64_t previous = k == 0 ? 0 : e[indexed[k - 1]].codestream_offset;
    // Offsets are stored as unsigned differences, so a backward step would wrap to a huge value.
    // `out` is already partly filled on this failure.
    if (e[begin].codestream_offset < previous) return VOG_FAILURE("frame offsets go backwards");
    uint64_t ticks = 0;
    for (size_t j = begin; j < end; ++j) ticks += e[j].duration;
    AppendVarint(e[begin].codestream_offset - previous, out);
    AppendVarint(ticks, out);
    AppendVarint(end - begin, out);
  }
  return STATUS_OK;
}

Status CompressBoxContents(int quality, const uint8_t* bytes, size_t size, PaddedBytes* out) {
  BrotliEncoderState* brotli = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (brotli == nullptr) return VOG_FAILURE("BrotliEncoderCreateInstance failed");
  BrotliEncoderSetParameter(brotli, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
  BrotliEncoderSetParameter(brotli, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(size));
  constexpr size_t kWindow = 131072;
  PaddedBytes window(out->manager());
  // A failed allocation skips the loop but still reaches the call that frees the Brotli state.
  Status status = window.Resize(kWindow);
  const uint8_t* next_in = bytes;
  size_t avail_in = size;
  while (status.ok()) {
    uint8_t* next_out = window.data();
    size_t avail_out = kWindow;
    // All input is offered at once with FINISH; repeated calls drain the output, at most one
    // window per round, until Brotli reports the end.
    if (!BrotliEncoderCompressStream(brotli, BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr)) {
      status = VOG_FAILURE("Brotli compression failed");
      break;
    }
    status = out->Append(window.data(), kWindow - avail_out);
    if (BrotliEncoderIsFinished(brotli)) break;
  }
  BrotliEncoderDestroyInstance(brotli);
  return status;
}

}  // namespace vog
