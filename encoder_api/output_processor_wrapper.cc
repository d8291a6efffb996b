// SPDX-License-Identifier: BSD-3-Clause
// The encoder's output layer over the caller's buffer or output processor.
#include "encoder_api/output_processor_wrapper.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace vog {

// Hands a writer memory at the current output position, records what was committed in a map keyed
// by start offset, and delivers bytes in order once they are final. A write runs RequestBuffer,
// fill, CommitBuffer; FinalizePosition then moves the final mark and FlushToCaller delivers up to
// it. A processor that can seek gets bytes at commit instead. Three offsets tie the methods
// together: where the writer stands, what is final, and what the caller has received. An empty
// owned_data in a chunk record means its bytes already sit in the caller's memory.
ValueOrStatus<OutputProcessorWrapper> OutputProcessorWrapper::CreateExternal(
    const VogMemoryManager* manager, const VogEncoderOutputProcessor& processor) {
  if (processor.request_buffer == nullptr || processor.commit_buffer == nullptr ||
      processor.finalize_position == nullptr) {
    return VOG_FAILURE("output processor without a required callback");
  }
  if (manager == nullptr) return VOG_FAILURE("output processor without memory manager");
  OutputProcessorWrapper wrapper(manager);
  // Only the record is copied. Its opaque pointer still refers to the caller's object, which must
  // outlive the wrapper.
  wrapper.external_ = NewWithMemoryManager<VogEncoderOutputProcessor>(manager, processor);
  if (wrapper.external_ == nullptr) return VOG_FAILURE("copy of the output processor");
  return wrapper;
}

ValueOrStatus<OutputBuffer> OutputProcessorWrapper::RequestBuffer(size_t min_size,
                                                                  size_t requested_size) {
  // A commit of 0 means withdrawal, and an owned chunk resized to 0 would look like caller memory,
  // so each request needs at least one byte.
  if (min_size == 0) return VOG_FAILURE("output buffer of minimum size 0");
  if (has_buffer_) return VOG_FAILURE("output buffer requested while one is outstanding");
  if (stop_requested_) return STATUS_INPUT_EXHAUSTED;
  size_t size = std::max(min_size, requested_size);
  if (CanSeek() && output_position_ != position_) {
    return VOG_FAILURE("seekable output not at the handed-out position");
  }
  if (position_ < output_position_) return VOG_FAILURE("output position behind the caller");
  if (manager_ == nullptr) return VOG_FAILURE("output wrapper without memory manager");

  try {
    // A chunk that still holds owned bytes at this position (a header written
    // earlier and now patched) is rewritten in place.
    auto existing = chunks_.find(position_);
    // Serving such a position from caller memory would leave the old owned bytes in the record,
    // and commit and flush would take those for the output.
    const bool existing_owned = existing != chunks_.end() && !existing->second.owned_data.empty();

    // Without seek, the processor only accepts the next sequential byte. Content written 8 bytes
    // ahead of an unwritten header therefore fails this test and goes to an owned chunk.
    if (external_ != nullptr && position_ == output_position_ && !existing_owned) {
      size_t caller_size = size;
      void* data = external_->request_buffer(external_->opaque, &caller_size);
      if (data == nullptr || caller_size == 0) {
        stop_requested_ = true;
        return STATUS_INPUT_EXHAUSTED;
      }
      if (caller_size >= min_size) {
        buffer_chunk_is_new_ = existing == chunks_.end();
        if (buffer_chunk_is_new_) chunks_.emplace(position_, OutputChunkRecord(manager_));
        has_buffer_ = true;
        buffer_size_ = caller_size;
        return OutputBuffer{static_cast<uint8_t*>(data), caller_size, 0, this};
      }
      // Too small for the writer: give it back and use an owned chunk.
      external_->commit_buffer(external_->opaque, 0);
    }

    if (external_ == nullptr && avail_out_ != nullptr && !existing_owned) {
      // The cursor advances only on flush, so committed bytes and holes after it must be skipped.
      // With output at 4 and the writer at 6, the buffer starts 2 bytes past the cursor.
      const uint64_t pending = position_ - output_position_;
      // Strictly less: a request that would fill the caller's space exactly is
      // served from an owned chunk.
      if (pending < *avail_out_ && min_size < *avail_out_ - pending) {
        uint64_t caller_size = *avail_out_ - pending;
        // Never offer caller memory that already holds later bytes.
        auto later = chunks_.upper_bound(position_);
        // With 60 bytes left, the writer at 6, output at 4 and a chunk at 10, the 58 remaining
        // bytes are cut to 4. A minimum of 5 then falls through to the owned path, whose gap check
        // refuses it.
        if (later != chunks_.end()) caller_size = std::min(caller_size, later->first - position_);
        if (caller_size >= min_size) {
          buffer_chunk_is_new_ = existing == chunks_.end();
          if (buffer_chunk_is_new_) chunks_.emplace(position_, OutputChunkRecord(manager_));
          has_buffer_ = true;
          buffer_size_ = static_cast<size_t>(caller_size);
          return OutputBuffer{*next_out_ + pending, buffer_size_, 0, this};
        }
      }
    }

    auto it = chunks_.find(position_);
    buffer_chunk_is_new_ = it == chunks_.end();
    if (buffer_chunk_is_new_) it = chunks_.emplace(position_, OutputChunkRecord(manager_)).first;
    auto next = std::next(it);
    if (next != chunks_.end()) {
      // Bytes already written further on must not be overwritten.
      const uint64_t gap = next->first - position_;
      if (gap < min_size) {
        // A leftover record with no written bytes would make a later flush report a gap.
        if (buffer_chunk_is_new_) chunks_.erase(it);
        return VOG_FAILURE("output buffer of %zu bytes would overlap later bytes", min_size);
      }
      size = static_cast<size_t>(std::min<uint64_t>(size, gap));
    }
    const Status resized = it->second.owned_data.Resize(size);
    if (!resized.ok()) {
      if (buffer_chunk_is_new_) chunks_.erase(it);
      return resized;
    }
    has_buffer_ = true;
    buffer_size_ = size;
    return OutputBuffer{it->second.owned_data.data(), size, 0, this};
  } catch (...) {
    // Only the chunk map allocates here.
    return VOG_FAILURE("chunk map allocation failed");
  }
}

