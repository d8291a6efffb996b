// SPDX-License-Identifier: BSD-3-Clause
// Resumed header reads: a visitor that jumps over the nested bundles an
// earlier attempt read and passes everything else to the reading visitor.
#include "decoder_api/resumable_header_read.h"

#include <algorithm>

namespace vog {

// Visits the fields of the bundle being read for the reading visitor
// `inner`. Nested bundles directly inside it are read each by a reading
// visitor of their own (so a refused field fails at the end of the nested
// bundle that holds it), or jumped over when an earlier attempt read them.
class ResumingVisitor : public FieldVisitor {
 public:
  ResumingVisitor(FieldVisitor* inner, BitReader* reader, ResumableHeaderRead* progress)
      : inner_(inner), reader_(reader), progress_(progress) {}

  Status U32(const U32Distributions& dists, uint32_t default_value, uint32_t* value) override {
    return inner_->U32(dists, default_value, value);
  }
  Status Bits(size_t n, uint32_t default_value, uint32_t* value) override {
    return inner_->Bits(n, default_value, value);
  }
  Status U64(uint64_t default_value, uint64_t* value) override {
    return inner_->U64(default_value, value);
  }
  Status F16(float default_value, float* value) override {
    return inner_->F16(default_value, value);
  }
  bool ShouldSkip(bool condition) override { return inner_->ShouldSkip(condition); }
  Status VisitAllDefaultFlag(HeaderBundle* bundle, bool* all_default, bool* skip_fields) override {
    return inner_->VisitAllDefaultFlag(bundle, all_default, skip_fields);
  }
  void ApplyDefaults(HeaderBundle* bundle) override { inner_->ApplyDefaults(bundle); }
  bool IsDecoding() const override { return inner_->IsDecoding(); }
  Status OpenExtensions(uint64_t* extensions) override {
    return inner_->OpenExtensions(extensions);
  }
  Status CloseExtensions() override { return inner_->CloseExtensions(); }

  // A count checked against the bits left tells the least the header needs.
  Status CheckBitsAvailable(uint64_t n) override {
    const Status status = inner_->CheckBitsAvailable(n);
    if (status.IsInputExhausted()) {
      const uint64_t position = reader_->TotalBitsConsumed();
      const uint64_t needed = n > UINT64_MAX - position ? UINT64_MAX : position + n;
      progress_->needed_bits_ = std::max(progress_->needed_bits_, needed);
    }
    return status;
  }

  Status VisitChild(HeaderBundle* bundle) override {
    if (next_nested_ < progress_->nested_ends_.size()) return JumpOverNested(1);
    VOG_RETURN_IF_ERROR(ReadBundle(reader_, bundle));
    next_nested_++;
    progress_->nested_reads_++;
    progress_->nested_ends_.push_back(reader_->TotalBitsConsumed());
    return STATUS_OK;
  }

  // The entries an earlier attempt read are jumped over at once, so a list
  // costs nothing for them, however long it is.
  Status VisitChildList(size_t count, HeaderBundle* (*entry)(void* list, size_t i),
                        void* list) override {
    const size_t logged = progress_->nested_ends_.size() - next_nested_;
    const size_t read_before = count < logged ? count : logged;
    if (read_before > 0) VOG_RETURN_IF_ERROR(JumpOverNested(read_before));
    for (size_t i = read_before; i < count; ++i) VOG_RETURN_IF_ERROR(VisitChild(entry(list, i)));
    return STATUS_OK;
  }

  uint64_t skipped_bits() const { return skipped_bits_; }

 private:
  // Jumps over the next `n` nested bundles, which an earlier attempt read.
  // The fields before them were read again from the same bits, so the
  // reader stands where the first of them began in that attempt.
  Status JumpOverNested(size_t n) {
    const uint64_t end = progress_->nested_ends_[next_nested_ + n - 1];
    const uint64_t position = reader_->TotalBitsConsumed();
    if (position > end) return VOG_FAILURE("header bits differ between attempts");
    reader_->SkipBits(end - position);
    skipped_bits_ += end - position;
    next_nested_ += n;
    return STATUS_OK;
  }

  FieldVisitor* inner_;
  BitReader* reader_;
  ResumableHeaderRead* progress_;
  size_t next_nested_ = 0;
  uint64_t skipped_bits_ = 0;
};

namespace {

// Stands for the bundle being read, so that ReadBundle gives its reading
// visitor to a ResumingVisitor around it.
class ResumedBundle : public HeaderBundle {
 public:
  ResumedBundle(HeaderBundle* bundle, BitReader* reader, ResumableHeaderRead* progress)
      : bundle_(bundle), reader_(reader), progress_(progress) {}

  Status VisitFields(FieldVisitor* visitor) override {
    ResumingVisitor resuming(visitor, reader_, progress_);
    const Status status = bundle_->VisitFields(&resuming);
    skipped_bits_ = resuming.skipped_bits();
    return status;
  }

  uint64_t skipped_bits() const { return skipped_bits_; }

 private:

  HeaderBundle* bundle_;
  BitReader* reader_;
  ResumableHeaderRead* progress_;
  uint64_t skipped_bits_ = 0;
};

}  // namespace

Status ResumableHeaderRead::Read(BitReader* reader, HeaderBundle* bundle) {
  attempts_++;
  const uint64_t start = reader->TotalBitsConsumed();
  ResumedBundle resumed(bundle, reader, this);
  const Status status = ReadBundle(reader, &resumed);
  const uint64_t end = reader->TotalBitsConsumed();
  bits_read_ += end - start - std::min(end - start, resumed.skipped_bits());
  return status;
}

void ResumableHeaderRead::NoteExhausted(uint64_t view_bits, uint64_t noted_bits) {
  const uint64_t more = view_bits == UINT64_MAX ? UINT64_MAX : view_bits + 1;
  needed_bits_ = std::max({needed_bits_, more, noted_bits});
}

}  // namespace vog
