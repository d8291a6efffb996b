// SPDX-License-Identifier: BSD-3-Clause
// Colour encodings: the bundle's layout, ICC-only encodings, the public
// record both ways, comparisons, and ICC input through a colour-management
// record.
#include "core/colour_encoding.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/icc_profile.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

// Exercises ColourEncoding from four sides: its bit layout, the public record, comparisons, and
// ICC profiles. Bundles go out through testing::BundleBytes or CountBundleBits and come back
// through ReadBundle, and these visits may also rebuild the icc member, which is why several tests
// look at the profile after a visit. Encodings described by their fields are compared by fields,
// those without usable fields by their profile bytes. FakeCms stands in for a colour-management
// module, so profile parsing can be steered without a real parser. Many tests change one object
// step by step, so the order of their statements matters.
TEST(ColourEncodingTest, DefaultIsOneBitAndCarriesItsSrgbProfile) {
  ColourEncoding c;
  EXPECT_TRUE(c.IsSrgb());
  EXPECT_EQ(c.rendering_intent, RenderingIntent::kRelative);
  EXPECT_FALSE(c.icc.empty());
  uint64_t bits = 0;
  EXPECT_EQ(testing::BundleBytes(&c, &bits), std::vector<uint8_t>{0x01});
  EXPECT_EQ(bits, 1u);
  // An all-default encoding read from a stream gets the profile too.
  ColourEncoding read;
  // Spoils the target first, so the checks below pass only if the read resets the fields and fills
  // in the profile.
  read.icc.clear();
  read.colour_space = ColourSpace::kGrey;
  const uint8_t one = 1;
  BitReader reader(&one, 1);
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_TRUE(read.IsSrgb());
  EXPECT_EQ(read.icc, c.icc);
}

TEST(ColourEncodingTest, XybCodesOnlyItsIntent) {
  // all_default 0, want_icc 0, colour space XYB (enum selector 2, 4 bits 0),
  // rendering intent perceptual (selector 0): 10 bits.
  const std::vector<uint8_t> expected = testing::BitStream([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(1, 0);
    w->Write(2, 2);
    w->Write(4, 0);
    w->Write(2, 0);
  });
  ColourEncoding xyb;
  xyb.colour_space = ColourSpace::kXyb;
  xyb.rendering_intent = RenderingIntent::kPerceptual;
  uint64_t bits = 0;
  EXPECT_EQ(testing::BundleBytes(&xyb, &bits), expected);
  EXPECT_EQ(bits, 10u);
  ColourEncoding read;
  // Starts from another white point, so the D65 seen after the read must have been set by it; the
  // stream has no bits for a white point.
  read.white_point = WhitePoint::kE;
  BitReader reader(expected.data(), expected.size());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_TRUE(read.IsXyb());
  EXPECT_EQ(read.white_point, WhitePoint::kD65);
  EXPECT_TRUE(read.tf.have_gamma);
  // Gamma is stored in units of one ten-millionth: 1/3 becomes 3333333.
  EXPECT_EQ(read.tf.gamma, 3333333u);
  EXPECT_FALSE(read.icc.empty());
  // The relative intent cannot be synthesised for XYB, so it cannot be coded.
  xyb.rendering_intent = RenderingIntent::kRelative;
  // Counting visits the encoding just as writing does, so a bundle that cannot be coded is refused
  // here, before any bit is written.
  uint64_t extension_bits = 0, total = 0;
  EXPECT_EQ(CountBundleBits(&xyb, &extension_bits, &total), STATUS_ERROR);
}