Status OutputProcessorWrapper::CommitBuffer(size_t written) {
  if (!has_buffer_) return VOG_FAILURE("commit without an outstanding buffer");
  // Cleared before any check, so a failed commit also ends the loan and a new request can follow.
  // The nested FinalizePosition below would refuse to run otherwise.
  has_buffer_ = false;
  // The position still equals the start of the request, because Seek refuses to move it while a
  // buffer is out.
  auto it = chunks_.find(position_);
  if (it == chunks_.end()) return VOG_FAILURE("commit without a chunk at the position");
  const bool in_caller_processor = external_ != nullptr && it->second.owned_data.empty();
  const bool overrun = written > buffer_size_;
  if (written == 0 || overrun) {
    // Give back a caller buffer; an owned chunk holds nothing of the caller's.
    if (in_caller_processor) external_->commit_buffer(external_->opaque, 0);
    if (buffer_chunk_is_new_) chunks_.erase(it);
    if (overrun) {
      return VOG_FAILURE("commit of %zu bytes into a buffer of %zu", written, buffer_size_);
    }
    return STATUS_OK;
  }
  const uint64_t start = it->first;
  it->second.written_bytes = written;
  position_ += written;
  auto next = std::next(it);
  // A processor's buffer is offered at its full size, not trimmed to the next chunk as the other
  // two paths do, so running into later bytes shows up here.
  if (next != chunks_.end() && next->first < position_) {
    return VOG_FAILURE("committed bytes overlap a later chunk");
  }
  if (external_ == nullptr) return STATUS_OK;  // Waits for FlushToCaller.

  if (!in_caller_processor) {
    if (!CanSeek()) return STATUS_OK;  // Held back until final.
    external_->seek(external_->opaque, start);
    output_position_ = start;
    PaddedBytes& data = it->second.owned_data;
    // The processor may give less than asked: 8 owned bytes through 3-byte buffers go out as 3, 3
    // and 2, at offsets 0, 3 and 6.
    while (output_position_ < position_) {
      const size_t offset = static_cast<size_t>(output_position_ - start);
      if (!AppendToCaller(data.data() + offset, static_cast<size_t>(position_ - output_position_))) {
        return STATUS_OK;  // stop_requested_ is set; later requests fail.
      }
    }
    // Frees the bytes but keeps the record, so later requests and commits still see this range as
    // written.
    data = PaddedBytes(manager_);
    return STATUS_OK;
  }

  external_->commit_buffer(external_->opaque, written);
  if (CanSeek()) {
    output_position_ += written;
    if (output_position_ < finalized_position_) {
      return VOG_FAILURE("write before the final position");
    }
  } else {
    // Bytes given to a processor without seek can no longer be patched, so they become final at
    // once. The flush inside advances output_position_ and erases the record, which is why neither
    // is done here.
    VOG_RETURN_IF_ERROR(FinalizePosition());
    if (finalized_position_ != output_position_) {
      return VOG_FAILURE("caller buffer not handed over at once");
    }
  }
  if (output_position_ != position_) return VOG_FAILURE("output position out of step");
  return STATUS_OK;
}

