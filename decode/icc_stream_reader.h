// Reading of the compressed ICC stream: an encoded profile entropy coded as
// byte symbols in 41 contexts. The reader resumes after running out of input.
#ifndef DECODE_ICC_STREAM_READER_H_
#define DECODE_ICC_STREAM_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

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
// from the last checkpoint (taken every 512 symbols).
class IccStreamReader {
 public:
  explicit IccStreamReader(const VogMemoryManager* manager);

  Status Init(BitReader* reader);
  // On success `icc` holds the profile.
  Status Process(BitReader* reader, PaddedBytes* icc);

 private:
  bool PastEnd(const BitReader& reader) const {
    return reader.TotalBitsConsumed() > reader.TotalBytes() * 8;
  }
  Status DecodeBytes(BitReader* reader, uint64_t until);
  void SaveCheckpoint(const BitReader& reader);
  void RestoreCheckpoint();

  const VogMemoryManager* manager_;
  uint64_t bits_to_skip_ = 0;
  uint64_t stream_start_ = 0;
  uint64_t enc_size_ = 0;
  EntropyCodeSet code_;
  ContextMap context_map_;
  SymbolReader symbols_;
  uint64_t decoded_ = 0;
  PaddedBytes bytes_;
  uint64_t checkpoint_decoded_ = 0;
  std::unique_ptr<SymbolReader::Checkpoint> checkpoint_;
};

}  // namespace vog

#endif  // DECODE_ICC_STREAM_READER_H_
