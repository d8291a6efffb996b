// SPDX-License-Identifier: BSD-3-Clause
// ICC profile synthesis: header, tag table, text, XYZ, matrix, cicp, curve and
// lookup-table tags, and the MD5 profile ID.
#include "core/icc_profile.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "core/colour_maths.h"
#include "core/md5.h"

namespace vog {
namespace {

// Turns a colour description into the bytes of a complete ICC profile. SynthesizeProfile checks
// the record, builds the 128-byte header, then writes the tags through a ByteSink into a TagArea,
// which notes signature, offset and size as each one ends. Once the number of entries is known the
// table has a fixed length, so offsets within the area can become file offsets and header, table
// and area are joined. The size is filled in next and the MD5 digest last, since the digest covers
// the size. A failing writer passes its status up, and the public entry point then empties the
// output.
constexpr float kXybBias = -0.0037930733524262905f;

// Big-endian byte output.
class ByteSink {
 public:
  // The vector is borrowed, not owned: it must outlive the sink, and it may hold bytes already,
  // which stay in front of the new ones.
  explicit ByteSink(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  // Keeps the low 8 bits and drops the rest, which lets U16 pass its value on without masking it.
  void U8(uint32_t v) { bytes_->push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Tag(const char* four) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(four[i]));
  }
  // Writes a signed number with 16 fraction bits, rounded to nearest: 1.0 becomes 0x00010000 and
  // -0.5 becomes 0xFFFF8000.
  Status S15Fixed16(float v) {
    // The negated comparison also refuses NaN. The bound keeps v * 65536 within int32_t, so the
    // conversions below cannot overflow.
    if (!(fabsf(v) <= 32767.994f)) return VOG_FAILURE("s15Fixed16 value %g out of range", v);
    U32(static_cast<uint32_t>(static_cast<int32_t>(lroundf(v * 65536.0f))));
    return STATUS_OK;
  }
  // Alignment counts from the start of the vector, so it holds for a tag only because the area
  // begins at 0 and End pads after each tag.
  void PadTo4() {
    while (bytes_->size() % 4 != 0) U8(0);
  }
  size_t size() const { return bytes_->size(); }

