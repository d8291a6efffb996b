// SPDX-License-Identifier: BSD-3-Clause
// Colour-encoding bundles, public-record conversion, comparison and ICC input.
#include "core/colour_encoding.h"

#include <math.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "core/colour_maths.h"
#include "core/icc_profile.h"

namespace vog {
namespace {

// Converts a colour description between three forms: bundle fields, the public record and ICC
// bytes. Streams are read and written through the VisitFields methods, and a visit that codes
// fields ends in CreateIccProfile, which rebuilds the ICC bytes from them. Profiles and public
// records enter through ColourEncodingFromPublic, which checks the raw numbers and snaps
// coordinates to named values. The flag have_fields tells which form counts: while it is false
// only the ICC bytes describe the colour, and comparison, export and the chromaticity helpers act
// on that. It must therefore be set before the helpers that need fields are called.
constexpr uint64_t kColourSpaces = 0xF;  // 0..3
// In these masks bit n stands for the enumeration value n, so a value added to one of the enums
// must also get its bit here, or both the stream reader and the public-record conversion will
// refuse it.
constexpr uint64_t kWhitePoints = (1u << 1) | (1u << 2) | (1u << 10) | (1u << 11);
constexpr uint64_t kPrimaries = (1u << 1) | (1u << 2) | (1u << 9) | (1u << 11);
constexpr uint64_t kTransferFunctions =
    (1u << 1) | (1u << 2) | (1u << 8) | (1u << 13) | (1u << 16) | (1u << 17) | (1u << 18);
constexpr uint64_t kRenderingIntents = 0xF;  // 0..3

// The bound comes first because shifting a 64-bit value by 64 or more is undefined, and the value
// may be an arbitrary number from a public record.
bool IsMember(uint64_t members, uint32_t value) {
  return value < 64 && ((members >> value) & 1) != 0;
}

// The bound is inclusive, and a NaN on either side compares as not near, so it cannot select a
// named value.
bool Near(double a, double b) { return fabs(a - b) <= 0.001; }

// A public enumeration member as its number. The record may come from C,
// where it can hold any int; loading that as the C++ enum type would not be
// defined, so the bytes are read instead.
template <typename Enum>
uint32_t RawValue(const Enum& value) {
  // The copy below fills exactly one uint32_t; an enum of another size would be read short or past
  // its end.
  static_assert(sizeof(Enum) == sizeof(uint32_t), "public enums are 32 bits wide");
  uint32_t raw;
  memcpy(&raw, &value, sizeof(raw));
  return raw;
}

}  // namespace

// ---------------------------------------------------------------------------
// CustomXy.

CustomXy::CustomXy() { InitBundleDefaults(this).IgnoreError(); }

// Each coordinate makes a round trip through its unsigned form, so the same code serves a visitor
// that reads ux and one that replaces it. Writing back after the visit is what delivers a decoded
// value to x and y.
Status CustomXy::VisitFields(FieldVisitor* visitor) {
  // The four ranges join without gaps and reach 2097152 + 2^21 - 1 = 4194303, which is the zig-zag
  // form of -2097152; hence the limits in Set. For example x = 0.3127 is held as 312700, packs to
  // 625400 and takes the second range, as 524288 plus 101112 in 19 bits.
  static constexpr U32Distributions kCoord(Bits(19), BitsOffset(19, 524288),
                                           BitsOffset(20, 1048576), BitsOffset(21, 2097152));
  uint32_t ux = PackSigned(x);
  VOG_RETURN_IF_ERROR(visitor->U32(kCoord, 0, &ux));
  x = UnpackSigned(ux);
  uint32_t uy = PackSigned(y);
  VOG_RETURN_IF_ERROR(visitor->U32(kCoord, 0, &uy));
  y = UnpackSigned(uy);
  return STATUS_OK;
}

Status CustomXy::Set(double cx, double cy) {
  // Written as a negated comparison so that NaN fails too. This is only a coarse bound that keeps
  // the scaled value small; 3.0 passes here but is refused below, since 3000000 exceeds 2097151.
  if (!(fabs(cx) < 4.0 && fabs(cy) < 4.0)) return VOG_FAILURE("xy (%g, %g) out of range", cx, cy);
  // Integers up to 2^21 are exact in a float, so the rounded value converts to int32_t without
  // further loss.
  const float fx = roundf(static_cast<float>(cx) * 1e6f);
  if (!(fx >= -2097152.0f && fx <= 2097151.0f)) return VOG_FAILURE("x %g out of range", cx);
  x = static_cast<int32_t>(fx);
  const float fy = roundf(static_cast<float>(cy) * 1e6f);
  if (!(fy >= -2097152.0f && fy <= 2097151.0f)) return VOG_FAILURE("y %g out of range", cy);
  y = static_cast<int32_t>(fy);
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// TransferFunction.

TransferFunction::TransferFunction() : colour_space(ColourSpace::kRgb) {
  // colour_space is not coded and has no initialiser in the class, so the constructor gives it a
  // value before the defaults are set; VisitFields branches on it.
  InitBundleDefaults(this).IgnoreError();
}

Status TransferFunction::VisitFields(FieldVisitor* visitor) {
  if (colour_space == ColourSpace::kXyb) {
    // XYB fixes its transfer description; nothing is coded.
    have_gamma = true;
    // One third in units of 10^-7. With have_gamma true, the unknown curve named below does not
    // trip the unknown-transfer check in ColourEncoding::VisitFields.
    gamma = 3333333;
    transfer_function = TransferFunctionType::kUnknown;
    return STATUS_OK;
  }
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &have_gamma));
  if (!visitor->ShouldSkip(have_gamma)) {
    VOG_RETURN_IF_ERROR(visitor->Bits(24, kGammaMul, &gamma));
    // 1221 is 2^-13 × 10^7 = 1220.7 rounded up, the lower limit of SetGamma. The upper test is
    // needed because 24 bits can hold up to 16777215, which would mean an exponent above 1.
    if (gamma < 1221 || gamma > kGammaMul) return VOG_FAILURE("gamma %u", gamma);
  }
  // The named curve is present only when no gamma was coded, so a stream carries one of the two
  // descriptions, not both.
  if (!visitor->ShouldSkip(!have_gamma)) {
    VOG_RETURN_IF_ERROR(VisitEnum(visitor, TransferFunctionType::kSrgb, &transfer_function,
                                  kTransferFunctions));
  }
  return STATUS_OK;
}