TEST(ColourEncodingTest, WantIccMakesTheFieldsUnknown) {
  // all_default 0, want_icc 1, colour space RGB (selector 0).
  const std::vector<uint8_t> stream = testing::BitStream([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(1, 1);
    w->Write(2, 0);
  });
  ColourEncoding read;  // starts as sRGB with its profile
  BitReader reader(stream.data(), stream.size());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  // One bit for all_default, one for want_icc and two for the selector: nothing after the colour
  // space belongs to this bundle.
  EXPECT_EQ(reader.TotalBitsConsumed(), 4u);
  EXPECT_TRUE(read.want_icc);
  // The profile comes later; until then nothing may pass for sRGB.
  EXPECT_FALSE(read.have_fields);
  EXPECT_FALSE(read.IsSrgb());
  EXPECT_FALSE(SameColourEncoding(read, SrgbColourEncodings(false)));
  EXPECT_FALSE(SameColourSpaceAndPrimaries(read, SrgbColourEncodings(false)));
  // With have_fields false the public record must not report leftover field values, so even the
  // coded RGB is given as unknown.
  EXPECT_EQ(ColourEncodingToPublic(read).color_space, VOG_COLOR_SPACE_UNKNOWN);
  double xy[6];
  EXPECT_EQ(PrimariesXy(read, xy), STATUS_ERROR);

  // Without a colour-management module the decoder keeps the bytes as they
  // are; two such encodings are the same only with the same bytes.
  std::vector<uint8_t> profile = SrgbColourEncodings(false).icc;
  ASSERT_TRUE(read.SetIccProfileUnparsed(profile).ok());
  EXPECT_FALSE(read.have_fields);
  EXPECT_EQ(read.icc, profile);
  EXPECT_TRUE(SameColourEncoding(read, SrgbColourEncodings(false)));  // the very same bytes
  // The linear encoding carries a different profile, and bytes are all there is to compare here.
  EXPECT_FALSE(SameColourEncoding(read, LinearColourEncodings(false)));
  ColourEncoding other;
  ASSERT_TRUE(other.SetIccProfileUnparsed(profile).ok());
  EXPECT_TRUE(SameColourEncoding(read, other));
  // Index 200 lies past the 128-byte ICC header, and one flipped bit there is enough to make
  // byte-only encodings differ.
  other.icc[200] ^= 1;
  EXPECT_FALSE(SameColourEncoding(read, other));
  // An empty profile is refused even without parsing, since such an encoding would have neither
  // fields nor bytes to identify it.
  EXPECT_EQ(other.SetIccProfileUnparsed({}), STATUS_ERROR);

  // Writing a want_icc encoding needs its bytes.
  ColourEncoding empty;
  empty.want_icc = true;
  empty.icc.clear();
  uint64_t extension_bits = 0, total = 0;
  EXPECT_EQ(CountBundleBits(&empty, &extension_bits, &total), STATUS_ERROR);
  // With bytes it codes only the flags and the colour space.
  uint64_t bits = 0;
  // The output equals the 4-bit stream read at the start, so the profile bytes do not travel
  // inside the bundle itself.
  EXPECT_EQ(testing::BundleBytes(&read, &bits), stream);
}

// Stores a number a C caller could put in a public enumeration member.
template <typename Enum>
void SetRaw(Enum* member, uint32_t value) {
  // Copies exactly four bytes, so the enumeration must be four bytes wide. Going through memory
  // avoids converting an out-of-range number to the enumeration type, which C++ may leave
  // undefined.
  memcpy(member, &value, sizeof(value));
}

