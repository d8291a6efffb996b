// SPDX-License-Identifier: BSD-3-Clause
// Synthesis of version 4.4 ICC profiles from public colour descriptions. It
// knows nothing of ColourEncoding: the encoding synthesises its own profile
// through it (core/colour_encoding.h).
#ifndef CORE_ICC_PROFILE_H_
#define CORE_ICC_PROFILE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include <vog/color_encoding.h>

#include "core/status.h"

namespace vog {

// The D50 white that the colorants, "chad" and HDR table of an RGB profile are
// adapted to.
enum class ProfileAdaptation {
  // The connection-space white the profile declares in "wtpt"
  // (kProfileConnectionWhite): what every profile is written with.
  kDeclaredWhite,
  // (0.96422, 1, 0.82521), which profiles written by earlier versions of this
  // library adapted to while declaring the other white. Only for recognising
  // such profiles.
  kEarlierD50,
};

// Synthesises the profile of `c` into `icc` (emptied on failure). Named white
// points and primaries use their own chromaticities, so their xy fields may
// be left empty; custom ones are read from the xy fields.
Status CreateIccProfileFromPublic(const VogColorEncoding& c, std::vector<uint8_t>* icc,
                                  ProfileAdaptation adaptation = ProfileAdaptation::kDeclaredWhite);
// The text of the profile's "desc" tag.
std::string ColourEncodingDescription(const VogColorEncoding& c);

}  // namespace vog

#endif  // CORE_ICC_PROFILE_H_