Status TransferFunction::SetGamma(double g) {
  // The negated form refuses NaN as well as values outside the range.
  if (!(g >= 0.0001220703125 && g <= 1.0)) return VOG_FAILURE("gamma %g out of range", g);
  // Named curves are tried before the exponent is stored, so 0.9995 becomes linear and 0.385
  // becomes DCI, while 0.5 is stored as 5000000. The gamma member keeps its old value when a curve
  // is chosen; it has meaning only while have_gamma is true.
  if (fabs(g - 1.0) <= 0.001) {
    have_gamma = false;
    transfer_function = TransferFunctionType::kLinear;
  } else if (fabs(g - 0.3846153846153846) <= 0.001) {
    have_gamma = false;
    transfer_function = TransferFunctionType::kDci;
  } else {
    have_gamma = true;
    gamma = static_cast<uint32_t>(roundf(static_cast<float>(g) * 1e7f));
  }
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// ColourEncoding.

ColourEncoding::ColourEncoding() { InitBundleDefaults(this).IgnoreError(); }

// The rendering intent is not looked at, and grey with the sRGB curve does not count. An encoding
// known only by its ICC bytes gives false, whatever those bytes describe.
bool ColourEncoding::IsSrgb() const {
  return have_fields && colour_space == ColourSpace::kRgb && white_point == WhitePoint::kD65 &&
         primaries == Primaries::kSrgb && !tf.have_gamma &&
         tf.transfer_function == TransferFunctionType::kSrgb;
}

Status ColourEncoding::VisitFields(FieldVisitor* visitor) {
  bool skip = false;
  VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
  if (skip) {
    visitor->ApplyDefaults(this);
    // The defaults are a description by fields, so an object that held only ICC bytes before must
    // be marked as having fields again.
    if (visitor->IsDecoding()) have_fields = true;
    return STATUS_OK;
  }
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &want_icc));
  // A stream that announces an ICC profile describes the colour by it alone;
  // whatever the fields and the profile held before must not pass for that
  // colour.
  if (visitor->IsDecoding()) {
    have_fields = !want_icc;
    if (want_icc) icc.clear();
  }
  // Coded with an ICC profile too, since Channels() relies on it: a decoder without a
  // colour-management module still learns whether the image is grey.
  VOG_RETURN_IF_ERROR(VisitEnum(visitor, ColourSpace::kRgb, &colour_space, kColourSpaces));
  if (!visitor->ShouldSkip(!want_icc)) {
    // The white point of XYB is not coded, so it is fixed here; otherwise a value left from
    // earlier use would remain.
    if (colour_space == ColourSpace::kXyb) white_point = WhitePoint::kD65;
    if (!visitor->ShouldSkip(colour_space != ColourSpace::kXyb)) {
      VOG_RETURN_IF_ERROR(VisitEnum(visitor, WhitePoint::kD65, &white_point, kWhitePoints));
      if (!visitor->ShouldSkip(white_point == WhitePoint::kCustom)) {
        VOG_RETURN_IF_ERROR(visitor->VisitChild(&white));
      }
    }
    // Grey and XYB have no primaries. An unknown space still has them visited, although the check
    // further down then refuses it when fields are the description.
    const bool has_primaries =
        colour_space == ColourSpace::kRgb || colour_space == ColourSpace::kUnknown;
    if (!visitor->ShouldSkip(has_primaries)) {
      VOG_RETURN_IF_ERROR(VisitEnum(visitor, Primaries::kSrgb, &primaries, kPrimaries));
      if (!visitor->ShouldSkip(primaries == Primaries::kCustom)) {
        VOG_RETURN_IF_ERROR(visitor->VisitChild(&red));
        VOG_RETURN_IF_ERROR(visitor->VisitChild(&green));
        VOG_RETURN_IF_ERROR(visitor->VisitChild(&blue));
      }
    }
    // Must precede the visit of tf, which decides from this copy whether anything is coded for it.
    tf.colour_space = colour_space;
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&tf));
    VOG_RETURN_IF_ERROR(VisitEnum(visitor, RenderingIntent::kRelative, &rendering_intent,
                                  kRenderingIntents));
    // These refusals apply where the fields have to describe the colour alone; an encoding with a
    // profile may leave them unknown.
    if (colour_space == ColourSpace::kUnknown) return VOG_FAILURE("unknown colour space");
    if (!tf.have_gamma && tf.transfer_function == TransferFunctionType::kUnknown) {
      return VOG_FAILURE("unknown transfer function");
    }
    // Coded (or defaulted) fields are the description of the colour, also in
    // an encoding that held only ICC bytes before.
    if (!want_icc) have_fields = true;
    // have_fields has to be set by now, because the synthesis starts from ColourEncodingToPublic,
    // which returns an all-unknown record for an encoding without fields. A failed synthesis fails
    // the visit.
    VOG_RETURN_IF_ERROR(CreateIccProfile(this));
  }
  // The profile of a want_icc encoding is read after the headers.
  if (want_icc && visitor->IsDecoding()) return STATUS_OK;
  // When writing with want_icc, the bytes must already have been set, as by SetIccProfile or
  // SetIccProfileUnparsed.
  if (icc.empty()) return VOG_FAILURE("colour encoding without ICC profile");
  return STATUS_OK;
}