 private:
  std::vector<uint8_t>* bytes_;
};

struct TagEntry {
  // Exactly four characters with no terminating zero, so it must not be used as a C string.
  char signature[4];
  uint32_t offset;  // in the tag area
  uint32_t size;
};

// Tags are appended one after another, each padded to a multiple of 4.
class TagArea {
 public:
  ByteSink& sink() { return sink_; }
  // Begin and End bracket the writes of one tag. Begin must come first, or End would measure from
  // the start of the tag before.
  void Begin() { start_ = static_cast<uint32_t>(bytes_.size()); }
  // The padding is counted in the recorded size: a "cprt" text of 34 bytes is entered as 36.
  void End(const char* signature) {
    sink_.PadTo4();
    Add(signature, start_, static_cast<uint32_t>(bytes_.size()) - start_);
  }
  // A further table entry for the last tag written (shared curves).
  void Alias(const char* signature) {
    // Needs an earlier End, as back() of an empty vector is undefined. No bytes are written; the
    // new entry points at the same data.
    const TagEntry last = entries_.back();
    Add(signature, last.offset, last.size);
  }
  const std::vector<TagEntry>& entries() const { return entries_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Add(const char* signature, uint32_t offset, uint32_t size) {
    TagEntry entry;
    memcpy(entry.signature, signature, 4);
    entry.offset = offset;
    entry.size = size;
    entries_.push_back(entry);
  }

  std::vector<uint8_t> bytes_;
  // Holds the address of bytes_, so a copied TagArea would write into the vector of its source.
  // Use the area in place, as SynthesizeProfile does.
  ByteSink sink_{&bytes_};
  std::vector<TagEntry> entries_;
  uint32_t start_ = 0;
};

// Writes one "enUS" record. The 16 bytes of tag header and the 12 of the record put the text at
// offset 28, and its length is counted in bytes, two per character: "CC0" has length 6 and the tag
// 34 bytes before padding.
void WriteMlucTag(const std::string& text, ByteSink* s) {
  s->Tag("mluc");
  s->U32(0);
  s->U32(1);
  s->U32(12);
  s->Tag("enUS");
  s->U32(static_cast<uint32_t>(text.size() * 2));
  s->U32(28);
  for (char c : text) {
    // A zero high byte followed by the character is UTF-16BE for plain ASCII, so the text must not
    // hold multi-byte characters.
    s->U8(0);
    s->U8(static_cast<uint8_t>(c));
  }
}

// Takes three floats in X, Y, Z order and gives 20 bytes. On an out-of-range value the bytes so
// far stay in the sink, so the caller has to abandon the whole profile.
Status WriteXyzTag(const float* xyz, ByteSink* s) {
  s->Tag("XYZ ");
  s->U32(0);
  for (int i = 0; i < 3; ++i) VOG_RETURN_IF_ERROR(s->S15Fixed16(xyz[i]));
  return STATUS_OK;
}

// Nine values in row order after the 8-byte tag header, 44 bytes in all.
Status WriteSf32Tag(const float* matrix, ByteSink* s) {
  s->Tag("sf32");
  s->U32(0);
  for (int i = 0; i < 9; ++i) VOG_RETURN_IF_ERROR(s->S15Fixed16(matrix[i]));
  return STATUS_OK;
}

// Both codes are written unchanged, so the caller must pass cicp numbers. The transfer function
// enumerator is cast straight to its code, which is why a gamma encoding must not get here.
void WriteCicpTag(uint32_t primaries, uint32_t transfer, ByteSink* s) {
  s->Tag("cicp");
  s->U32(0);
  s->U8(primaries);
  s->U8(transfer);
  s->U8(0);  // matrix coefficients: identity
  s->U8(1);  // full range
}

// The type fixes how many parameters a reader expects: 1 for type 0 (y = x^g), 5 for type 3 (y =
// (ax + b)^g from d upwards, cx below). The count must match it. The tag takes 12 + 4 × count
// bytes, so it needs no padding within a set of curves.
Status WriteParaTag(uint32_t type, const float* params, size_t count, ByteSink* s) {
  s->Tag("para");
  s->U32(0);
  s->U16(type);
  s->U16(0);
  for (size_t i = 0; i < count; ++i) VOG_RETURN_IF_ERROR(s->S15Fixed16(params[i]));
  return STATUS_OK;
}

// Takes 12 + 2 × count bytes: 140 for the 64 entries used for PQ and HLG.
void WriteCurvTag(const uint16_t* entries, size_t count, ByteSink* s) {
  s->Tag("curv");
  s->U32(0);
  s->U32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) s->U16(entries[i]);
}

// Three curves with exponent 1, 16 bytes each. The offsets in both table writers rely on this
// total of 48.
Status WriteIdentityCurves(ByteSink* s) {
  const float one = 1.0f;
  for (int c = 0; c < 3; ++c) VOG_RETURN_IF_ERROR(WriteParaTag(0, &one, 1, s));
  return STATUS_OK;
}

bool IsRgb(const VogColorEncoding& c) { return c.color_space == VOG_COLOR_SPACE_RGB; }

// Decides between two profile forms. A true result gives a Lab connection space and lookup tables,
// a false one XYZ with plain curves, so PQ with custom primaries or the E white takes the curves.
bool IsToneMappable(const VogColorEncoding& c) {
  if (!IsRgb(c)) return false;
  if (c.transfer_function != VOG_TRANSFER_FUNCTION_PQ &&
      c.transfer_function != VOG_TRANSFER_FUNCTION_HLG) {
    return false;
  }
  if (c.white_point == VOG_WHITE_POINT_D65) {
    return c.primaries == VOG_PRIMARIES_SRGB || c.primaries == VOG_PRIMARIES_2100 ||
           c.primaries == VOG_PRIMARIES_P3;
  }
  // The DCI white counts with P3 primaries alone.
  return c.primaries == VOG_PRIMARIES_P3 && c.white_point == VOG_WHITE_POINT_DCI;
}

// The cicp colour primaries code, or 0 when the encoding has none.
uint32_t CicpPrimaries(const VogColorEncoding& c) {
  // The code names primaries and white together, so P3 gives 12 with D65, 11 with the DCI white
  // and nothing with another white.
  switch (c.primaries) {
    case VOG_PRIMARIES_P3:
      if (c.white_point == VOG_WHITE_POINT_D65) return 12;
      if (c.white_point == VOG_WHITE_POINT_DCI) return 11;
      return 0;
    case VOG_PRIMARIES_SRGB:
      return c.white_point == VOG_WHITE_POINT_D65 ? 1 : 0;
    case VOG_PRIMARIES_2100:
      return c.white_point == VOG_WHITE_POINT_D65 ? 9 : 0;
    default:
      return 0;
  }
}

// The white points the colorants and "chad" are adapted to and the Lab
// values of the HDR table are normalised by.
struct ConnectionWhites {
  float adaptation[3];
  float lab[3];
};

const ConnectionWhites& WhitesFor(ProfileAdaptation adaptation) {
  static constexpr ConnectionWhites kDeclared = {
      {kProfileConnectionWhite[0], kProfileConnectionWhite[1], kProfileConnectionWhite[2]},
      {kProfileConnectionWhite[0], kProfileConnectionWhite[1], kProfileConnectionWhite[2]}};
  // What earlier versions of this library wrote; their colorants sum to this
  // white instead of the declared one.
  static constexpr ConnectionWhites kEarlier = {{0.96422f, 1.0f, 0.82521f},
                                                {0.964212f, 1.0f, 0.825188f}};
  // Both candidates are static, so the returned reference stays valid after the call.
  return adaptation == ProfileAdaptation::kEarlierD50 ? kEarlier : kDeclared;
}

// Red, green, blue and white xy as floats. Named white points and primaries
// take their own chromaticities, whatever the record's xy fields hold: the
// enumeration describes them fully, and a caller may leave the fields empty.
void PrimariesAndWhite(const VogColorEncoding& c, float* p) {
  double primaries[6] = {c.primaries_red_xy[0],   c.primaries_red_xy[1],
                         c.primaries_green_xy[0], c.primaries_green_xy[1],
                         c.primaries_blue_xy[0],  c.primaries_blue_xy[1]};
  // The xy fields are loaded first and named values are then laid over them, which leaves custom
  // ones as the record gave them.
  NamedPrimariesXy(static_cast<uint32_t>(c.primaries), primaries);
  double white[2] = {c.white_point_xy[0], c.white_point_xy[1]};
  NamedWhitePointXy(static_cast<uint32_t>(c.white_point), white);
  for (int i = 0; i < 6; ++i) p[i] = static_cast<float>(primaries[i]);
  p[6] = static_cast<float>(white[0]);
  p[7] = static_cast<float>(white[1]);
}

// Desaturates towards the luminance until the colour fits [0, 1], keeping
// part of the saturation, then scales the brightest channel down to 1.
void GamutMap(const float* luminances, float* rgb) {
  // The luminance of the colour, the grey point that all three channels are moved towards.
  const float y = luminances[0] * rgb[0] + luminances[1] * rgb[1] + luminances[2] * rgb[2];
  float saturation = 0.0f;
  float lum = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float v = rgb[c];
    const float d = v - y;
    // A channel equal to y has no distance to divide by. Its r is a dummy, since the d <= 0 branch
    // below does not use it.
    const float r = 1.0f / (d == 0.0f ? 1.0f : d);
    const float vr = v * r;
    // v / (v - y) is the share of grey that lifts a negative channel exactly to 0. For channels
    // from 0 up to y it is not positive and changes nothing.
    if (d < 0.0f) saturation = std::max(saturation, vr);
    // For a channel above y, vr - r equals (v - 1) / (v - y), the share of grey that brings it
    // down to 1. The other branch keeps lum at least as large as saturation.
    lum = std::max(lum, d <= 0.0f ? saturation : vr - r);
  }
  // Comes to 0.7 × lum + 0.3 × saturation. With weights 0.2, 0.7, 0.1 and the colour (2, 0, 0), y
  // is 0.4, lum 0.625 and saturation 0, so mix is 0.4375 and the colour becomes (1.3, 0.175,
  // 0.175).
  const float mix = std::min(std::max(0.3f * (saturation - lum) + lum, 0.0f), 1.0f);
  float largest = 0.0f;
  for (int c = 0; c < 3; ++c) {
    rgb[c] += mix * (y - rgb[c]);
    largest = std::max(largest, rgb[c]);
  }
  // Removes the excess the partial mix left: 1.3 in the example becomes 1 and 0.175 about 0.135.
  // Colours already within range are divided by 1.
  const float divisor = std::max(1.0f, largest);
  for (int c = 0; c < 3; ++c) rgb[c] /= divisor;
}

// The cube root of CIE Lab with its straight segment near black. At t = 0 it gives 0.13793, and
// 1.16 × 0.13793 - 0.16 is 0, so black gets lightness 0.
float LabF(float t) { return t <= 0.008856452f ? t * 7.787036f + 0.13793103f : cbrtf(t); }

// The 8-bit lookup table of a tone-mappable HDR encoding: 9×9×9 grid points
// of encoded RGB to Lab.
Status WriteHdrTable(const VogColorEncoding& c, const ConnectionWhites& whites, ByteSink* s) {
  float p[8];
  PrimariesAndWhite(c, p);
  float to_xyz[9];
  VOG_RETURN_IF_ERROR(PrimariesToXyzMatrix(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], to_xyz));
  float adapt[9];
  VOG_RETURN_IF_ERROR(AdaptationToD50Matrix(p[6], p[7], adapt, whites.adaptation));
  float to_xyz_d50[9];
  MultiplyMatrix3(adapt, to_xyz, to_xyz_d50);
  // The middle row of the RGB to XYZ matrix holds the Y of each primary. It is taken before the
  // adaptation to D50.
  const float* luminances = to_xyz + 3;
  const bool pq = c.transfer_function == VOG_TRANSFER_FUNCTION_PQ;
  ToneMapper mapper;
  // The source range runs to 10000 cd/m², the meaning of a PQ signal of 1, and the target to 250.
  // The mapper stays unset for HLG, whose branch does not touch it.
  if (pq) InitToneMapper(luminances, 0.0f, 10000.0f, 0.0f, 250.0f, &mapper);