TEST(ColourEncodingTest, PublicRecordIsCheckedAndSnapped) {
  ColourEncoding c;
  VogColorEncoding e = ColourEncodingToPublic(SrgbColourEncodings(false));
  e.white_point = VOG_WHITE_POINT_CUSTOM;
  // Each coordinate is 0.0001 away from D65 (0.3127, 0.329), near enough to be replaced by the
  // named point.
  e.white_point_xy[0] = 0.3128;
  e.white_point_xy[1] = 0.3291;
  ASSERT_TRUE(ColourEncodingFromPublic(&c, e).ok());
  EXPECT_EQ(c.white_point, WhitePoint::kD65);  // within 0.001
  e.white_point_xy[0] = 0.3127;
  // x now matches D65 exactly but y is 0.002 away. One coordinate outside the tolerance keeps the
  // point custom.
  e.white_point_xy[1] = 0.331;
  ASSERT_TRUE(ColourEncodingFromPublic(&c, e).ok());
  EXPECT_EQ(c.white_point, WhitePoint::kCustom);
  // Custom coordinates are integers in millionths: 0.3127 becomes 312700.
  EXPECT_EQ(c.white.x, 312700);
  EXPECT_EQ(c.white.y, 331000);
  EXPECT_TRUE(c.icc.empty());  // emptied for the caller to synthesise

  struct GammaCase {
    double gamma;
    bool ok;
    bool have_gamma;
    // Compared only when have_gamma is false; rows that keep a numeric gamma carry a filler value
    // here, just as the others do in stored.
    TransferFunctionType named;
    uint32_t stored;
  };
  // A gamma that equals a named curve turns into that curve: 1/2.6 is DCI and 1.0 is linear.
  // Others are rounded to ten-millionths, so 1/2.2 gives 4545455, and 0.0001220703125, which is
  // 1/8192, gives 1221. The last two rows lie just outside the accepted range at either end.
  const GammaCase gammas[] = {
      {1 / 2.6, true, false, TransferFunctionType::kDci, 0},
      {1.0, true, false, TransferFunctionType::kLinear, 0},
      {1 / 2.2, true, true, TransferFunctionType::kSrgb, 4545455},
      {0.0001220703125, true, true, TransferFunctionType::kSrgb, 1221},
      {0.0001, false, false, TransferFunctionType::kSrgb, 0},
      {1.01, false, false, TransferFunctionType::kSrgb, 0},
  };
  for (const GammaCase& g : gammas) {
    SCOPED_TRACE(g.gamma);
    VogColorEncoding ge = ColourEncodingToPublic(SrgbColourEncodings(false));
    ge.transfer_function = VOG_TRANSFER_FUNCTION_GAMMA;
    ge.gamma = g.gamma;
    ColourEncoding gc;
    EXPECT_EQ(ColourEncodingFromPublic(&gc, ge).ok(), g.ok);
    // After a refusal there is no result worth inspecting.
    if (!g.ok) continue;
    EXPECT_EQ(gc.tf.have_gamma, g.have_gamma);
    if (g.have_gamma) {
      EXPECT_EQ(gc.tf.gamma, g.stored);
    } else {
      EXPECT_EQ(gc.tf.transfer_function, g.named);
    }
  }

  struct BadCase {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(VogColorEncoding*);
  };
  // The enumeration rows use numbers that the conversion must refuse; the custom rows use
  // coordinates that cannot be coded or make no usable chromaticity.
  const BadCase bad[] = {
      {"colour space 4", [](VogColorEncoding* r) { SetRaw(&r->color_space, 4); }},
      {"white point 3", [](VogColorEncoding* r) { SetRaw(&r->white_point, 3); }},
      {"primaries 10", [](VogColorEncoding* r) { SetRaw(&r->primaries, 10); }},
      {"transfer 3",
       [](VogColorEncoding* r) { SetRaw(&r->transfer_function, 3); }},
      {"intent 4",
       [](VogColorEncoding* r) { SetRaw(&r->rendering_intent, 4); }},
      {"custom x of 2.1",
       [](VogColorEncoding* r) {
         r->white_point = VOG_WHITE_POINT_CUSTOM;
         r->white_point_xy[0] = 2.1;
         r->white_point_xy[1] = 0.3;
       }},
      {"custom white with y 0",
       [](VogColorEncoding* r) {
         // A white point is turned into XYZ by dividing by y, so y of 0 has no XYZ value even
         // though x is reasonable.
         r->white_point = VOG_WHITE_POINT_CUSTOM;
         r->white_point_xy[0] = 0.3;
         r->white_point_xy[1] = 0.0;
       }},
      {"custom primaries with a zero",
       [](VogColorEncoding* r) {
         // Only red x is spoiled; the other coordinates stay as the sRGB record had them, so one
         // zero must be enough for refusal.
         r->primaries = VOG_PRIMARIES_CUSTOM;
         r->primaries_red_xy[0] = 0.0;
       }},
  };
  for (const BadCase& b : bad) {
    SCOPED_TRACE(b.what);
    // Each case starts from a fresh valid record, so the spoiled member is the only possible cause
    // of the error.
    VogColorEncoding r = ColourEncodingToPublic(SrgbColourEncodings(false));
    b.spoil(&r);
    ColourEncoding target;
    EXPECT_EQ(ColourEncodingFromPublic(&target, r), STATUS_ERROR);
  }
  CustomXy xy;
  EXPECT_EQ(xy.Set(2.1, 0.3), STATUS_ERROR);  // 2100000 is beyond the coding
  // In millionths these are -2097152 and 2097151, the two ends of a signed 22-bit integer, and
  // both ends are accepted.
  EXPECT_TRUE(xy.Set(-2.097152, 2.097151).ok());
  EXPECT_EQ(xy.x, -2097152);
}

