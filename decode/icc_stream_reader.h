// SPDX-License-Identifier: BSD-3-Clause
// Reading of the compressed ICC stream: an encoded profile entropy coded as
// byte symbols in 41 contexts. The reader resumes after running out of input.
#ifndef DECODE_ICC_STREAM_READER_H_
#define DECODE_ICC_STREAM_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/padded_bytes.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/symbol_reader.h"

namespace vog {

// Decodes a compressed ICC stream. When Init or Process return
// STATUS_INPUT_EXHAUSTED, the caller reads the headers again with a fresh
// reader over more input and calls Init and Process again; decoding resumes
// after the last symbol read whole, so input given in pieces costs one
// undone symbol per piece on top of the one-piece work.
class IccStreamReader {
 public:
  explicit IccStreamReader(const VogMemoryManager* manager);

  Status Init(BitReader* reader);
  // On success `icc` holds the profile.
  Status Process(BitReader* reader, PaddedBytes* icc);

  // After STATUS_INPUT_EXHAUSTED: bits from the stream start that the
  // profile cannot be complete in, with prefix codes, whose symbols each take
  // at least their codes' shortest length: the bytes left, at most the
  // longest LZ77 copy a symbol, at that length each (0 with ANS or a code of
  // one symbol, whose symbols can take no bits). Reading again sooner only
  // decodes symbols nobody sees before the end.
  uint64_t BitsToCompleteAtLeast() const;

  // Work done so far, for tests: symbols read by all calls together (those
  // undone because they ran past the input included).
  uint64_t symbols_read() const { return symbols_read_; }

 private:
  bool PastEnd(const BitReader& reader) const {
    return reader.TotalBitsConsumed() > reader.TotalBytes() * 8;
  }
  Status DecodeBytes(BitReader* reader, uint64_t until);
  uint8_t DecodeByte(BitReader* reader);

  const VogMemoryManager* manager_;
  uint64_t bits_to_skip_ = 0;
  uint64_t stream_start_ = 0;
  uint64_t enc_size_ = 0;
  EntropyCodeSet code_;
  // The prefix codes of code_ read whole while its header was cut off.
  PrefixCodesRead codes_read_;
  ContextMap context_map_;
  SymbolReader symbols_;
  uint64_t decoded_ = 0;
  // The fewest bits a symbol takes, and the most bytes of the encoded
  // profile it gives.
  uint32_t fewest_symbol_bits_ = 0;
  uint64_t most_symbol_bytes_ = 1;
  PaddedBytes bytes_;
  uint64_t symbols_read_ = 0;
};

}  // namespace vog

#endif  // DECODE_ICC_STREAM_READER_H_
