// SPDX-License-Identifier: BSD-3-Clause
// Analysis of ICC profiles into a colour description, and the Little CMS
// handles that the module's operations share.
#ifndef CMS_ICC_ANALYSIS_H_
#define CMS_ICC_ANALYSIS_H_

#include <lcms2.h>
#include <stddef.h>
#include <stdint.h>
#include <vog/color_encoding.h>
#include <vog/types.h>

#include <memory>

#include "core/status.h"

namespace vog {

struct CmsProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct CmsTransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
// Owned Little CMS profile and transform: closed on every path.
using CmsProfile = std::unique_ptr<void, CmsProfileCloser>;
using CmsTransform = std::unique_ptr<void, CmsTransformDeleter>;

// Opens `size` bytes of ICC profile in `context` into `profile` (closing what
// it held before). Fails on empty or oversized input and on profiles Little
// CMS refuses; `profile` is then empty.
Status OpenIccProfile(cmsContext context, const uint8_t* icc, size_t size, CmsProfile* profile);

// An XYZ identity profile in `context`.
Status CreateXyzProfile(cmsContext context, CmsProfile* profile);

// The parse member of the default module: describes the profile by fields in
// `*c` and tells whether it is a CMYK profile. Returns false for empty,
// unreadable or unusable profiles (with colour space and transfer function
// unknown in `*c` whenever `c` is given). `opaque` is unused.
VogBool ParseIccProfile(void* opaque, const uint8_t* icc, size_t size, VogColorEncoding* c,
                        VogBool* cmyk);

// Fills the primaries of `c` (an RGB description) from the profile's
// colorants, adapted from D50 to the white `white_xyz`. Grey descriptions and
// profiles that are not RGB are left alone.
Status DetectPrimaries(cmsContext context, cmsHPROFILE profile, const cmsCIEXYZ& white_xyz,
                       VogColorEncoding* c);

// Finds the transfer function of `c` for which a synthesised profile agrees
// with `profile`: a pure gamma when the curves are one (the measured exponent
// when it agrees and the linear or DCI curve it is near does not), else the
// first of the candidate functions; unknown when none agrees. PQ and HLG
// curves also agree when they follow the closed form of the function.
// Profiles adapted to the D50 that earlier versions of this library used are
// recognised as well.
Status DetectTransferFunction(cmsContext context, cmsHPROFILE profile, VogColorEncoding* c);

// Whether `profile` and the profile `candidate` map a grid of device values to
// the same XYZ within 2e-4 (relative colorimetric, black-point compensated).
// `grey` chooses a one-channel ramp instead of the 5x5x5 grid.
bool ProfileMatchesCandidate(cmsContext context, cmsHPROFILE profile, const uint8_t* candidate,
                             size_t candidate_size, bool grey);

// The transfer functions tried against a profile's curves, ascending.
struct CandidateList {
  const VogTransferFunction* values;
  size_t count;
};
CandidateList CandidateTransferFunctions();

}  // namespace vog

#endif  // CMS_ICC_ANALYSIS_H_
