// SPDX-License-Identifier: BSD-3-Clause
// Colour queries of the decoder: the stored and the output colour encoding
// as records or ICC profiles, and the caller's output colour request.
#include <string.h>

#include <vector>

#include <vog/decode.h>

#include "core/colour_encoding.h"
#include "decoder_api/decoder.h"

namespace vog {

namespace {

// The encoding a target describes: the output's for the data of an XYB
// image (its samples are converted), else the codestream's.
const ColourEncoding* TargetEncoding(const VogDecoder* dec, VogColorProfileTarget target) {
  // The result is never null: when there is no output colour yet, a data query falls through to
  // the stored encoding below.
  const OutputColourInfo* output = dec->driver.output_colour();
  if (target == VOG_COLOR_PROFILE_TARGET_DATA && dec->driver.metadata().image_metadata.xyb_encoded &&
      output != nullptr) {
    return &output->output_encoding;
  }
  return &dec->driver.metadata().image_metadata.colour_encoding;
}

// The profile of `target`, or null when there is none to give.
const std::vector<uint8_t>* TargetProfile(const VogDecoder* dec, VogColorProfileTarget target) {
  const ColourEncoding* encoding = TargetEncoding(dec, target);
  const ColourSpace stored = dec->driver.metadata().image_metadata.colour_encoding.colour_space;
  // The two tests may look at different encodings: want_icc comes from the one chosen for the
  // target, the colour space from the stored one. Such a target has no profile to give even if its
  // icc bytes are filled.
  if (encoding->want_icc && (stored == ColourSpace::kXyb || stored == ColourSpace::kUnknown)) {
    return nullptr;
  }
  // An empty profile counts as none, so a size query never succeeds with a size of 0.
  if (encoding->icc.empty()) return nullptr;
  return &encoding->icc;
}

// The public functions check this first because TargetEncoding treats every value other than the
// data target as the original.
bool KnownTarget(VogColorProfileTarget target) {
  return target == VOG_COLOR_PROFILE_TARGET_ORIGINAL || target == VOG_COLOR_PROFILE_TARGET_DATA;
}

}  // namespace

}  // namespace vog


VogDecoderStatus VogDecoderGetColorAsEncodedProfile(const VogDecoder* dec,
                                                    VogColorProfileTarget target,
                                                    VogColorEncoding* color_encoding) {
  if (dec == nullptr || !vog::KnownTarget(target)) return VOG_DECODER_FAILED;
  // Missing headers are reported apart from failure, so the caller can supply more input and ask
  // again.
  if (!dec->driver.all_headers_read()) return VOG_DECODER_WANTS_INPUT;
  const vog::ColourEncoding* encoding = vog::TargetEncoding(dec, target);
  // An encoding held as an ICC profile, or without fields, cannot be given as a record; the ICC
  // queries below are the way to reach it.
  if (encoding->want_icc || !encoding->have_fields) return VOG_DECODER_FAILED;
  if (color_encoding != nullptr) *color_encoding = vog::ColourEncodingToPublic(*encoding);
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetICCProfileSize(const VogDecoder* dec, VogColorProfileTarget target,
                                             size_t* size) {
  if (dec == nullptr || !vog::KnownTarget(target)) return VOG_DECODER_FAILED;
  if (!dec->driver.all_headers_read()) return VOG_DECODER_WANTS_INPUT;
  const std::vector<uint8_t>* profile = vog::TargetProfile(dec, target);
  if (profile == nullptr) return VOG_DECODER_FAILED;
  // A null size makes this a plain test of whether a profile exists.
  if (size != nullptr) *size = profile->size();
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetColorAsICCProfile(const VogDecoder* dec,
                                                VogColorProfileTarget target,
                                                uint8_t* icc_profile, size_t size) {
  if (dec == nullptr || !vog::KnownTarget(target)) return VOG_DECODER_FAILED;
  if (!dec->driver.all_headers_read()) return VOG_DECODER_WANTS_INPUT;
  const std::vector<uint8_t>* profile = vog::TargetProfile(dec, target);
  // A larger buffer is accepted and only the profile's bytes are written: for a 500-byte profile,
  // size 600 leaves the last 100 bytes untouched, while 499 fails with nothing copied.
  if (profile == nullptr || icc_profile == nullptr || size < profile->size()) {
    return VOG_DECODER_FAILED;
  }
  memcpy(icc_profile, profile->data(), profile->size());
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetPreferredColorProfile(VogDecoder* dec,
                                                    const VogColorEncoding* color_encoding) {
  return VogDecoderSetOutputColorProfile(dec, color_encoding, nullptr, 0);
}

VogDecoderStatus VogDecoderSetOutputColorProfile(VogDecoder* dec,
                                                 const VogColorEncoding* color_encoding,
                                                 const uint8_t* icc_data, size_t icc_size) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  // Exactly one source must be given; the two tests are equal when both or neither pointer is set.
  if ((color_encoding != nullptr) == (icc_data != nullptr)) return VOG_DECODER_FAILED;
  // Requests fit only between the end of the headers and the moment the output colour is fixed.
  // Unlike in the queries, coming too early is a failure here.
  if (!dec->driver.all_headers_read() || dec->driver.output_colour_fixed()) {
    return VOG_DECODER_FAILED;
  }
  const vog::OutputColourInfo* output = dec->driver.output_colour();
  if (output == nullptr) return VOG_DECODER_FAILED;
  // Profiles hold standard containers.
  try {
    vog::ColourEncoding requested;
    if (icc_data != nullptr) {
      if (!dec->driver.cms_set() || icc_size == 0) return VOG_DECODER_FAILED;
      std::vector<uint8_t> bytes(icc_data, icc_data + icc_size);
      if (!requested.SetIccProfile(bytes, &output->cms).ok()) return VOG_DECODER_FAILED;
    } else {
      if (color_encoding->color_space == VOG_COLOR_SPACE_UNKNOWN) return VOG_DECODER_FAILED;
      const bool grey_output = output->output_encoding.IsGrey();
      // A grey image may be asked for in colour unless an output buffer is already set with too
      // few channels: 1 or 2 are refused, 3 pass.
      if (grey_output && color_encoding->color_space != VOG_COLOR_SPACE_GRAY &&
          dec->output.image_output_set && dec->output.format.num_channels < 3) {
        return VOG_DECODER_FAILED;
      }
      if (!vog::ColourEncodingFromPublic(&requested, *color_encoding).ok() ||
          !vog::CreateIccProfile(&requested).ok() || requested.icc.empty()) {
        return VOG_DECODER_FAILED;
      }
      // Asking for the encoding already in effect succeeds without troubling the driver. ICC
      // requests skip this shortcut.
      if (vog::SameColourEncoding(requested, output->output_encoding)) return VOG_DECODER_OK;
    }
    if (!dec->driver.RequestOutputColour(requested).ok()) return VOG_DECODER_FAILED;
  } catch (...) {
    // Copying the profile can throw when memory runs out; the exception becomes a status here and
    // does not reach the caller.
    return VOG_DECODER_FAILED;
  }
  return VOG_DECODER_OK;
}