TEST(ColourEncodingTest, PublicRecordRoundTrips) {
  // Two colour spaces, three sets of primaries and six curves give 36 records; the custom encoding
  // below makes 37.
  std::vector<VogColorEncoding> records;
  for (ColourSpace space : {ColourSpace::kRgb, ColourSpace::kGrey}) {
    for (Primaries primaries : {Primaries::kSrgb, Primaries::k2100, Primaries::kP3}) {
      for (TransferFunctionType tf :
           {TransferFunctionType::k709, TransferFunctionType::kLinear, TransferFunctionType::kSrgb,
            TransferFunctionType::kPq, TransferFunctionType::kDci, TransferFunctionType::kHlg}) {
        ColourEncoding c;
        c.colour_space = space;
        c.primaries = primaries;
        c.tf.transfer_function = tf;
        records.push_back(ColourEncodingToPublic(c));
      }
    }
  }
  ColourEncoding custom;
  // Red, green and blue as x, y pairs, each set apart from the named primaries so that it is not
  // snapped to one of them.
  const double xy[6] = {0.7, 0.28, 0.15, 0.8, 0.13, 0.04};
  ASSERT_TRUE(CheckPrimaries(&custom, xy).ok());
  // No named white point lies within 0.001 of this one, so it stays custom and its coordinates
  // have to survive the trip.
  ASSERT_TRUE(CheckWhitePoint(&custom, 0.32, 0.34).ok());
  ASSERT_TRUE(custom.tf.SetGamma(0.5).ok());
  records.push_back(ColourEncodingToPublic(custom));
  for (const VogColorEncoding& r : records) {
    ColourEncoding c;
    ASSERT_TRUE(ColourEncodingFromPublic(&c, r).ok());
    const VogColorEncoding back = ColourEncodingToPublic(c);
    SCOPED_TRACE(ColourEncodingDescription(r));
    EXPECT_EQ(back.color_space, r.color_space);
    EXPECT_EQ(back.white_point, r.white_point);
    EXPECT_EQ(back.primaries, r.primaries);
    EXPECT_EQ(back.transfer_function, r.transfer_function);
    // Exact comparison of doubles is intended here and below: r came out of ColourEncodingToPublic
    // too, so its values have already been rounded to what the encoding can hold.
    EXPECT_EQ(back.gamma, r.gamma);
    EXPECT_EQ(back.rendering_intent, r.rendering_intent);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(back.white_point_xy[i], r.white_point_xy[i]);
      EXPECT_EQ(back.primaries_red_xy[i], r.primaries_red_xy[i]);
      EXPECT_EQ(back.primaries_green_xy[i], r.primaries_green_xy[i]);
      EXPECT_EQ(back.primaries_blue_xy[i], r.primaries_blue_xy[i]);
    }
  }
}

