// SPDX-License-Identifier: BSD-3-Clause
// The integer stream of a feature section (patch dictionary, splines): its
// entropy code, the reader of its integers by context and the test that the
// section still holds the bits a long count asks for.
#ifndef FRAME_DECODE_FEATURE_STREAM_H_
#define FRAME_DECODE_FEATURE_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/symbol_reader.h"

namespace vog {

// Not movable once opened: the symbol reader refers to the code.
class FeatureStream {
 public:
  FeatureStream() = default;
  FeatureStream(const FeatureStream&) = delete;
  FeatureStream& operator=(const FeatureStream&) = delete;

  // Reads the entropy code of `num_contexts` contexts (LZ77 allowed) and
  // starts the integers.
  Status Open(const VogMemoryManager* manager, BitReader* reader, size_t num_contexts) {
    reader_ = reader;
    VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(manager, reader, num_contexts, &code_, &context_map_));
    VOG_ASSIGN_OR_RETURN(symbols_, SymbolReader::Create(code_, reader, 0));
    return STATUS_OK;
  }

  uint32_t Read(size_t context) {
    return symbols_.ReadHybridInteger(context_map_[context], reader_);
  }

  // STATUS_INPUT_EXHAUSTED once reads went past the section, so that a count
  // the section cannot hold stops where its bits end rather than at the
  // count's limit (past the end the reader gives zeros, which are valid
  // entries).
  Status CheckNotPastEnd() {
    if (reader_->TotalBitsConsumed() > reader_->TotalBytes() * 8) {
      return reader_->CheckReadsInBounds();
    }
    return STATUS_OK;
  }

  bool CheckFinalState() const { return symbols_.CheckFinalState(); }

  SymbolReader* symbols() { return &symbols_; }
  const ContextMap& context_map() const { return context_map_; }
  BitReader* reader() const { return reader_; }

 private:
  BitReader* reader_ = nullptr;
  EntropyCodeSet code_;
  ContextMap context_map_;
  SymbolReader symbols_;
};

}  // namespace vog

#endif  // FRAME_DECODE_FEATURE_STREAM_H_