  s->Tag("mft1");
  s->U32(0);
  s->U8(3);
  s->U8(3);
  s->U8(9);
  s->U8(0);
  static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (float v : kIdentity) VOG_RETURN_IF_ERROR(s->S15Fixed16(v));
  // An identity ramp per input channel, so the grid alone carries the conversion. The same ramps
  // follow for the output.
  for (int channel = 0; channel < 3; ++channel) {
    for (uint32_t i = 0; i < 256; ++i) s->U8(i);
  }
  // The last channel changes fastest, the order a reader expects. Swapping the loops would
  // exchange red and blue.
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      for (int k = 0; k < 9; ++k) {
        float rgb[3] = {i / 8.0f, j / 8.0f, k / 8.0f};
        if (pq) {
          for (float& v : rgb) {
            const float linear = static_cast<float>(PqEotf(fabs(v)));
            v = v < 0.0f ? -linear : linear;
          }
          ApplyToneMapper(mapper, rgb);
        } else {
          for (float& v : rgb) v = HlgInverseOetf(v);
          const float y = luminances[0] * rgb[0] + luminances[1] * rgb[1] + luminances[2] * rgb[2];
          // Scaling by this power of y turns a luminance y into about y^0.818, so 0.1 gets a gain
          // of about 1.52 and 1 stays. At y = 0 the power is infinite; the cap keeps the product
          // at 0 instead of NaN.
          const float gain = std::min(powf(y, -0.18185866f), 1e9f);
          for (float& v : rgb) v *= gain;
        }
        GamutMap(luminances, rgb);
        float xyz[3];
        for (int row = 0; row < 3; ++row) {
          xyz[row] = to_xyz_d50[row * 3] * rgb[0] + to_xyz_d50[row * 3 + 1] * rgb[1] +
                     to_xyz_d50[row * 3 + 2] * rgb[2];
        }
        // Lab relative to the connection-space white, so that the white the
        // colours were adapted to is neutral.
        const float fx = LabF(xyz[0] / whites.lab[0]);
        // Y is used undivided, which relies on connection whites with Y = 1.
        const float fy = LabF(xyz[1]);
        const float fz = LabF(xyz[2] / whites.lab[2]);
        const float l = std::min(std::max(1.16f * fy - 0.16f, 0.0f), 1.0f);
        const float a = std::min(std::max(500.0f * (fx - fy), -128.0f), 127.0f);
        const float b = std::min(std::max(200.0f * (fy - fz), -128.0f), 127.0f);
        s->U8(static_cast<uint32_t>(lroundf(255.0f * l)));
        // The clamps above keep a and b within -128 to 127, so adding 128 gives a byte value;
        // neutral colours get 128.
        s->U8(static_cast<uint32_t>(lroundf(128.0f + a)));
        s->U8(static_cast<uint32_t>(lroundf(128.0f + b)));
      }
    }
  }
  for (int channel = 0; channel < 3; ++channel) {
    for (uint32_t i = 0; i < 256; ++i) s->U8(i);
  }
  return STATUS_OK;
}