Status OutputProcessorWrapper::Seek(uint64_t position) {
  if (has_buffer_) return VOG_FAILURE("seek while a buffer is outstanding");
  if (CanSeek()) {
    external_->seek(external_->opaque, position);
    output_position_ = position;
  }
  if (position < finalized_position_) return VOG_FAILURE("seek before the final position");
  // Moving forward writes nothing. Where delivery waits for finality, a hole left behind is
  // noticed only when a flush reaches it.
  position_ = position;
  return STATUS_OK;
}

Status OutputProcessorWrapper::FinalizePosition() {
  if (has_buffer_) return VOG_FAILURE("finalize while a buffer is outstanding");
  // A seekable processor already holds the bytes and can be told directly. Without seek,
  // FlushToCaller reports the position as it delivers.
  if (CanSeek()) external_->finalize_position(external_->opaque, position_);
  // Stored before the flush, so bytes that cannot be delivered yet stay final and go out on a
  // later one, such as the next SetAvailOut.
  finalized_position_ = position_;
  return FlushToCaller();
}

Status OutputProcessorWrapper::FlushToCaller() {
  if (has_buffer_) return VOG_FAILURE("flush while a buffer is outstanding");
  while (output_position_ < finalized_position_) {
    // A full caller buffer is not an error; the remaining bytes wait in their chunks.
    if (avail_out_ != nullptr && *avail_out_ == 0) return STATUS_OK;
    if (chunks_.empty()) return VOG_FAILURE("final bytes missing");
    // The map is ordered and delivered chunks are erased, so the first one must cover the output
    // position. With output at 4 and the first chunk at 10, the check below reports a gap.
    auto it = chunks_.begin();
    const uint64_t start = it->first;
    OutputChunkRecord& chunk = it->second;
    if (output_position_ < start || chunk.written_bytes == 0) {
      return VOG_FAILURE("gap in the final output");
    }
    const uint64_t end = start + chunk.written_bytes;
    const uint64_t limit = std::min(finalized_position_, end);
    if (!chunk.owned_data.empty()) {
      if (end <= output_position_) return VOG_FAILURE("stale chunk below the output position");
      size_t n = static_cast<size_t>(limit - output_position_);
      // Resumes inside a partly delivered chunk: if 3 of 8 bytes fitted last time, copying
      // restarts at offset 3.
      const uint8_t* from = chunk.owned_data.data() + (output_position_ - start);
      if (avail_out_ != nullptr) {
        n = std::min(n, *avail_out_);
        memcpy(*next_out_, from, n);
        *next_out_ += n;
        *avail_out_ -= n;
        output_position_ += n;
      } else if (external_ == nullptr) {
        return VOG_FAILURE("internal output without a caller buffer");
      } else if (!AppendToCaller(from, n)) {
        return STATUS_OK;
      }
    } else {
      // The bytes are already in the caller's memory.
      const uint64_t n = limit - output_position_;
      if (avail_out_ != nullptr) {
        if (n > *avail_out_) return VOG_FAILURE("caller memory smaller than its bytes");
        *next_out_ += n;
        *avail_out_ -= static_cast<size_t>(n);
      }
      output_position_ = limit;
    }
    // A chunk delivered in part stays for the next round.
    if (output_position_ == end) chunks_.erase(it);
    if (external_ != nullptr && !CanSeek()) {
      // Reported after each delivered part, so 8 bytes sent through 3-byte buffers from offset 0
      // give 3, 6 and 8.
      external_->finalize_position(external_->opaque, output_position_);
    }
  }
  return STATUS_OK;
}