// The two argument checks return before anything is changed. After them the old description is
// wiped, so a failed parse cannot leave earlier fields or bytes passing for the new profile.
// Success does not imply have_fields: a CMYK profile, or one with an unknown space or curve, is
// kept as bytes only. The argument must not be this encoding's own icc vector, which is cleared
// before the parse.
Status ColourEncoding::SetFieldsFromIcc(const std::vector<uint8_t>& bytes,
                                        const VogCmsInterface* cms) {
  if (!IsCompleteCms(cms)) return VOG_FAILURE("incomplete colour-management record");
  if (bytes.empty()) return VOG_FAILURE("empty ICC profile");
  colour_space = ColourSpace::kUnknown;
  tf.have_gamma = false;
  tf.transfer_function = TransferFunctionType::kUnknown;
  icc.clear();
  have_fields = false;
  VogColorEncoding external = {};
  VogBool is_cmyk = 0;
  if (!cms->parse_icc(cms->parse_opaque, bytes.data(), bytes.size(), &external, &is_cmyk)) {
    return VOG_FAILURE("ICC profile not parsed");
  }
  cmyk = is_cmyk != 0;
  have_fields = true;
  const Status status = ColourEncodingFromPublic(this, external);
  // The conversion sets have_fields itself and may stop halfway, so the flag is withdrawn here to
  // keep a partly set description from being used.
  if (!status.ok()) {
    have_fields = false;
    return status;
  }
  // Stored only after the conversion, because ColourEncodingFromPublic empties icc.
  icc = bytes;
  // Only a description the fields can carry makes the fields stand for the
  // colour; otherwise the ICC bytes alone do.
  have_fields = !cmyk && colour_space != ColourSpace::kUnknown &&
                (tf.have_gamma || tf.transfer_function != TransferFunctionType::kUnknown);
  return STATUS_OK;
}

