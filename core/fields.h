// SPDX-License-Identifier: BSD-3-Clause
// Header field coding: one field description per header bundle, read, written,
// counted, defaulted and compared through six field visitors.
#ifndef CORE_FIELDS_H_
#define CORE_FIELDS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"
#include "core/zigzag.h"

namespace vog {

// One of the four choices of a U32 field, packed in 32 bits. Bit 31 set: a
// constant held in the low 31 bits, no extra bits. Bit 31 clear: bits 0..4
// hold n - 1 (n = 1..32 extra bits) and bits 5..30 an offset; the value is the
// offset plus the next n bits.
class U32Distribution {
 public:
  constexpr explicit U32Distribution(uint32_t packed) : packed_(packed) {}

  constexpr bool IsConstant() const { return (packed_ & 0x80000000u) != 0; }
  constexpr uint32_t Constant() const { return packed_ & 0x7FFFFFFFu; }
  constexpr uint32_t ExtraBits() const { return (packed_ & 0x1Fu) + 1; }
  constexpr uint32_t Offset() const { return (packed_ & 0x7FFFFFFFu) >> 5; }
  constexpr uint32_t packed() const { return packed_; }

 private:
  uint32_t packed_;
};

// A constant value (below 2^31).
constexpr U32Distribution Val(uint32_t value) {
  return U32Distribution(0x80000000u | (value & 0x7FFFFFFFu));
}
// offset + n extra bits, n = 1..32, offset below 2^26.
constexpr U32Distribution BitsOffset(uint32_t n, uint32_t offset) {
  return U32Distribution(((offset & 0x3FFFFFFu) << 5) | ((n - 1) & 0x1Fu));
}
constexpr U32Distribution Bits(uint32_t n) { return BitsOffset(n, 0); }

// The four distributions of a U32 field, selected by values 0 to 3.
struct U32Distributions {
  constexpr U32Distributions(U32Distribution d0, U32Distribution d1, U32Distribution d2,
                             U32Distribution d3)
      : d{d0, d1, d2, d3} {}
  U32Distribution d[4];
};

// U32 coding of every enumeration: values 0 to 81.
inline constexpr U32Distributions kEnumDistributions(Val(0), Val(1), BitsOffset(4, 2),
                                                      BitsOffset(6, 18));

// Coding of a single U32 outside bundles.
uint32_t ReadU32(const U32Distributions& dists, BitReader* reader);
// Picks the cheapest distribution that holds `value` (a matching constant is
// taken at once; the earlier one on equal cost). STATUS_ERROR when none fits.
Status ChooseU32Selector(const U32Distributions& dists, uint32_t value, uint32_t* selector,
                         uint64_t* bits);
// Bits taken by `value` (0 and STATUS_ERROR when it cannot be coded).
Status U32BitCost(const U32Distributions& dists, uint32_t value, uint64_t* bits);
uint64_t MaxU32Bits(const U32Distributions& dists);
Status WriteU32(const U32Distributions& dists, uint32_t value, BitWriter* writer);

// U64: 2 to 73 bits.
uint64_t ReadU64(BitReader* reader);
uint64_t U64BitCost(uint64_t value);
Status WriteU64(uint64_t value, BitWriter* writer);

// Half floats. Reading refuses infinities and NaN (the output is then left
// alone); writing truncates the mantissa and refuses magnitudes of 65536 and
// more (65504 < |value| < 65536 is written as 65504; the bit count refuses it).
Status ReadF16(BitReader* reader, float* value);
Status WriteF16(float value, BitWriter* writer);
// True when `value` is finite and |value| <= 65504.
bool IsF16Codable(float value);

class FieldVisitor;

// Base of every header structure. VisitFields describes the bitstream layout
// once, as calls on a FieldVisitor in stream order.
//
// The pattern of a bundle with an all_default flag:
//   bool skip = false;
//   VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
//   if (skip) {
//     visitor->ApplyDefaults(this);
//     return STATUS_OK;
//   }
//   ... one visitor call per field, conditional groups behind ShouldSkip,
//   nested bundles through VisitChild ...
// Constructors end with InitBundleDefaults(this).
class HeaderBundle {
 public:
  virtual ~HeaderBundle() = default;
  virtual Status VisitFields(FieldVisitor* visitor) = 0;

  Status Write(BitWriter* writer, size_t layer, EncoderStats* stats);
};

class FieldVisitor {
 public:
  // Deepest nesting of bundles inside one visit.
  static constexpr size_t kMaxDepth = 64;

  virtual ~FieldVisitor() = default;

  // Visits `bundle` one level deeper; STATUS_ERROR past kMaxDepth.
  Status VisitBundle(HeaderBundle* bundle);