TEST(ColourEncodingTest, ComparisonsIgnoreIntentAndProfile) {
  ColourEncoding a;
  ColourEncoding b;
  b.rendering_intent = RenderingIntent::kPerceptual;
  // Both encodings have fields, so a missing profile on one side must not matter.
  b.icc.clear();
  EXPECT_TRUE(SameColourEncoding(a, b));
  b.tf.transfer_function = TransferFunctionType::kLinear;
  EXPECT_FALSE(SameColourEncoding(a, b));
  // The transfer function was changed just above, but this comparison looks only at colour space,
  // white point and primaries.
  EXPECT_TRUE(SameColourSpaceAndPrimaries(a, b));
  b.primaries = Primaries::kP3;
  EXPECT_FALSE(SameColourSpaceAndPrimaries(a, b));
  // Grey ignores primaries; custom points compare their values.
  ColourEncoding g1 = SrgbColourEncodings(true);
  ColourEncoding g2 = g1;
  g2.primaries = Primaries::kP3;
  EXPECT_TRUE(SameColourEncoding(g1, g2));
  ASSERT_TRUE(CheckWhitePoint(&g1, 0.3, 0.3).ok());
  // Copies the custom white across, so that the next change is the only difference between the
  // two.
  g2 = g1;
  EXPECT_TRUE(SameColourEncoding(g1, g2));
  // One unit is a millionth. Custom points match only when equal; there is no tolerance as there
  // is when a public record is snapped.
  g2.white.x += 1;
  EXPECT_FALSE(SameColourEncoding(g1, g2));
  EXPECT_TRUE(LinearColourEncodings(false).tf.transfer_function == TransferFunctionType::kLinear);
  EXPECT_TRUE(LinearColourEncodings(true).IsGrey());
  EXPECT_FALSE(LinearColourEncodings(true).icc.empty());
}

// A colour-management record whose parser returns a prepared answer.
struct FakeCms {
  // Has no initial value, so a test must set it before the first parse; Parse copies it out even
  // when succeed is 0.
  VogColorEncoding answer;
  VogBool cmyk = 0;
  VogBool succeed = 1;
  // Lets a test prove that a record was refused without its parser being reached.
  int calls = 0;

  // Ignores the profile bytes and size, so any bytes will do as a profile in these tests. The
  // answer is read at call time, so a test can change it between two parses.
  static VogBool Parse(void* opaque, const uint8_t*, size_t, VogColorEncoding* c, VogBool* cmyk) {
    FakeCms* self = static_cast<FakeCms*>(opaque);
    ++self->calls;
    *c = self->answer;
    *cmyk = self->cmyk;
    return self->succeed;
  }
  VogCmsInterface Record() {
    VogCmsInterface cms = {};
    // The record points back at this object, which must therefore outlive it and stay in place.
    // Changes to answer, cmyk or succeed take effect without making a new record.
    cms.parse_opaque = this;
    cms.parse_icc = Parse;
    // The transform members are stubs that do no work, but they have to be set because a record
    // with a null member is refused.
    cms.init_transform = [](void*, size_t, size_t, const VogColorProfile*,
                            const VogColorProfile*, float) -> void* { return nullptr; };
    cms.get_input_buffer = [](void*, size_t) -> float* { return nullptr; };
    cms.get_output_buffer = [](void*, size_t) -> float* { return nullptr; };
    cms.run_transform = [](void*, size_t, const float*, float*, size_t) -> VogBool { return 0; };
    cms.destroy_transform = [](void*) {};
    return cms;
  }
};

