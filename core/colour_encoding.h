// SPDX-License-Identifier: BSD-3-Clause
// The colour of an image or of a requested output, described by fields or by
// an ICC profile, with its header bundles and conversions to and from the
// public record.
#ifndef CORE_COLOUR_ENCODING_H_
#define CORE_COLOUR_ENCODING_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include <vog/cms_interface.h>
#include <vog/color_encoding.h>

#include "core/fields.h"
#include "core/status.h"

namespace vog {

// The numbers are those of the codestream and of VogColorEncoding.
enum class ColourSpace : uint32_t { kRgb = 0, kGrey = 1, kXyb = 2, kUnknown = 3 };
enum class WhitePoint : uint32_t { kD65 = 1, kCustom = 2, kE = 10, kDci = 11 };
enum class Primaries : uint32_t { kSrgb = 1, kCustom = 2, k2100 = 9, kP3 = 11 };
enum class TransferFunctionType : uint32_t {
  k709 = 1,
  kUnknown = 2,
  kLinear = 8,
  kSrgb = 13,
  kPq = 16,
  kDci = 17,
  kHlg = 18,
};
enum class RenderingIntent : uint32_t {
  kPerceptual = 0,
  kRelative = 1,
  kSaturation = 2,
  kAbsolute = 3,
};

// A chromaticity in millionths, coded in its zig-zag form.
class CustomXy : public HeaderBundle {
 public:
  CustomXy();
  Status VisitFields(FieldVisitor* visitor) override;

  // Stores round(xy × 10^6); STATUS_ERROR unless |x|, |y| < 4 and both fit
  // the coding (x is stored before y is checked).
  Status Set(double x, double y);
  double X() const { return x * 1e-6; }
  double Y() const { return y * 1e-6; }
  bool operator==(const CustomXy& other) const { return x == other.x && y == other.y; }
  bool operator!=(const CustomXy& other) const { return !(*this == other); }

  int32_t x = 0;
  int32_t y = 0;
};

// The transfer description: a named curve or a gamma exponent.
class TransferFunction : public HeaderBundle {
 public:
  // Exponents are stored × 10^7.
  static constexpr uint32_t kGammaMul = 10000000;

  TransferFunction();
  Status VisitFields(FieldVisitor* visitor) override;

  // Accepts 2^-13 <= gamma <= 1; gamma 1 becomes linear and 1/2.6 DCI.
  Status SetGamma(double gamma);
  double GetGamma() const { return gamma * 1e-7; }
  bool IsPq() const { return !have_gamma && transfer_function == TransferFunctionType::kPq; }
  bool IsHlg() const { return !have_gamma && transfer_function == TransferFunctionType::kHlg; }

  // Not coded: copied from the encoding before each visit.
  ColourSpace colour_space;
  bool have_gamma = false;
  uint32_t gamma = 0;
  TransferFunctionType transfer_function;
};

class ColourEncoding : public HeaderBundle {
 public:
  // Constructs the default encoding (sRGB, D65, relative intent) with its
  // synthesised profile.
  ColourEncoding();
  Status VisitFields(FieldVisitor* visitor) override;

  bool IsGrey() const { return colour_space == ColourSpace::kGrey; }
  bool IsXyb() const { return colour_space == ColourSpace::kXyb; }
  bool IsSrgb() const;
  size_t Channels() const { return IsGrey() ? 1 : 3; }

  // Describes the colour by parsing `icc` with `cms`, and keeps the bytes.
  // Fails on empty bytes, an incomplete `cms` record or a failed parse (the
  // encoding is then unknown and without ICC bytes).
  Status SetFieldsFromIcc(const std::vector<uint8_t>& icc, const VogCmsInterface* cms);
  // SetFieldsFromIcc, with want_icc set to whether it succeeded. Refuses to
  // run without a colour-management module.
  Status SetIccProfile(const std::vector<uint8_t>& icc, const VogCmsInterface* cms);
  // Keeps `icc` as the only description of the colour, without parsing it:
  // want_icc is set and the fields are marked unknown (the colour space is
  // kept). For decoders that have no colour-management module. STATUS_ERROR
  // on empty bytes.
  Status SetIccProfileUnparsed(std::vector<uint8_t> icc);

  // Coded.
  bool all_default = false;
  bool want_icc = false;
  WhitePoint white_point;
  Primaries primaries;
  RenderingIntent rendering_intent;
  // False when the colour is known only by its ICC bytes.
  bool have_fields = true;
  std::vector<uint8_t> icc;
  ColourSpace colour_space;
  bool cmyk = false;
  TransferFunction tf;
  CustomXy white;
  CustomXy red;
  CustomXy green;
  CustomXy blue;

 private:
  friend Status CreateIccProfile(ColourEncoding* c);

  // The profile last synthesised from the fields, with the description it was
  // made from. Never modified once made, so copies of the encoding share it.
  struct SynthesisedProfile {
    VogColorEncoding source;
    std::vector<uint8_t> icc;
  };
  std::shared_ptr<const SynthesisedProfile> synthesised_;
};

// Replaces the encoding's ICC bytes with the profile synthesised from its
// fields; on failure the bytes are left empty. Every visit of the bundle
// calls it (a write visits twice: counting, then writing), so the profile of
// an unchanged description is synthesised once and then reused.
Status CreateIccProfile(ColourEncoding* c);

// The white point's xy; (0, 0) for values outside the enumeration.
void WhitePointXy(const ColourEncoding& c, double* x, double* y);
// The primaries' xy (red, green, blue as x, y pairs); STATUS_ERROR for grey,
// XYB and encodings without fields.
Status PrimariesXy(const ColourEncoding& c, double xy[6]);
// Snap to a known white point within 0.001, else store a custom one.
Status CheckWhitePoint(ColourEncoding* c, double x, double y);
// Snap to known primaries within 0.001, else store custom ones.
Status CheckPrimaries(ColourEncoding* c, const double xy[6]);

VogColorEncoding ColourEncodingToPublic(const ColourEncoding& c);
// Sets the fields from a public record (every value checked; a failure
// leaves a partly set encoding) and empties the ICC bytes.
Status ColourEncodingFromPublic(ColourEncoding* c, const VogColorEncoding& external);

// Equal colour space, white point and (for RGB) primaries.
bool SameColourSpaceAndPrimaries(const ColourEncoding& a, const ColourEncoding& b);
// SameColourSpaceAndPrimaries and the same transfer description. An encoding
// known only by its ICC bytes equals another only when both carry the same,
// non-empty bytes.
bool SameColourEncoding(const ColourEncoding& a, const ColourEncoding& b);

// True when every function member of the record is set.
bool IsCompleteCms(const VogCmsInterface* cms);

// Encoder side, after an ICC profile was set: when the profile parses, is not
// CMYK and a profile can be synthesised from its description, want_icc is
// cleared so that the fields are coded instead.
void CheckIccSynthesizable(ColourEncoding* c, const VogCmsInterface* cms);

// The RGB (index 0) and grey (index 1) encodings of D65, the given primaries
// and the given named transfer function, with their profiles.
std::array<ColourEncoding, 2> MakeColourEncodingPair(Primaries primaries,
                                                     TransferFunctionType transfer);
// Shared constant pairs, built once.
const ColourEncoding& SrgbColourEncodings(bool is_grey);
const ColourEncoding& LinearColourEncodings(bool is_grey);

}  // namespace vog

#endif  // CORE_COLOUR_ENCODING_H_
