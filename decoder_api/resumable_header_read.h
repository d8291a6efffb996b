// SPDX-License-Identifier: BSD-3-Clause
// Reading a header bundle from input that arrives in pieces, with the work
// of all attempts together proportional to the header's size.
#ifndef DECODER_API_RESUMABLE_HEADER_READ_H_
#define DECODER_API_RESUMABLE_HEADER_READ_H_

#include <stdint.h>

#include <vector>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/status.h"

namespace vog {

// A header that does not fit in the input given so far is read again from
// its start once more input has come. Two things keep that cheap however the
// input is split:
// - an attempt is made only when the view holds more bits than the last
//   attempt showed it needs at least (the bits that ran out, or a count the
//   bundle checked against the bits left, such as its extra channels or the
//   bytes of a name);
// - the nested bundles directly inside the bundle that an earlier attempt
//   read completely are not read again: the reader jumps over them and the
//   bundle keeps their contents.
// Every attempt must read the same bundle object from the same header
// start; another header needs another (default-constructed) record.
class ResumableHeaderRead {
 public:
  // False while an attempt over `view_bits` bits could only run out again.
  bool WorthTrying(uint64_t view_bits) const { return view_bits >= needed_bits_; }
  // The bits from the header start that the next attempt needs at least.
  uint64_t needed_bits() const { return needed_bits_; }

  // Reads `bundle` from `reader`, which stands at the header start. On
  // STATUS_INPUT_EXHAUSTED the bundle holds a partial read for the next
  // attempt, and NoteExhausted must follow. A bundle whose fields are
  // refused fails once the nested bundle holding them is read.
  Status Read(BitReader* reader, HeaderBundle* bundle);

  // A read of this header (by Read or by a bundle read before it over the
  // same view) ran out of the view's `view_bits` bits; `noted_bits` is what
  // its reader noted the header needs at least (BitReader::BitsNeeded).
  void NoteExhausted(uint64_t view_bits, uint64_t noted_bits = 0);

  // Work done so far, for tests: calls of Read, nested bundles read, and bits
  // read (not jumped over) in all attempts together.
  uint64_t attempts() const { return attempts_; }
  uint64_t nested_reads() const { return nested_reads_; }
  uint64_t bits_read() const { return bits_read_; }

 private:
  friend class ResumingVisitor;

  // Bit position after each nested bundle read completely, in visit order.
  std::vector<uint64_t> nested_ends_;
  uint64_t needed_bits_ = 0;
  uint64_t attempts_ = 0;
  uint64_t nested_reads_ = 0;
  uint64_t bits_read_ = 0;
};

}  // namespace vog

#endif  // DECODER_API_RESUMABLE_HEADER_READ_H_
