// SPDX-License-Identifier: BSD-3-Clause
// The box the container walk is in, as its header describes it.
#ifndef DECODER_API_CONTAINER_BOX_H_
#define DECODER_API_CONTAINER_BOX_H_

#include <stdint.h>
#include <string.h>

#include "decoder_api/input_span.h"

namespace vog {

struct ContainerBox {
  bool TypeIs(const char* name) const { return memcmp(type, name, 4) == 0; }
  bool DecodedTypeIs(const char* name) const { return memcmp(decoded_type, name, 4) == 0; }
  BoxBounds bounds() const { return BoxBounds{runs_to_end, end}; }

  // File offsets; `end` is 0 for a box that runs to the end of the input.
  uint64_t contents_begin = 0;
  uint64_t end = 0;
  // Without and with the header; 0 for a box that runs to the end.
  uint64_t contents_size = 0;
  uint64_t size = 0;
  // Header bytes still to consume before the contents.
  uint64_t header_bytes_pending = 0;
  // Size field 0 (also set for a bare codestream, which is all one box).
  bool runs_to_end = false;
  // The raw type, and for "brob" the inner type (else the raw type again).
  uint8_t type[4] = {0, 0, 0, 0};
  uint8_t decoded_type[4] = {0, 0, 0, 0};
};

}  // namespace vog

#endif  // DECODER_API_CONTAINER_BOX_H_