Status ColourEncoding::SetIccProfile(const std::vector<uint8_t>& bytes,
                                     const VogCmsInterface* cms) {
  // Tested before the call so that want_icc keeps its value when there is no module or no data;
  // after a failed parse it becomes false.
  if (cms == nullptr) return VOG_FAILURE("no colour-management module");
  if (bytes.empty()) return VOG_FAILURE("empty ICC profile");
  const Status status = SetFieldsFromIcc(bytes, cms);
  want_icc = status.ok();
  return status;
}

Status ColourEncoding::SetIccProfileUnparsed(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return VOG_FAILURE("empty ICC profile");
  icc = std::move(bytes);
  want_icc = true;
  // The coded colour space (grey or colour) stays: it still tells the
  // channel count.
  have_fields = false;
  // Whether these bytes are CMYK is not known without parsing; a flag from an earlier profile must
  // not be carried over to them.
  cmyk = false;
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// Profile synthesis.

namespace {

// Exact equality suits a cache key: equal fields give identical doubles in ColourEncodingToPublic,
// and a tolerance would hand out the profile of a slightly different colour.
bool SameXy(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1]; }

// Every member equal: the synthesis reads them all.
bool SameDescription(const VogColorEncoding& a, const VogColorEncoding& b) {
  return a.color_space == b.color_space && a.white_point == b.white_point &&
         SameXy(a.white_point_xy, b.white_point_xy) && a.primaries == b.primaries &&
         SameXy(a.primaries_red_xy, b.primaries_red_xy) &&
         SameXy(a.primaries_green_xy, b.primaries_green_xy) &&
         SameXy(a.primaries_blue_xy, b.primaries_blue_xy) &&
         a.transfer_function == b.transfer_function && a.gamma == b.gamma &&
         a.rendering_intent == b.rendering_intent;
}

}  // namespace