  // A bool coded as one bit; left unchanged on failure.
  Status Bool(bool default_value, bool* value);
  virtual Status U32(const U32Distributions& dists, uint32_t default_value, uint32_t* value) = 0;
  // n = 1..32 bits.
  virtual Status Bits(size_t n, uint32_t default_value, uint32_t* value) = 0;
  virtual Status U64(uint64_t default_value, uint64_t* value) = 0;
  virtual Status F16(float default_value, float* value) = 0;

  // True when the group guarded by `condition` is not visited: normally when
  // the condition is false; the default-setting visitors visit every group.
  virtual bool ShouldSkip(bool condition) { return !condition; }

  // Codes the bundle's all_default flag. On success `*skip_fields` tells the
  // bundle to apply its defaults (ApplyDefaults) and visit nothing else. The
  // flag's value and the status are kept apart: a failure is always returned
  // as a status, never as "flag false".
  virtual Status VisitAllDefaultFlag(HeaderBundle* bundle, bool* all_default, bool* skip_fields);
  virtual void ApplyDefaults(HeaderBundle* /*bundle*/) {}

  // A nested bundle.
  virtual Status VisitChild(HeaderBundle* bundle) { return VisitBundle(bundle); }

  // A list of `count` nested bundles in stream order, `entry(list, i)` the
  // i-th (see VisitBundleList). Unless a visitor says otherwise: VisitChild
  // on each in turn. A reader that resumes an interrupted read of the same
  // bits starts at the first entry it has not read yet.
  virtual Status VisitChildList(size_t count, HeaderBundle* (*entry)(void* list, size_t i),
                                void* list) {
    for (size_t i = 0; i < count; ++i) VOG_RETURN_IF_ERROR(VisitChild(entry(list, i)));
    return STATUS_OK;
  }

  virtual bool IsDecoding() const { return false; }

  // The extension block at the end of a bundle: a 64-bit mask, then (when
  // non-zero) one length per set bit, then extension fields (none defined).
  virtual Status OpenExtensions(uint64_t* extensions) { return U64(0, extensions); }
  virtual Status CloseExtensions() { return STATUS_OK; }

  // For fields of run-time length: STATUS_INPUT_EXHAUSTED when fewer than
  // `n` bits remain; STATUS_ERROR when not decoding.
  virtual Status CheckBitsAvailable(uint64_t /*n*/) {
    return VOG_FAILURE("bits available asked outside decoding");
  }

 protected:
  size_t depth_ = 0;
};

// An enumeration field: a U32 of kEnumDistributions, then a check that the
// value is a member. `members` has bit v set for every member v (all members
// of the codestream's enumerations are below 64).
template <typename Enum>
Status VisitEnum(FieldVisitor* visitor, Enum default_value, Enum* value, uint64_t members) {
  uint32_t raw = static_cast<uint32_t>(*value);
  VOG_RETURN_IF_ERROR(
      visitor->U32(kEnumDistributions, static_cast<uint32_t>(default_value), &raw));
  if (raw >= 64 || ((members >> raw) & 1) == 0) return VOG_FAILURE("enumeration value %u", raw);
  *value = static_cast<Enum>(raw);
  return STATUS_OK;
}

// Every entry of `list` as a nested bundle, through VisitChildList.
template <typename Bundle>
Status VisitBundleList(FieldVisitor* visitor, std::vector<Bundle>* list) {
  return visitor->VisitChildList(
      list->size(),
      [](void* entries, size_t i) -> HeaderBundle* {
        return &(*static_cast<std::vector<Bundle>*>(entries))[i];
      },
      list);
}

// A name: byte length (0 to 1071) as a U32, then the bytes, unvalidated.
Status VisitNameField(FieldVisitor* visitor, std::string* name);

// STATUS_INPUT_EXHAUSTED when the reading visitor's input lacks `n` more
// bits; STATUS_ERROR for any other visitor.
Status CheckBitsAvailable(FieldVisitor* visitor, uint64_t n);

// Entry points.
Status InitBundleDefaults(HeaderBundle* bundle);
bool IsBundleAllDefault(HeaderBundle* bundle);
// The bits WriteBundle will write, and how many of them are extension bits.
// Counting also decides every all_default flag of the bundle tree.
Status CountBundleBits(HeaderBundle* bundle, uint64_t* extension_bits, uint64_t* total_bits);
// Reads the bundle and leaves the reader after its last bit.
// STATUS_INPUT_EXHAUSTED when the input ends inside it (retry the whole
// bundle from a saved position once more input has come).
Status ReadBundle(BitReader* reader, HeaderBundle* bundle);
// False only when the input ends inside the bundle. Consumes bits of
// `reader`: run it on a second reader over the same bytes.
bool CanReadBundle(BitReader* reader, HeaderBundle* bundle);
Status WriteBundle(HeaderBundle* bundle, BitWriter* writer, size_t layer, EncoderStats* stats);
Status WriteBundleNoLayer(HeaderBundle* bundle, BitWriter* writer, EncoderStats* stats);

}  // namespace vog

#endif  // CORE_FIELDS_H_
