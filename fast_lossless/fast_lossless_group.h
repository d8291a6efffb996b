// SPDX-License-Identifier: BSD-3-Clause
// Group coding of the fast lossless encoder: the per-channel chunk coder with
// its zero runs, the group task of every bit-depth class, the palette index
// variant, and the sampling walk that counts symbols instead of writing them.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_GROUP_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_GROUP_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/status.h"
#include "fast_lossless/fast_lossless_bit_writer.h"
#include "fast_lossless/fast_lossless_chunk.h"
#include "fast_lossless/fast_lossless_frame.h"
#include "fast_lossless/fast_lossless_prefix_code.h"

namespace vog {

// Codes rows of one channel chunk by chunk, carrying its pending zero run
// across chunks and rows.
class FastLosslessRowCoder {
 public:
  FastLosslessRowCoder(FastLosslessDepthClass depth_class, const FastLosslessPrefixCode* code,
                       FastLosslessBitWriter* writer)
      : depth_class_(depth_class),
        code_(code),
        tables_(MakeChunkTables(depth_class, *code)),
        writer_(writer) {}

  // Codes samples row[0 .. n) with their neighbours.
  void CodeRow(const int32_t* row, const int32_t* left, const int32_t* top,
               const int32_t* top_left, size_t n);
  // Writes the pending run, at the end of the channel.
  void Finish() {
    FastLosslessWriteZeroRun(*code_, writer_, run_);
    run_ = 0;
  }

 private:
  FastLosslessDepthClass depth_class_;
  const FastLosslessPrefixCode* code_;
  FastLosslessChunkTables tables_;
  FastLosslessBitWriter* writer_;
  size_t run_ = 0;
};

// Symbol counts of one channel, as sampled.
struct FastLosslessCounts {
  uint64_t raw[kFastLosslessRawSymbols] = {};
  uint64_t runs[kFastLosslessRunSymbols] = {};
};

// Counts rows of one channel as FastLosslessRowCoder would code them, over
// whole chunks only.
class FastLosslessRowCounter {
 public:
  explicit FastLosslessRowCounter(FastLosslessCounts* counts) : counts_(counts) {}
  void CountRow(const int32_t* row, const int32_t* left, const int32_t* top,
                const int32_t* top_left, size_t n);

 private:
  FastLosslessCounts* counts_;
  size_t run_ = 0;
};

// Bits the writer of one channel may need per sample in the worst case.
size_t FastLosslessBitsPerSample(uint32_t bits);

// Codes group `g` into `set` and sets *section_size.
Status FastLosslessEncodeGroup(const FastLosslessFrameState& state, size_t g,
                               FastLosslessWriterSet* set, uint64_t* section_size);

// Adds the sampled counts of up to `rows` rows of group (gx, gy).
Status FastLosslessCollectSamples(const FastLosslessFrameState& state, size_t gx, size_t gy,
                                  size_t rows, FastLosslessCounts* counts);

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_GROUP_H_