// Looks for the profile in three places, cheapest first: the one this encoding already holds, the
// process-wide cache, then a new synthesis that is added to the cache. The public record made from
// the fields is the key throughout, so changing a field is enough to make the old profile stop
// matching.
Status CreateIccProfile(ColourEncoding* c) {
  const VogColorEncoding source = ColourEncodingToPublic(*c);
  if (c->synthesised_ != nullptr && SameDescription(c->synthesised_->source, source)) {
    // The bytes may have been replaced since (a parsed profile kept with the
    // fields); the fields are what the profile must describe.
    if (c->icc != c->synthesised_->icc) c->icc = c->synthesised_->icc;
    return STATUS_OK;
  }
  // Dropped before the search so that a failed synthesis leaves no record of the former
  // description behind.
  c->synthesised_.reset();
  // Profiles made in this process, shared by every encoding of the same
  // description: each decoder and frame default-constructs several
  // encodings, and each would otherwise synthesise the sRGB profile anew.
  // Bounded: the oldest entry gives way. Never destroyed, so that no
  // encoding outlives it at exit.
  constexpr size_t kCachedProfiles = 8;
  struct ProfileCache {
    std::mutex mutex;
    std::shared_ptr<const ColourEncoding::SynthesisedProfile> entries[kCachedProfiles];
    size_t next = 0;
  };
  static ProfileCache* const cache = new ProfileCache;
  {
    // Covers only the search and the copy of the pointer. The bytes are copied after the lock is
    // released, which works because an entry is not modified once made and the shared pointer
    // keeps it alive even if its slot is reused meanwhile.
    std::lock_guard<std::mutex> lock(cache->mutex);
    for (const auto& entry : cache->entries) {
      if (entry != nullptr && SameDescription(entry->source, source)) {
        c->synthesised_ = entry;
        break;
      }
    }
  }
  if (c->synthesised_ != nullptr) {
    c->icc = c->synthesised_->icc;
    return STATUS_OK;
  }
  // Runs without the lock so that other threads are not held up. Two threads missing the same
  // description together may both synthesise and store it; that costs a slot but changes no
  // result.
  VOG_RETURN_IF_ERROR(CreateIccProfileFromPublic(source, &c->icc));
  c->synthesised_ = std::make_shared<const ColourEncoding::SynthesisedProfile>(
      ColourEncoding::SynthesisedProfile{source, c->icc});
  std::lock_guard<std::mutex> lock(cache->mutex);
  cache->entries[cache->next] = c->synthesised_;
  // The index wraps from 7 to 0, so the ninth profile stored replaces the first. Encodings still
  // holding the replaced one are unaffected.
  cache->next = (cache->next + 1) % kCachedProfiles;
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// Chromaticities.

void WhitePointXy(const ColourEncoding& c, double* x, double* y) {
  double xy[2] = {0.0, 0.0};
  if (c.white_point == WhitePoint::kCustom) {
    xy[0] = c.white.X();
    xy[1] = c.white.Y();
  } else {
    // Values outside the enumeration stay (0, 0).
    NamedWhitePointXy(static_cast<uint32_t>(c.white_point), xy);
  }
  *x = xy[0];
  *y = xy[1];
}

Status PrimariesXy(const ColourEncoding& c, double xy[6]) {
  // An unknown colour space is let through, in step with ColourEncodingToPublic, which exports
  // primaries for it.
  if (!c.have_fields || c.colour_space == ColourSpace::kGrey ||
      c.colour_space == ColourSpace::kXyb) {
    return VOG_FAILURE("encoding has no primaries");
  }
  if (c.primaries == Primaries::kCustom) {
    xy[0] = c.red.X();
    xy[1] = c.red.Y();
    xy[2] = c.green.X();
    xy[3] = c.green.Y();
    xy[4] = c.blue.X();
    xy[5] = c.blue.Y();
    return STATUS_OK;
  }
  if (NamedPrimariesXy(static_cast<uint32_t>(c.primaries), xy)) return STATUS_OK;
  return VOG_FAILURE("primaries %u", static_cast<uint32_t>(c.primaries));
}

Status CheckWhitePoint(ColourEncoding* c, double x, double y) {
  if (!c->have_fields) return VOG_FAILURE("encoding without fields");
  if (x == 0.0 || y == 0.0) return VOG_FAILURE("white point with a zero coordinate");
  // The x windows of D65 and DCI overlap (0.3137 against 0.313), but their y values lie 0.022
  // apart, so at most one name can match and the order of the tests does not matter. For example
  // (0.3130, 0.3295) becomes D65.
  if (Near(x, 0.3127) && Near(y, 0.329)) {
    c->white_point = WhitePoint::kD65;
  } else if (Near(x, 1.0 / 3) && Near(y, 1.0 / 3)) {
    c->white_point = WhitePoint::kE;
  } else if (Near(x, 0.314) && Near(y, 0.351)) {
    c->white_point = WhitePoint::kDci;
  } else {
    // The kind is changed before the coordinates are checked, so after a failure white_point is
    // already custom while white may be only partly updated.
    c->white_point = WhitePoint::kCustom;
    return c->white.Set(x, y);
  }
  return STATUS_OK;
}

Status CheckPrimaries(ColourEncoding* c, const double xy[6]) {
  if (!c->have_fields) return VOG_FAILURE("encoding without fields");
  if (c->colour_space == ColourSpace::kGrey || c->colour_space == ColourSpace::kXyb) {
    return VOG_FAILURE("encoding has no primaries");
  }
  for (int i = 0; i < 6; ++i) {
    if (xy[i] == 0.0) return VOG_FAILURE("primary with a zero coordinate");
  }
  // All six coordinates must be near. sRGB and P3 share the same blue, so it is red and green that
  // tell them apart.
  auto matches = [&](const double (&v)[6]) {
    for (int i = 0; i < 6; ++i) {
      if (!Near(xy[i], v[i])) return false;
    }
    return true;
  };
  static constexpr double kSrgb[6] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  static constexpr double k2100[6] = {0.708, 0.292, 0.17, 0.797, 0.131, 0.046};
  static constexpr double kP3[6] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};
  if (matches(kSrgb)) {
    c->primaries = Primaries::kSrgb;
  } else if (matches(k2100)) {
    c->primaries = Primaries::k2100;
  } else if (matches(kP3)) {
    c->primaries = Primaries::kP3;
  } else {
    c->primaries = Primaries::kCustom;
    VOG_RETURN_IF_ERROR(c->red.Set(xy[0], xy[1]));
    VOG_RETURN_IF_ERROR(c->green.Set(xy[2], xy[3]));
    return c->blue.Set(xy[4], xy[5]);
  }
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// Public record.

VogColorEncoding ColourEncodingToPublic(const ColourEncoding& c) {
  // Zeroed first, so members that do not apply, such as the primaries of grey, have a fixed value
  // and compare equal in SameDescription.
  VogColorEncoding e = {};
  if (!c.have_fields) {
    e.color_space = VOG_COLOR_SPACE_UNKNOWN;
    e.white_point = VOG_WHITE_POINT_CUSTOM;
    e.primaries = VOG_PRIMARIES_CUSTOM;
    e.transfer_function = VOG_TRANSFER_FUNCTION_UNKNOWN;
    return e;
  }
  e.color_space = static_cast<VogColorSpace>(c.colour_space);
  e.white_point = static_cast<VogWhitePoint>(c.white_point);
  WhitePointXy(c, &e.white_point_xy[0], &e.white_point_xy[1]);
  if (c.colour_space == ColourSpace::kRgb || c.colour_space == ColourSpace::kUnknown) {
    e.primaries = static_cast<VogPrimaries>(c.primaries);
    double xy[6];
    // Can still fail for a value outside the enumeration; the coordinates then stay zero.
    if (PrimariesXy(c, xy).ok()) {
      e.primaries_red_xy[0] = xy[0];
      e.primaries_red_xy[1] = xy[1];
      e.primaries_green_xy[0] = xy[2];
      e.primaries_green_xy[1] = xy[3];
      e.primaries_blue_xy[0] = xy[4];
      e.primaries_blue_xy[1] = xy[5];
    }
  }
  // The internal enumeration has no member for a gamma curve. The public record marks it with a
  // transfer value of its own, which ColourEncodingFromPublic turns back into have_gamma.
  if (c.tf.have_gamma) {
    e.transfer_function = VOG_TRANSFER_FUNCTION_GAMMA;
    e.gamma = c.tf.GetGamma();
  } else {
    e.transfer_function = static_cast<VogTransferFunction>(c.tf.transfer_function);
    e.gamma = 0.0;
  }
  e.rendering_intent = static_cast<VogRenderingIntent>(c.rendering_intent);
  return e;
}

Status ColourEncodingFromPublic(ColourEncoding* c, const VogColorEncoding& e) {
  const uint32_t space = RawValue(e.color_space);
  if (space > 3) return VOG_FAILURE("colour space %u", space);
  // Set this early because CheckWhitePoint and CheckPrimaries refuse an encoding without fields;
  // CheckPrimaries also reads the colour space assigned next.
  c->have_fields = true;
  c->colour_space = static_cast<ColourSpace>(space);
  const uint32_t white_point = RawValue(e.white_point);
  if (!IsMember(kWhitePoints, white_point)) return VOG_FAILURE("white point %u", white_point);
  c->white_point = static_cast<WhitePoint>(white_point);
  // Custom coordinates may turn out to be a known point: a custom (0.3127, 0.329) ends as kD65, so
  // it compares equal to an encoding that named D65.
  if (c->white_point == WhitePoint::kCustom) {
    VOG_RETURN_IF_ERROR(CheckWhitePoint(c, e.white_point_xy[0], e.white_point_xy[1]));
  }
  // For grey and XYB the record's primaries are not examined at all, and those already in the
  // encoding stay.
  if (c->colour_space == ColourSpace::kRgb || c->colour_space == ColourSpace::kUnknown) {
    const uint32_t primaries = RawValue(e.primaries);
    if (!IsMember(kPrimaries, primaries)) return VOG_FAILURE("primaries %u", primaries);
    c->primaries = static_cast<Primaries>(primaries);
    if (c->primaries == Primaries::kCustom) {
      const double xy[6] = {e.primaries_red_xy[0],   e.primaries_red_xy[1],
                            e.primaries_green_xy[0], e.primaries_green_xy[1],
                            e.primaries_blue_xy[0],  e.primaries_blue_xy[1]};
      VOG_RETURN_IF_ERROR(CheckPrimaries(c, xy));
    }
  }
  const uint32_t transfer = RawValue(e.transfer_function);
  if (IsMember(kTransferFunctions, transfer)) {
    c->tf.have_gamma = false;
    c->tf.transfer_function = static_cast<TransferFunctionType>(transfer);
  } else if (transfer == VOG_TRANSFER_FUNCTION_GAMMA) {
    VOG_RETURN_IF_ERROR(c->tf.SetGamma(e.gamma));
  } else {
    return VOG_FAILURE("transfer function %u", transfer);
  }
  const uint32_t intent = RawValue(e.rendering_intent);
  if (intent > 3) return VOG_FAILURE("rendering intent %u", intent);
  c->rendering_intent = static_cast<RenderingIntent>(intent);
  // The old bytes described the former fields. Callers then put in the parsed profile or have one
  // synthesised.
  c->icc.clear();
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// Comparison.

namespace {

// Encodings known only by their profiles are the same only with the same
// profile bytes.
bool SameIccOnly(const ColourEncoding& a, const ColourEncoding& b) {
  // Two encodings that both lack a profile are not the same: nothing is known of either colour.
  return !a.icc.empty() && a.icc == b.icc;
}

}  // namespace

bool SameColourSpaceAndPrimaries(const ColourEncoding& a, const ColourEncoding& b) {
  // If just one side has fields, the profiles still decide, since there is nothing to compare the
  // fields with.
  if (!a.have_fields || !b.have_fields) return SameIccOnly(a, b);
  if (a.colour_space != b.colour_space) return false;
  if (a.white_point != b.white_point) return false;
  // Coordinates count only for custom kinds; under a named one they may hold leftovers from
  // earlier use. The same goes for the primaries below.
  if (a.white_point == WhitePoint::kCustom && a.white != b.white) return false;
  if (a.colour_space == ColourSpace::kGrey || a.colour_space == ColourSpace::kXyb) return true;
  if (a.primaries != b.primaries) return false;
  if (a.primaries == Primaries::kCustom &&
      (a.red != b.red || a.green != b.green || a.blue != b.blue)) {
    return false;
  }
  return true;
}

bool SameColourEncoding(const ColourEncoding& a, const ColourEncoding& b) {
  if (!a.have_fields || !b.have_fields) return SameIccOnly(a, b);
  if (!SameColourSpaceAndPrimaries(a, b)) return false;
  if (a.tf.have_gamma != b.tf.have_gamma) return false;
  // Compares the stored integers exactly. The curve name is ignored here, as it may be stale
  // beside a gamma. The rendering intent is not part of the comparison.
  if (a.tf.have_gamma) return a.tf.gamma == b.tf.gamma;
  return a.tf.transfer_function == b.tf.transfer_function;
}

bool IsCompleteCms(const VogCmsInterface* cms) {
  return cms != nullptr && cms->parse_icc != nullptr && cms->init_transform != nullptr &&
         cms->get_input_buffer != nullptr && cms->get_output_buffer != nullptr &&
         cms->run_transform != nullptr && cms->destroy_transform != nullptr;
}

// Works on a separate encoding until parsing, conversion and synthesis have all succeeded, so each
// early return leaves the caller's encoding as it was, with want_icc unchanged.
void CheckIccSynthesizable(ColourEncoding* c, const VogCmsInterface* cms) {
  if (c->icc.empty() || !IsCompleteCms(cms)) return;
  VogColorEncoding external = {};
  VogBool is_cmyk = 0;
  if (!cms->parse_icc(cms->parse_opaque, c->icc.data(), c->icc.size(), &external, &is_cmyk)) {
    return;
  }
  if (is_cmyk) return;
  ColourEncoding parsed;
  if (!ColourEncodingFromPublic(&parsed, external).ok()) return;
  if (!CreateIccProfile(&parsed).ok()) return;
  // The fields now stand for the profile; they are what gets coded.
  std::vector<uint8_t> original = std::move(c->icc);
  *c = std::move(parsed);
  // The assignment brought in the synthesised bytes; the caller's own profile is put back. The
  // next visit that codes the fields replaces it through CreateIccProfile.
  c->icc = std::move(original);
  c->want_icc = false;
  c->cmyk = false;
}

// ---------------------------------------------------------------------------
// Shared encodings.

std::array<ColourEncoding, 2> MakeColourEncodingPair(Primaries primaries,
                                                     TransferFunctionType transfer) {
  std::array<ColourEncoding, 2> pair;
  for (size_t i = 0; i < 2; ++i) {
    ColourEncoding& c = pair[i];
    // The order must agree with the accessors below, which take index 1 for grey.
    c.colour_space = i == 0 ? ColourSpace::kRgb : ColourSpace::kGrey;
    c.white_point = WhitePoint::kD65;
    c.primaries = primaries;
    c.tf.have_gamma = false;
    c.tf.transfer_function = transfer;
    // A failure leaves the profile as it was; a success brings the
    // synthesised profile along for the copies to reuse.
    ColourEncoding trial = c;
    // The trial is a copy, so a failed synthesis cannot disturb the bytes c received from its
    // constructor.
    if (CreateIccProfile(&trial).ok()) c = std::move(trial);
  }
  return pair;
}

const ColourEncoding& SrgbColourEncodings(bool is_grey) {
  // A function-local static is initialised once even when several threads arrive together, so
  // callers may share the returned reference without locking as long as they only read it.
  static const std::array<ColourEncoding, 2> pair =
      MakeColourEncodingPair(Primaries::kSrgb, TransferFunctionType::kSrgb);
  return pair[is_grey ? 1 : 0];
}

const ColourEncoding& LinearColourEncodings(bool is_grey) {
  static const std::array<ColourEncoding, 2> pair =
      MakeColourEncodingPair(Primaries::kSrgb, TransferFunctionType::kLinear);
  return pair[is_grey ? 1 : 0];
}

}  // namespace vog
