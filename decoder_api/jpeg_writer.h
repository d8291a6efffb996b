// SPDX-License-Identifier: BSD-3-Clause
// Writing a JPEG file back from its JpegData, byte for byte as it was read.
#ifndef DECODER_API_JPEG_WRITER_H_
#define DECODER_API_JPEG_WRITER_H_

#include <stdint.h>

#include <functional>

#include "core/jpeg_data.h"
#include "core/status.h"

namespace vog {

// Takes up to `count` bytes at `data` and returns how many it accepted (0 to
// count). Called on the writer's thread, only during WriteJpeg.
using JpegOutputFunction = std::function<uint64_t(const uint8_t* data, uint64_t count)>;

// Writes the whole file described by `jpeg` (its coefficients included) to
// `output`, marker by marker in the stored order, starting with SOI.
// STATUS_OK once every byte was accepted and every stored padding bit used;
// STATUS_ERROR for a model that cannot be written (bytes of earlier markers
// may have been delivered); STATUS_INPUT_EXHAUSTED as soon as `output`
// accepts nothing of a non-empty piece. Each call starts again from the
// first byte; `jpeg` is only read. Buffers come from jpeg.memory_manager.
Status WriteJpeg(const JpegData& jpeg, const JpegOutputFunction& output);

// The encoding table of one Huffman slot.
struct JpegHuffmanTable {
  // Code length per symbol; kUndefinedDepth for symbols the code lacks, so
  // that writing one makes the bit writer refuse it.
  int8_t depth[256];
  // Right-aligned code per symbol.
  uint16_t code[256];
  bool defined = false;

  static constexpr int8_t kUndefinedDepth = 127;
};

// Builds the table of one stored Huffman code (its last symbol is the
// sentinel, which gets no code). STATUS_ERROR for a code that no DHT segment
// can hold: counts[0] not 0, more than 257 symbols, a symbol above 255 other
// than the last, or more codes of some length than the code space has room
// for.
Status BuildJpegHuffmanTable(const JpegHuffmanCode& code, JpegHuffmanTable* table);

}  // namespace vog

#endif  // DECODER_API_JPEG_WRITER_H_