// The XYB decoding table: identity curves, a 2×2×2 grid, the cube curves and
// the inverse opsin matrix with its bias.
Status WriteXybTable(ByteSink* s) {
  s->Tag("mAB ");
  s->U32(0);
  s->U8(3);
  s->U8(3);
  s->U16(0);
  // Offsets count from the start of the tag and must agree with the order of the writes below: 32
  // + 48 bytes of curves = 80, + 20 + 48 of grid = 148, + 3 × 32 of curves = 244, + 48 of matrix =
  // 292.
  s->U32(32);   // B curves
  s->U32(244);  // matrix
  s->U32(148);  // M curves
  s->U32(80);   // grid
  s->U32(32);   // A curves, the same as the B curves
  VOG_RETURN_IF_ERROR(WriteIdentityCurves(s));
  // The grid header has 16 bytes for points per dimension, with the unused ones zero, then the
  // sample width and three bytes of padding.
  for (int i = 0; i < 3; ++i) s->U8(2);
  for (int i = 3; i < 16; ++i) s->U8(0);
  s->U8(2);  // 16-bit grid values
  for (int i = 0; i < 3; ++i) s->U8(0);
  static constexpr float kGrid[8][3] = {
      {0.0f, 0.0489271841943264f, 0.0f},
      {0.0f, 0.0489271841943264f, 0.44057267904281616f},
      {0.9510727524757385f, 1.0f, 0.5594272613525391f},
      {0.9510727524757385f, 1.0f, 0.9999999403953552f},
      {0.0489271841943264f, 0.0f, 0.0f},
      {0.0489271841943264f, 0.0f, 0.44057267904281616f},
      {0.9999999403953552f, 0.9510728120803833f, 0.5594272613525391f},
      {0.9999999403953552f, 0.9510728120803833f, 0.9999999403953552f},
  };
  for (const auto& point : kGrid) {
    for (float v : point) s->U16(static_cast<uint32_t>(lroundf(65535.0f * v)));
  }
  static constexpr float kOffsetScale[3][2] = {{0.015386134386062622f, 1.1251192092895508f},
                                               {0.028100088238716125f, 1.1251192092895508f},
                                               {0.2777045965194702f, 0.6618024706840515f}};
  for (const auto& os : kOffsetScale) {
    const float b = -os[0] - cbrtf(kXybBias);
    // A type 3 curve (x / scale + b)³ that is 0 below the point where the sum turns negative. For
    // the third channel b is about -0.122, so the cut lies near 0.081; the first two have a
    // positive b and a cut of 0.
    const float params[5] = {3.0f, 1.0f / os[1], b, 0.0f, std::max(-b * os[1], 0.0f)};
    VOG_RETURN_IF_ERROR(WriteParaTag(3, params, 5, s));
  }
  static constexpr float kMatrix[9] = {1.5170095f, -1.1065225f, 0.071623f,
                                       -0.050022f, 0.5683655f,  -0.018344f,
                                       -1.387676f, 1.1145555f,  0.6857255f};
  for (float v : kMatrix) VOG_RETURN_IF_ERROR(s->S15Fixed16(v));
  for (int row = 0; row < 3; ++row) {
    float offset = 0.0f;
    // The bias belongs to each cubed value before the matrix. A reader adds its offset after the
    // matrix, so the offset is the row sum times the bias: 0.48211 × -0.003793 for the first row.
    for (int k = 0; k < 3; ++k) offset += kMatrix[row * 3 + k] * kXybBias;
    VOG_RETURN_IF_ERROR(s->S15Fixed16(offset));
  }
  return STATUS_OK;
}