TEST(ColourEncodingTest, IccProfilesThroughTheColourManagementRecord) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  FakeCms fake;
  ColourEncoding p3;
  p3.primaries = Primaries::kP3;
  fake.answer = ColourEncodingToPublic(p3);
  VogCmsInterface cms = fake.Record();

  ColourEncoding c;
  // Without a record nothing can parse the bytes; SetIccProfileUnparsed is the call that does
  // without one.
  EXPECT_EQ(c.SetIccProfile(bytes, nullptr), STATUS_ERROR);
  EXPECT_EQ(c.SetIccProfile({}, &cms), STATUS_ERROR);
  ASSERT_TRUE(c.SetIccProfile(bytes, &cms).ok());
  EXPECT_TRUE(c.want_icc);
  // The bytes are kept and the fields are known as well, so the next comparison with p3 goes by
  // fields although p3 does not hold these bytes.
  EXPECT_TRUE(c.have_fields);
  EXPECT_EQ(c.primaries, Primaries::kP3);
  EXPECT_EQ(c.icc, bytes);
  EXPECT_TRUE(SameColourEncoding(c, p3));

  // A profile the fields cannot describe: known only by its bytes.
  fake.answer.transfer_function = VOG_TRANSFER_FUNCTION_UNKNOWN;
  // Reuses c, which had valid fields from the previous profile, so this also shows that a new
  // profile takes that state away.
  ASSERT_TRUE(c.SetIccProfile(bytes, &cms).ok());
  EXPECT_FALSE(c.have_fields);
  EXPECT_FALSE(SameColourEncoding(c, p3));
  // Restores an answer the fields could describe, leaving the cmyk flag as the only reason for
  // have_fields to be false.
  fake.answer = ColourEncodingToPublic(p3);
  fake.cmyk = 1;
  ASSERT_TRUE(c.SetIccProfile(bytes, &cms).ok());
  EXPECT_TRUE(c.cmyk);
  EXPECT_FALSE(c.have_fields);

  // A failed parse leaves an unknown encoding without bytes.
  fake.cmyk = 0;
  fake.succeed = 0;
  // c still holds the bytes of the last accepted profile here, so the checks below show that a
  // failure clears them rather than keeping the old encoding.
  EXPECT_EQ(c.SetIccProfile(bytes, &cms), STATUS_ERROR);
  EXPECT_FALSE(c.want_icc);
  EXPECT_TRUE(c.icc.empty());
  EXPECT_EQ(c.colour_space, ColourSpace::kUnknown);

  // An incomplete record is refused before any member is called.
  fake.succeed = 1;
  fake.calls = 0;
  // The copy still has the working parser and points at the same fake, so a call made in spite of
  // the missing member would be counted.
  VogCmsInterface incomplete = cms;
  incomplete.run_transform = nullptr;
  EXPECT_EQ(c.SetIccProfile(bytes, &incomplete), STATUS_ERROR);
  EXPECT_EQ(fake.calls, 0);
  CheckIccSynthesizable(&c, &incomplete);
  EXPECT_EQ(fake.calls, 0);
}

TEST(ColourEncodingTest, SynthesizableProfilesAreCodedAsFields) {
  FakeCms fake;
  ColourEncoding p3;
  p3.primaries = Primaries::kP3;
  fake.answer = ColourEncodingToPublic(p3);
  VogCmsInterface cms = fake.Record();
  const std::vector<uint8_t> bytes = {9, 8, 7};

  ColourEncoding c;
  ASSERT_TRUE(c.SetIccProfile(bytes, &cms).ok());
  // The fake gives the same P3 answer whatever bytes it parses, so a profile synthesised from the
  // fields counts as describing the same colours.
  CheckIccSynthesizable(&c, &cms);
  EXPECT_FALSE(c.want_icc);  // the fields describe it: code them
  EXPECT_TRUE(SameColourEncoding(c, p3));

  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    ColourEncoding kept;
    fake.answer = ColourEncodingToPublic(p3);
    fake.cmyk = 0;
    // Parsed with the plain P3 answer, so the fields are known at this point. The fake is changed
    // only afterwards, so that CheckIccSynthesizable is the first to meet the awkward answer.
    ASSERT_TRUE(kept.SetIccProfile(bytes, &cms).ok());
    if (variant == 0) fake.cmyk = 1;
    if (variant == 1) fake.answer.transfer_function = VOG_TRANSFER_FUNCTION_UNKNOWN;
    CheckIccSynthesizable(&kept, &cms);
    EXPECT_TRUE(kept.want_icc);
    // Since the fields cannot replace the profile, the original bytes must survive the check
    // unchanged.
    EXPECT_EQ(kept.icc, bytes);
  }
}

