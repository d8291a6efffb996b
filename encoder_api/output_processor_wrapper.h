// SPDX-License-Identifier: BSD-3-Clause
// The encoder's output layer: writable buffers at the current output position,
// commits, seeks back to patch box headers and finalised positions, over the
// caller's buffer (VogEncoderProcessOutput) or the caller's output processor.
#ifndef ENCODER_API_OUTPUT_PROCESSOR_WRAPPER_H_
#define ENCODER_API_OUTPUT_PROCESSOR_WRAPPER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>

#include <vog/encode.h>
#include <vog/memory_manager.h>

#include "core/padded_bytes.h"
#include "core/status.h"
#include "core/memory_owned.h"

namespace vog {

class OutputProcessorWrapper;

// Bytes written at one start position. `owned_data` is empty when the bytes
// went straight into the caller's memory (or the caller's processor buffer).
struct OutputChunkRecord {
  explicit OutputChunkRecord(const VogMemoryManager* manager) : owned_data(manager) {}
  uint64_t written_bytes = 0;
  PaddedBytes owned_data;
};

// A writable buffer handed out by OutputProcessorWrapper::RequestBuffer. The
// writer fills at most `size` bytes at `data` and then commits the count with
// OutputProcessorWrapper::CommitBuffer; no other request may come in between.
struct OutputBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t written = 0;
  OutputProcessorWrapper* wrapper = nullptr;
};

// Two modes:
// - internal (no caller processor): the caller pulls bytes through SetAvailOut
//   (a cursor and a remaining size). Buffers are handed out inside the
//   caller's memory when they fit, else inside owned chunks that are copied
//   out once final.
// - external (a VogEncoderOutputProcessor): buffers come from the caller's
//   processor. When the caller cannot seek, bytes are held back in owned
//   chunks until they are final, so that box headers can still be patched.
//
// Positions are absolute output offsets. Invariants: in internal mode and in
// external mode without seek, output_position <= finalized_position <=
// position; in external mode with seek, a buffer is only handed out when
// output_position == position; at most one buffer is outstanding.
//
// Status values: STATUS_INPUT_EXHAUSTED means the caller's processor gave no
// buffer; it is sticky (every later request returns it). STATUS_ERROR is an
// internal inconsistency (overlapping writes, a seek before the final
// position, a commit without a buffer).
class OutputProcessorWrapper {
 public:
  // A wrapper with no memory manager refuses every request.
  OutputProcessorWrapper() = default;
  // Internal mode.
  explicit OutputProcessorWrapper(const VogMemoryManager* manager) : manager_(manager) {}
  OutputProcessorWrapper(OutputProcessorWrapper&&) noexcept = default;
  OutputProcessorWrapper& operator=(OutputProcessorWrapper&&) noexcept = default;
  OutputProcessorWrapper(const OutputProcessorWrapper&) = delete;
  OutputProcessorWrapper& operator=(const OutputProcessorWrapper&) = delete;

  // External mode over a copy of `processor`, whose request_buffer,
  // commit_buffer and finalize_position must be set (seek may be null).
  static ValueOrStatus<OutputProcessorWrapper> CreateExternal(
      const VogMemoryManager* manager, const VogEncoderOutputProcessor& processor);

  // A buffer of at least `min_size` (> 0) bytes at the current position;
  // `requested_size` is a hint for a larger one.
  ValueOrStatus<OutputBuffer> RequestBuffer(size_t min_size, size_t requested_size);
  // The first `written` bytes of the outstanding buffer hold output; the
  // position moves past them. A count of 0 withdraws the buffer.
  Status CommitBuffer(size_t written);
  // Moves the current position. Positions before the final position are
  // refused.
  Status Seek(uint64_t position);
  // Declares every byte before the current position final and hands what it
  // can to the caller.
  Status FinalizePosition();
  // Hands final bytes to the caller: copies into the bound cursor (advancing
  // it and reducing the remaining size) until it is full, or passes them to
  // the caller's processor.
  Status FlushToCaller();
  // Internal mode only: binds the caller's cursor and remaining size (both
  // stay owned by the caller and must outlive their use) and flushes.
  Status SetAvailOut(uint8_t** next_out, size_t* avail_out);
  // Internal mode: copies every final byte into `out`, growing it as needed.
  // `next_out` and `avail_out` are a cursor into `out` and the bytes after it;
  // on success `out` ends at the last byte written.
  Status CopyOutputToVector(PaddedBytes* out, uint8_t** next_out, size_t* avail_out);

  // Forgets the caller's cursor and remaining size (which live in the
  // caller's frame) once the call that bound them returns; later buffers come
  // from owned chunks until the next SetAvailOut.
  void UnbindAvailOut() {
    next_out_ = nullptr;
    avail_out_ = nullptr;
  }

  bool external() const { return external_ != nullptr; }
  // A caller buffer has been bound at some time.
  bool HasAvailOut() const { return avail_out_ever_bound_; }
  bool HasOutstandingBuffer() const { return has_buffer_; }
  bool stop_requested() const { return stop_requested_; }
  uint64_t position() const { return position_; }
  uint64_t finalized_position() const { return finalized_position_; }
  uint64_t output_position() const { return output_position_; }
  size_t NumChunksForTest() const { return chunks_.size(); }

 private:
  // Passes up to `count` bytes to the caller's processor through one buffer
  // request; false (with stop_requested_ set) when the caller gives none.
  bool AppendToCaller(const uint8_t* bytes, size_t count);
  bool CanSeek() const { return external_ != nullptr && external_->seek != nullptr; }

  std::map<uint64_t, OutputChunkRecord> chunks_;
  uint8_t** next_out_ = nullptr;
  size_t* avail_out_ = nullptr;
  bool avail_out_ever_bound_ = false;
  uint64_t position_ = 0;
  uint64_t finalized_position_ = 0;
  uint64_t output_position_ = 0;
  bool stop_requested_ = false;
  bool has_buffer_ = false;
  const VogMemoryManager* manager_ = nullptr;
  // The caller's processor record, copied into memory from the encoder's
  // manager.
  MemoryManagerPtr<VogEncoderOutputProcessor> external_;
  // About the outstanding buffer: its size, and whether its chunk record was
  // made by the request (a withdrawn buffer then removes the record; a record
  // that held bytes before is kept).
  size_t buffer_size_ = 0;
  bool buffer_chunk_is_new_ = false;
};

// Writes `count` bytes at the current position, through as many buffers as the
// wrapper hands out.
Status AppendBytesToOutput(OutputProcessorWrapper* output, const uint8_t* bytes, size_t count);

}  // namespace vog

#endif  // ENCODER_API_OUTPUT_PROCESSOR_WRAPPER_H_
