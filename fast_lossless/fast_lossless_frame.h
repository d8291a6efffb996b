// SPDX-License-Identifier: BSD-3-Clause
// The fast lossless encoder's frame: its state, the output it writes to, the
// runner its group tasks run on, and the three entry points the encoder's
// queue calls (prepare when queued, process at queue or output time, free).
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_FRAME_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <vector>

#include <vog/encode.h>
#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/status.h"
#include "fast_lossless/fast_lossless_bit_writer.h"
#include "fast_lossless/fast_lossless_prefix_code.h"

namespace vog {

inline constexpr size_t kFastLosslessGroupDim = 256;
inline constexpr size_t kFastLosslessDcGroupDim = 2048;
inline constexpr size_t kFastLosslessPaletteLookupSize = 65536;
// Groups encoded per runner call when the frame is streamed.
inline constexpr size_t kFastLosslessStreamingBatch = 16;

// Where a frame's bytes go: buffers are requested, filled and committed in
// order; Seek moves the write position (a streamed frame leaves room for its
// headers and comes back to fill it).
class FastLosslessOutput {
 public:
  virtual ~FastLosslessOutput() = default;
  // A buffer of at least `min_size` bytes, `requested_size` wanted.
  virtual Status RequestBuffer(size_t min_size, size_t requested_size, uint8_t** data,
                               size_t* size) = 0;
  // Hands over the first `written` bytes of the last requested buffer.
  virtual Status CommitBuffer(size_t written) = 0;
  virtual Status Seek(uint64_t position) = 0;
  virtual uint64_t CurrentPosition() const = 0;
};

// Runs task(job_opaque, i) for every i below count, on any threads, and
// returns when all have run.
using FastLosslessTask = void (*)(void* job_opaque, size_t index);
using FastLosslessRunner = void (*)(void* runner_opaque, void* job_opaque, FastLosslessTask task,
                                    size_t count);
void FastLosslessRunSequential(void* runner_opaque, void* job_opaque, FastLosslessTask task,
                               size_t count);

// The four writers of one section; writer c gets channel c.
struct FastLosslessWriterSet {
  FastLosslessBitWriter writers[4];
  // Byte size of the four writers joined bit after bit.
  uint64_t JoinedSize() const {
    uint64_t bytes = 0, bits = 0;
    for (const FastLosslessBitWriter& w : writers) {
      bytes += w.bytes();
      bits += w.bit_count();
    }
    return bytes + (bits + 7) / 8;
  }
};

// Where the copy-out stands: writer 0 is the header, then the writers of the
// sections, `channels` per section.
struct FastLosslessCopyCursor {
  size_t writer = 0;
  size_t byte = 0;
  uint32_t carried_bits = 0;
  uint64_t carried = 0;
};

struct FastLosslessFrameState {
  const VogMemoryManager* memory_manager = nullptr;
  VogChunkedFrameInputSource input{};
  uint64_t width = 0, height = 0;
  size_t groups_x = 0, groups_y = 0, dc_groups_x = 0, dc_groups_y = 0;
  size_t channels = 0;
  uint32_t bits = 0;
  bool big_endian = false;
  int effort = 0;
  bool no_palette = true;
  size_t palette_size = 0;  // colours of the coded palette, colour 0 included
  FastLosslessPrefixCode codes[4];
  AlignedBuffer palette_lookup;  // 65,536 int16 indices
  FastLosslessBitWriter header;
  std::vector<FastLosslessWriterSet> sections;
  std::vector<uint64_t> section_sizes;
  uint64_t reserved_bytes = 0;
  uint64_t min_dc_global_size = 0;
  FastLosslessCopyCursor cursor;
  bool groups_encoded = false;

  // First failure of a group task (tasks have no status of their own).
  std::mutex failure_mutex;
  Status failure = STATUS_OK;
  void RecordFailure(Status status) {
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (failure.ok()) failure = status;
  }

  size_t num_groups() const { return groups_x * groups_y; }
  size_t num_dc_groups() const { return dc_groups_x * dc_groups_y; }
  bool single_group() const { return groups_x == 1 && groups_y == 1; }
  const int16_t* lookup() const { return palette_lookup.As<int16_t>(); }
};

// Checks the arguments, analyses the frame (palette, sampled statistics,
// prefix codes) and writes its global section. The state is freed with
// FastLosslessFreeFrameState. `memory_manager` must outlive the state.
ValueOrStatus<FastLosslessFrameState*> FastLosslessPrepareFrame(
    const VogMemoryManager* memory_manager, const VogChunkedFrameInputSource& input,
    uint64_t width, uint64_t height, size_t channels, uint32_t bits, bool big_endian, int effort,
    bool in_memory);

// Encodes the groups (once) and, with an output, writes the frame: header,
// TOC and sections. Without a runner the groups run on the calling thread.
// A failed group task (unreadable pixels, a failed allocation) fails here.
Status FastLosslessProcessFrame(FastLosslessFrameState* state, bool is_last,
                                void* runner_opaque, FastLosslessRunner runner,
                                FastLosslessOutput* output);

// Destroys a state; null is ignored.
void FastLosslessFreeFrameState(FastLosslessFrameState* state);

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_FRAME_H_