bool OutputProcessorWrapper::AppendToCaller(const uint8_t* bytes, size_t count) {
  size_t size = count;
  void* data = external_->request_buffer(external_->opaque, &size);
  if (data == nullptr || size == 0) {
    stop_requested_ = true;
    return false;
  }
  // The processor may return more or less than asked. Both callers loop, taking the next offset
  // from output_position_.
  const size_t n = std::min(count, size);
  memcpy(data, bytes, n);
  external_->commit_buffer(external_->opaque, n);
  output_position_ += n;
  return true;
}

Status OutputProcessorWrapper::SetAvailOut(uint8_t** next_out, size_t* avail_out) {
  if (external_ != nullptr) return VOG_FAILURE("caller buffer bound in external mode");
  next_out_ = next_out;
  avail_out_ = avail_out;
  avail_out_ever_bound_ = true;
  // Flushing at once puts final bytes left over from an earlier, smaller buffer ahead of new
  // writes.
  return FlushToCaller();
}

Status OutputProcessorWrapper::CopyOutputToVector(PaddedBytes* out, uint8_t** next_out,
                                                  size_t* avail_out) {
  while (output_position_ < finalized_position_) {
    if (external_ != nullptr) return VOG_FAILURE("copy to a vector in external mode");
    VOG_RETURN_IF_ERROR(SetAvailOut(next_out, avail_out));
    if (*avail_out == 0) {
      // Taken before the resize, which may move the storage and leave the cursor dangling.
      const size_t offset = static_cast<size_t>(*next_out - out->data());
      const size_t old_size = out->size();
      // An empty vector would never grow by doubling.
      const size_t new_size = old_size == 0 ? 64 : old_size * 2;
      if (new_size < old_size) return VOG_FAILURE("output vector size overflow");
      VOG_RETURN_IF_ERROR(out->Resize(new_size));
      memset(out->data() + old_size, 0, new_size - old_size);
      *next_out = out->data() + offset;
      *avail_out = new_size - offset;
    }
  }
  if (*avail_out > out->size()) return VOG_FAILURE("remaining size beyond the vector");
  // Cuts the unused tail. Ten final bytes into an empty-cursor vector of 5 grow it to 10, then to
  // 20 because it is exactly full, and this trims it back to 10.
  return out->Resize(out->size() - *avail_out);
}

Status AppendBytesToOutput(OutputProcessorWrapper* output, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // A minimum of 1 accepts whatever space is left. With 4 caller bytes free in internal mode, 6
    // bytes go out as 4 there and 2 in an owned chunk. If a later request fails, earlier pieces
    // stay committed.
    VOG_ASSIGN_OR_RETURN(OutputBuffer buffer, output->RequestBuffer(1, count - done));
    // The buffer can also be larger than the request, since caller memory is offered whole.
    const size_t n = std::min(buffer.size, count - done);
    memcpy(buffer.data, bytes + done, n);
    VOG_RETURN_IF_ERROR(output->CommitBuffer(n));
    done += n;
  }
  return STATUS_OK;
}

}  // namespace vog