Status WritePassThroughTable(ByteSink* s) {
  s->Tag("mBA ");
  s->U32(0);
  s->U8(3);
  s->U8(3);
  s->U16(0);
  s->U32(32);  // B curves
  // Zero offsets mark the matrix, M curves, grid and A curves as absent. The identity curves then
  // start at 32 and the tag takes 80 bytes.
  for (int i = 0; i < 4; ++i) s->U32(0);
  return WriteIdentityCurves(s);
}

// Writes the curve from encoded to linear values. Named functions and gamma become formulas, PQ
// and HLG samples. It serves grey profiles and RGB ones without tables.
Status WriteTransferCurve(const VogColorEncoding& c, ByteSink* s) {
  switch (c.transfer_function) {
    case VOG_TRANSFER_FUNCTION_709: {
      const float p[5] = {2.222222328186035f, 0.9099181294441223f, 0.09008189290761948f,
                          0.2222222238779068f, 0.08100000023841858f};
      return WriteParaTag(3, p, 5, s);
    }
    case VOG_TRANSFER_FUNCTION_LINEAR: {
      const float p[5] = {1, 1, 0, 1, 0};
      return WriteParaTag(3, p, 5, s);
    }
    case VOG_TRANSFER_FUNCTION_SRGB: {
      const float p[5] = {2.4000000953674316f, 0.9478672742843628f, 0.05213269963860512f,
                          0.07739938050508499f, 0.040449999272823334f};
      return WriteParaTag(3, p, 5, s);
    }
    case VOG_TRANSFER_FUNCTION_DCI: {
      const float p[5] = {2.5999999046325684f, 1, 0, 1, 0};
      return WriteParaTag(3, p, 5, s);
    }
    case VOG_TRANSFER_FUNCTION_GAMMA: {
      // The record holds the encoding exponent and the tag the decoding one, so 0.5 is written as
      // 2. A gamma of 0 gives infinity, which S15Fixed16 refuses.
      const float p = static_cast<float>(1.0 / c.gamma);
      return WriteParaTag(0, &p, 1, s);
    }
    case VOG_TRANSFER_FUNCTION_PQ:
    case VOG_TRANSFER_FUNCTION_HLG: {
      uint16_t table[64];
      for (int i = 0; i < 64; ++i) {
        // Dividing by 63 puts the last of the 64 samples exactly at 1.
        const float x = i / 63.0f;
        const float v = c.transfer_function == VOG_TRANSFER_FUNCTION_PQ
                            ? static_cast<float>(PqEotf(x))
                            : HlgInverseOetf(x);
        table[i] = static_cast<uint16_t>(roundf(std::min(std::max(v, 0.0f), 1.0f) * 65535.0f));
      }
      WriteCurvTag(table, 64, s);
      return STATUS_OK;
    }
    default:
      return VOG_FAILURE("transfer function %u has no curve",
                         static_cast<uint32_t>(c.transfer_function));
  }
}

