// SPDX-License-Identifier: BSD-3-Clause
// Pulling an encoder's output through the public interface, for fuzz
// targets and tests.
#ifndef TESTING_ENCODER_OUTPUT_H_
#define TESTING_ENCODER_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/encode.h>

namespace vog {
namespace testing {

// Calls VogEncoderProcessOutput into `file`, doubling it from 4 KiB while
// more output is wanted and it is below `max_size`; `file` keeps the bytes
// written. Returns the last status: VOG_ENCODER_NEED_MORE_OUTPUT only when
// the output would pass `max_size`.
inline VogEncoderStatus PullEncoderOutput(VogEncoder* enc, size_t max_size,
                                          std::vector<uint8_t>* file) {
  file->resize(1 << 12);
  size_t used = 0;
  for (;;) {
    uint8_t* next = file->data() + used;
    size_t avail = file->size() - used;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    used = file->size() - avail;
    if (status == VOG_ENCODER_NEED_MORE_OUTPUT && file->size() < max_size) {
      file->resize(file->size() * 2);
      continue;
    }
    file->resize(used);
    return status;
  }
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_ENCODER_OUTPUT_H_
