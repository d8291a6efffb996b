// Synthesis of version 4.4 ICC profiles from colour encodings described by
// fields.
#ifndef CORE_ICC_PROFILE_H_
#define CORE_ICC_PROFILE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include <vog/color_encoding.h>

#include "core/status.h"

namespace vog {

class ColourEncoding;

// Replaces the encoding's ICC bytes with the profile synthesised from its
// fields; on failure the bytes are left empty.
Status CreateIccProfile(ColourEncoding* c);
// The same synthesis from a public record into `icc` (emptied on failure).
Status CreateIccProfileFromPublic(const VogColorEncoding& c, std::vector<uint8_t>* icc);
// The text of the profile's "desc" tag.
std::string ColourEncodingDescription(const VogColorEncoding& c);

}  // namespace vog

#endif  // CORE_ICC_PROFILE_H_