Status SynthesizeProfile(const VogColorEncoding& c, ProfileAdaptation adaptation,
                         std::vector<uint8_t>* icc) {
  const ConnectionWhites& whites = WhitesFor(adaptation);
  // The cast to unsigned makes a negative value large, so it is refused too.
  if (static_cast<uint32_t>(c.color_space) > 2) return VOG_FAILURE("colour space unknown");
  // Applies to XYB as well, although no transfer curve is written for it.
  if (c.transfer_function == VOG_TRANSFER_FUNCTION_UNKNOWN) {
    return VOG_FAILURE("transfer function unknown");
  }
  const bool grey = c.color_space == VOG_COLOR_SPACE_GRAY;
  const bool xyb = c.color_space == VOG_COLOR_SPACE_XYB;
  if (xyb && c.rendering_intent != VOG_RENDERING_INTENT_PERCEPTUAL) {
    return VOG_FAILURE("XYB needs the perceptual intent");
  }
  const bool tone_mappable = IsToneMappable(c);

  std::vector<uint8_t> header;
  ByteSink h(&header);
  h.U32(0);  // size, set at the end
  h.Tag("vog ");
  h.U32(0x04400000);
  h.Tag(xyb ? "scnr" : "mntr");
  h.Tag(grey ? "GRAY" : "RGB ");
  h.Tag(tone_mappable ? "Lab " : "XYZ ");
  // The time is constant, so equal encodings give identical bytes and an identical ID.
  for (uint32_t v : {2019u, 12u, 1u, 0u, 0u, 0u}) h.U16(v);
  h.Tag("acsp");
  h.Tag("APPL");
  for (int i = 44; i < 64; ++i) h.U8(0);
  h.U32(static_cast<uint32_t>(c.rendering_intent));
  // The D50 illuminant of the header as s15Fixed16: about 0.9642, 1 and 0.8249.
  for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) h.U32(v);
  h.Tag("vog ");
  for (int i = 84; i < 128; ++i) h.U8(0);

  TagArea area;
  ByteSink& s = area.sink();
  area.Begin();
  WriteMlucTag(ColourEncodingDescription(c), &s);
  area.End("desc");
  area.Begin();
  WriteMlucTag("CC0", &s);
  area.End("cprt");

  float p[8];
  PrimariesAndWhite(c, p);
  const float wx = p[6];
  const float wy = p[7];
  area.Begin();
  if (grey) {
    if (fabsf(wy) < 1e-12f) return VOG_FAILURE("white point with y = 0");
    const float scale = 1.0f / wy;
    // A grey profile states the encoding's own white, scaled to Y = 1, and has no "chad". D65
    // gives X = 0.3127 / 0.329 = 0.9505.
    const float xyz[3] = {wx * scale, 1.0f, (1.0f - wx - wy) * scale};
    VOG_RETURN_IF_ERROR(WriteXyzTag(xyz, &s));
  } else {
    // Declared even with kEarlierD50, where the colorants are adapted to a slightly different
    // white.
    VOG_RETURN_IF_ERROR(WriteXyzTag(kProfileConnectionWhite, &s));
  }
  area.End("wtpt");

  // Ends up true for grey and for RGB without tables. XYB has its curves inside "A2B0".
  bool curve = grey;
  if (!grey) {
    if (wy == 0.0f) return VOG_FAILURE("white point with y = 0");
    float adapt[9];
    VOG_RETURN_IF_ERROR(AdaptationToD50Matrix(wx, wy, adapt, whites.adaptation));
    area.Begin();
    VOG_RETURN_IF_ERROR(WriteSf32Tag(adapt, &s));
    area.End("chad");
  }
  if (xyb) {
    area.Begin();
    VOG_RETURN_IF_ERROR(WriteXybTable(&s));
    area.End("A2B0");
    area.Begin();
    VOG_RETURN_IF_ERROR(WritePassThroughTable(&s));
    area.End("B2A0");
  } else if (!grey) {
    const uint32_t cicp_primaries = CicpPrimaries(c);
    const bool named_curve = c.transfer_function != VOG_TRANSFER_FUNCTION_GAMMA &&
                             c.transfer_function != VOG_TRANSFER_FUNCTION_UNKNOWN;
    if (c.primaries != VOG_PRIMARIES_CUSTOM && named_curve && cicp_primaries != 0) {
      area.Begin();
      WriteCicpTag(cicp_primaries, static_cast<uint32_t>(c.transfer_function), &s);
      area.End("cicp");
    }
    float m[9];
    VOG_RETURN_IF_ERROR(RgbToXyzD50Matrix(p[0], p[1], p[2], p[3], p[4], p[5], wx, wy, m,
                                          whites.adaptation));
    static const char* const kColumnTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int col = 0; col < 3; ++col) {
      // The matrix is stored by rows and a colorant is one of its columns.
      const float xyz[3] = {m[col], m[3 + col], m[6 + col]};
      area.Begin();
      VOG_RETURN_IF_ERROR(WriteXyzTag(xyz, &s));
      area.End(kColumnTags[col]);
    }
    if (tone_mappable) {
      area.Begin();
      VOG_RETURN_IF_ERROR(WriteHdrTable(c, whites, &s));
      area.End("A2B0");
      area.Begin();
      VOG_RETURN_IF_ERROR(WritePassThroughTable(&s));
      area.End("B2A0");
    } else {
      curve = true;
    }
  }
  if (curve) {
    area.Begin();
    VOG_RETURN_IF_ERROR(WriteTransferCurve(c, &s));
    if (grey) {
      area.End("kTRC");
    } else {
      area.End("rTRC");
      // Must directly follow the End of "rTRC", since Alias repeats the latest entry.
      area.Alias("gTRC");
      area.Alias("bTRC");
    }
  }

  const std::vector<TagEntry>& entries = area.entries();
  // A 4-byte count and 12 bytes per entry: 11 entries take 136 bytes, so the first tag lies at 128
  // + 136 = 264.
  const uint32_t table_size = static_cast<uint32_t>(4 + 12 * entries.size());
  const uint32_t total =
      static_cast<uint32_t>(header.size()) + table_size + static_cast<uint32_t>(area.bytes().size());
  std::vector<uint8_t> profile;
  profile.reserve(total);
  profile = header;
  ByteSink out(&profile);
  out.U32(static_cast<uint32_t>(entries.size()));
  for (const TagEntry& entry : entries) {
    for (char ch : entry.signature) out.U8(static_cast<uint8_t>(ch));
    out.U32(static_cast<uint32_t>(header.size()) + table_size + entry.offset);
    out.U32(entry.size);
  }
  profile.insert(profile.end(), area.bytes().begin(), area.bytes().end());
  // Has to precede the digest, which includes these four size bytes.
  for (int i = 0; i < 4; ++i) profile[i] = static_cast<uint8_t>(total >> (24 - 8 * i));

  // The ID is the digest of the profile with the flags, the rendering intent
  // and the ID itself zeroed.
  std::vector<uint8_t> copy = profile;
  // Bytes 84 to 99, the place of the ID, are still zero from the header, so they need no clearing
  // here.
  for (int i = 44; i < 48; ++i) copy[i] = 0;
  for (int i = 64; i < 68; ++i) copy[i] = 0;
  uint8_t digest[16];
  Md5(copy.data(), copy.size(), digest);
  memcpy(profile.data() + 84, digest, 16);
  *icc = std::move(profile);
  return STATUS_OK;
}