// Visits reuse the profile synthesised for an unchanged description; every
// change of a field the profile depends on must still give the new profile,
// and copies keep the profile of their own fields.
TEST(ColourEncodingTest, ProfileFollowsEveryFieldAcrossVisits) {
  ColourEncoding c;
  c.primaries = Primaries::k2100;
  c.tf.transfer_function = TransferFunctionType::kPq;
  // These custom coordinates have no effect while the primaries and white point are named; they
  // come into play once the table switches to kCustom.
  ASSERT_TRUE(c.red.Set(0.7, 0.29).ok());
  ASSERT_TRUE(c.green.Set(0.2, 0.75).ok());
  ASSERT_TRUE(c.blue.Set(0.14, 0.05).ok());
  ASSERT_TRUE(c.white.Set(0.32, 0.34).ok());
  struct Change {
    const char* what;
    void (*apply)(ColourEncoding*);
  };
  // The changes pile up on the same object, so their order matters: "red x" changes the profile
  // only after "custom primaries", and "gamma value" only after "gamma". "bytes replaced" leaves
  // the fields alone but must still end with the right profile.
  const Change changes[] = {
      {"nothing", [](ColourEncoding*) {}},
      {"bytes replaced", [](ColourEncoding* e) { e->icc = {1, 2, 3}; }},
      {"custom primaries", [](ColourEncoding* e) { e->primaries = Primaries::kCustom; }},
      {"red x", [](ColourEncoding* e) { e->red.x += 1; }},
      {"green y", [](ColourEncoding* e) { e->green.y += 1; }},
      {"blue y", [](ColourEncoding* e) { e->blue.y -= 1; }},
      {"custom white", [](ColourEncoding* e) { e->white_point = WhitePoint::kCustom; }},
      {"white x", [](ColourEncoding* e) { e->white.x += 1; }},
      {"HLG", [](ColourEncoding* e) { e->tf.transfer_function = TransferFunctionType::kHlg; }},
      {"gamma", [](ColourEncoding* e) {
         // have_gamma takes precedence over the named curve, so the transfer function can stay at
         // HLG. 4545455 is 1/2.2 in ten-millionths.
         e->tf.have_gamma = true;
         e->tf.gamma = 4545455;
       }},
      {"gamma value", [](ColourEncoding* e) { e->tf.gamma += 1; }},
      {"intent", [](ColourEncoding* e) { e->rendering_intent = RenderingIntent::kPerceptual; }},
      {"grey", [](ColourEncoding* e) { e->colour_space = ColourSpace::kGrey; }},
      {"D65 grey", [](ColourEncoding* e) { e->white_point = WhitePoint::kD65; }},
  };
  uint64_t bits = 0;
  // The first visit gives c its profile, so the "nothing" case starts from one that can be reused.
  testing::BundleBytes(&c, &bits);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Taken before the change, so it pairs the old fields with the old profile.
    const ColourEncoding before = c;
    change.apply(&c);
    testing::BundleBytes(&c, &bits);
    std::vector<uint8_t> expected;
    // Builds the profile from the public record, independently of the one c holds, so a stale
    // profile in c shows up as a difference.
    ASSERT_TRUE(CreateIccProfileFromPublic(ColourEncodingToPublic(c), &expected).ok());
    EXPECT_EQ(c.icc, expected);
    ColourEncoding copy = before;
    // Visited after c has moved on: the copy must come out with the profile of its own fields, not
    // the latest one made.
    testing::BundleBytes(&copy, &bits);
    EXPECT_EQ(copy.icc, before.icc);
  }
  // A description that cannot be synthesised leaves no profile, and the next
  // visit of a good one gives it back.
  c.colour_space = ColourSpace::kXyb;
  c.rendering_intent = RenderingIntent::kRelative;
  EXPECT_EQ(CreateIccProfile(&c), STATUS_ERROR);
  EXPECT_TRUE(c.icc.empty());
  c.rendering_intent = RenderingIntent::kPerceptual;
  ASSERT_TRUE(CreateIccProfile(&c).ok());
  std::vector<uint8_t> xyb;
  ASSERT_TRUE(CreateIccProfileFromPublic(ColourEncodingToPublic(c), &xyb).ok());
  EXPECT_EQ(c.icc, xyb);
}

