// SPDX-License-Identifier: BSD-3-Clause
// The message vogenc gives when the encoder fails on an input and settings
// it accepted.
#ifndef EXAMPLES_ENCODER_FAULT_H_
#define EXAMPLES_ENCODER_FAULT_H_

#include <string>

namespace vog_examples {

// What the encoder's generic error means once every setting and the pixels
// were taken: a fault inside the encoder (or memory that ran out), named with
// the effort and the distance it was coded at (`lossless` in place of the
// distance; `jpeg` for a recompressed JPEG file), so that it can be reported
// and met again.
std::string InternalEncoderFaultText(long effort, double distance, bool lossless, bool jpeg);

}  // namespace vog_examples

#endif  // EXAMPLES_ENCODER_FAULT_H_
