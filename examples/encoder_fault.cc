// SPDX-License-Identifier: BSD-3-Clause
// The message of an encoder fault on accepted input.
#include "examples/encoder_fault.h"

#include <stdio.h>

namespace vog_examples {

// Builds the encoder fault message around one settings phrase; `jpeg` is tested before `lossless`,
// so a call with both set reports the JPEG recompression, and `distance` is read only when neither
// is set.
std::string InternalEncoderFaultText(long effort, double distance, bool lossless, bool jpeg) {
  char settings[96];
  if (jpeg) {
    snprintf(settings, sizeof(settings), "effort %ld, JPEG recompressed losslessly", effort);
  } else if (lossless) {
    snprintf(settings, sizeof(settings), "effort %ld, lossless", effort);
  } else {
    // Three significant digits without trailing zeros: 1.0 prints as "1", 0.25 as "0.25".
    snprintf(settings, sizeof(settings), "effort %ld, distance %.3g", effort, distance);
  }
  return std::string("internal error of the encoder (") + settings +
         ") on an input it accepted, or memory ran out; please report it with the input";
}

}  // namespace vog_examples
