// SPDX-License-Identifier: BSD-3-Clause
// The fixed 128-byte header of an ICC profile, read to say why the encoder
// refused a profile: the fields a profile must get right, and the colour
// space it describes.
#ifndef EXAMPLES_ICC_HEADER_H_
#define EXAMPLES_ICC_HEADER_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vog_examples {

// The data colour space of `profile` as its four characters with trailing
// blanks dropped ("RGB", "GRAY", "CMYK", ...), or "" when the profile is too
// short to have one or the field is not printable.
std::string IccColourSpace(const std::vector<uint8_t>& profile);

// The first header field of `profile` that breaks the ICC format, as a
// phrase naming the field, its value and what the format allows ("the
// rendering-intent field (header bytes 64 to 67) reads 0x01000000; ICC
// profiles allow 0 to 3"); or, when the header is sound but describes
// another kind of colour than a picture of `channels` (1 to 4) channels
// has, that mismatch. Empty when the header shows nothing wrong.
std::string IccHeaderFault(const std::vector<uint8_t>& profile, uint32_t channels);

}  // namespace vog_examples

#endif  // EXAMPLES_ICC_HEADER_H_