TEST(ColourEncodingTest, RandomEncodingsRoundTrip) {
  // The seed is fixed and the C++ standard defines the sequence of mt19937, so a failing iteration
  // can be repeated. Taking remainders avoids the library distributions, whose results may differ
  // between implementations.
  std::mt19937 rng(99);
  for (int iteration = 0; iteration < 100; ++iteration) {
    SCOPED_TRACE(iteration);
    ColourEncoding c;
    const ColourSpace spaces[] = {ColourSpace::kRgb, ColourSpace::kGrey, ColourSpace::kXyb};
    c.colour_space = spaces[rng() % 3];
    const WhitePoint whites[] = {WhitePoint::kD65, WhitePoint::kCustom, WhitePoint::kE,
                                 WhitePoint::kDci};
    c.white_point = whites[rng() % 4];
    // Set whichever white point was drawn, giving coordinates from 0.3 to 0.3099; they matter only
    // for kCustom.
    ASSERT_TRUE(c.white.Set(0.3 + (rng() % 100) * 1e-4, 0.3 + (rng() % 100) * 1e-4).ok());
    const Primaries primaries[] = {Primaries::kSrgb, Primaries::kCustom, Primaries::k2100,
                                   Primaries::kP3};
    c.primaries = primaries[rng() % 4];
    ASSERT_TRUE(c.red.Set(0.64, 0.33).ok());
    ASSERT_TRUE(c.green.Set(0.3, 0.6 + (rng() % 10) * 0.01).ok());
    ASSERT_TRUE(c.blue.Set(0.15, 0.06).ok());
    if (rng() % 3 == 0) {
      // Gives gammas from 0.3 to 0.89, within the accepted range.
      ASSERT_TRUE(c.tf.SetGamma(0.3 + (rng() % 60) * 0.01).ok());
    } else {
      const TransferFunctionType tfs[] = {TransferFunctionType::k709, TransferFunctionType::kLinear,
                                          TransferFunctionType::kSrgb, TransferFunctionType::kPq,
                                          TransferFunctionType::kDci, TransferFunctionType::kHlg};
      c.tf.transfer_function = tfs[rng() % 6];
    }
    c.rendering_intent = static_cast<RenderingIntent>(rng() % 4);
    // XYB can be coded only with the perceptual intent, so a random one would make the count below
    // fail.
    if (c.IsXyb()) c.rendering_intent = RenderingIntent::kPerceptual;
    uint64_t extension_bits = 0, total = 0;
    ASSERT_TRUE(CountBundleBits(&c, &extension_bits, &total).ok());
    uint64_t bits = 0;
    const std::vector<uint8_t> bytes = testing::BundleBytes(&c, &bits);
    // The counting pass and the writing pass must agree to the bit.
    EXPECT_EQ(bits, total);
    ColourEncoding read;
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadBundle(&reader, &read).ok());
    EXPECT_EQ(reader.TotalBitsConsumed(), bits);
    EXPECT_TRUE(SameColourEncoding(read, c));
    EXPECT_EQ(read.rendering_intent, c.rendering_intent);
    // The reader synthesised the same profile as the writer holds.
    EXPECT_EQ(read.icc, c.icc);
    // Tries each shorter length from 0 up to one byte less. The last byte holds at least one coded
    // bit, so each cut loses data and must be reported as not readable.
    for (size_t size = 0; size < bytes.size(); ++size) {
      BitReader probe(bytes.data(), size);
      ColourEncoding scratch;
      ASSERT_FALSE(CanReadBundle(&probe, &scratch)) << size;
    }
  }
}

}  // namespace
}  // namespace vog