// Gives six significant digits, so 1 / 2.2 reads 0.454545.
std::string FormatNumber(double v) {
  char text[32];
  snprintf(text, sizeof(text), "%g", v);
  return text;
}

}  // namespace

// Four common combinations get short names, each tied to one rendering intent. The rest are joined
// by underscores as space, white, primaries, intent and transfer, as in "RGB_D65_SRG_Rel_SRG". XYB
// leaves out white, primaries and transfer, grey just the primaries.
std::string ColourEncodingDescription(const VogColorEncoding& c) {
  if (c.color_space == VOG_COLOR_SPACE_RGB && c.white_point == VOG_WHITE_POINT_D65) {
    if (c.rendering_intent == VOG_RENDERING_INTENT_PERCEPTUAL &&
        c.transfer_function == VOG_TRANSFER_FUNCTION_SRGB) {
      if (c.primaries == VOG_PRIMARIES_SRGB) return "sRGB";
      if (c.primaries == VOG_PRIMARIES_P3) return "DisplayP3";
    }
    if (c.rendering_intent == VOG_RENDERING_INTENT_RELATIVE &&
        c.primaries == VOG_PRIMARIES_2100) {
      if (c.transfer_function == VOG_TRANSFER_FUNCTION_PQ) return "Rec2100PQ";
      if (c.transfer_function == VOG_TRANSFER_FUNCTION_HLG) return "Rec2100HLG";
    }
  }
  std::string d;
  switch (c.color_space) {
    case VOG_COLOR_SPACE_RGB:
      d = "RGB";
      break;
    case VOG_COLOR_SPACE_GRAY:
      d = "Gra";
      break;
    case VOG_COLOR_SPACE_XYB:
      d = "XYB";
      break;
    case VOG_COLOR_SPACE_UNKNOWN:
      d = "CS?";
      break;
    default:
      d = "Invalid";
      break;
  }
  const bool xyb = c.color_space == VOG_COLOR_SPACE_XYB;
  const bool grey = c.color_space == VOG_COLOR_SPACE_GRAY;
  if (!xyb) {
    d += "_";
    switch (c.white_point) {
      case VOG_WHITE_POINT_D65:
        d += "D65";
        break;
      case VOG_WHITE_POINT_DCI:
        d += "DCI";
        break;
      case VOG_WHITE_POINT_E:
        d += "EER";
        break;
      case VOG_WHITE_POINT_CUSTOM:
        d += FormatNumber(c.white_point_xy[0]) + ";" + FormatNumber(c.white_point_xy[1]);
        break;
      default:
        d += "Invalid";
        break;
    }
  }
  if (!xyb && !grey) {
    d += "_";
    switch (c.primaries) {
      case VOG_PRIMARIES_SRGB:
        d += "SRG";
        break;
      case VOG_PRIMARIES_P3:
        // "DCI" can stand for the white, the primaries or the transfer function; the position
        // tells which.
        d += "DCI";
        break;
      case VOG_PRIMARIES_2100:
        d += "202";
        break;
      case VOG_PRIMARIES_CUSTOM:
        d += FormatNumber(c.primaries_red_xy[0]) + ";" + FormatNumber(c.primaries_red_xy[1]) +
             ";" + FormatNumber(c.primaries_green_xy[0]) + ";" +
             FormatNumber(c.primaries_green_xy[1]) + ";" + FormatNumber(c.primaries_blue_xy[0]) +
             ";" + FormatNumber(c.primaries_blue_xy[1]);
        break;
      default:
        d += "Invalid";
        break;
    }
  }
  d += "_";
  switch (c.rendering_intent) {
    case VOG_RENDERING_INTENT_PERCEPTUAL:
      d += "Per";
      break;
    case VOG_RENDERING_INTENT_RELATIVE:
      d += "Rel";
      break;
    case VOG_RENDERING_INTENT_SATURATION:
      d += "Sat";
      break;
    case VOG_RENDERING_INTENT_ABSOLUTE:
      d += "Abs";
      break;
    default:
      d += "Invalid";
      break;
  }
  if (!xyb) {
    d += "_";
    switch (c.transfer_function) {
      case VOG_TRANSFER_FUNCTION_709:
        d += "709";
        break;
      case VOG_TRANSFER_FUNCTION_UNKNOWN:
        d += "TF?";
        break;
      case VOG_TRANSFER_FUNCTION_LINEAR:
        d += "Lin";
        break;
      case VOG_TRANSFER_FUNCTION_SRGB:
        d += "SRG";
        break;
      case VOG_TRANSFER_FUNCTION_PQ:
        d += "PeQ";
        break;
      case VOG_TRANSFER_FUNCTION_DCI:
        d += "DCI";
        break;
      case VOG_TRANSFER_FUNCTION_HLG:
        d += "HLG";
        break;
      case VOG_TRANSFER_FUNCTION_GAMMA:
        d += "g" + FormatNumber(c.gamma);
        break;
      default:
        d += "Invalid";
        break;
    }
  }
  return d;
}

Status CreateIccProfileFromPublic(const VogColorEncoding& c, std::vector<uint8_t>* icc,
                                  ProfileAdaptation adaptation) {
  // Cleared before and after, so a refused encoding leaves neither old nor partial bytes in the
  // caller's vector.
  icc->clear();
  const Status status = SynthesizeProfile(c, adaptation, icc);
  if (!status.ok()) icc->clear();
  return status;
}

}  // namespace vog
