// SPDX-License-Identifier: BSD-3-Clause
// The field codings and the six field visitors behind the bundle entry points.
#include "core/fields.h"

#include <math.h>
#include <string.h>

namespace vog {

// ---------------------------------------------------------------------------
// Field codings.

uint32_t ReadU32(const U32Distributions& dists, BitReader* reader) {
  // Two bits select the distribution. With kEnumDistributions, selector 2 followed by four bits
  // holding 5 gives 2 + 5 = 7. Running past the input is not reported here; the reading visitor
  // checks for it after the call.
  const U32Distribution d = dists.d[reader->ReadBits(2)];
  if (d.IsConstant()) return d.Constant();
  return d.Offset() + static_cast<uint32_t>(reader->ReadBits(d.ExtraBits()));
}

Status ChooseU32Selector(const U32Distributions& dists, uint32_t value, uint32_t* selector,
                         uint64_t* bits) {
  uint64_t best_bits = 0;
  bool found = false;
  for (uint32_t s = 0; s < 4; ++s) {
    const U32Distribution d = dists.d[s];
    if (d.IsConstant()) {
      // A matching constant ends the search because nothing can be cheaper: it costs the two
      // selector bits, while a range adds at least one extra bit.
      if (d.Constant() == value) {
        *selector = s;
        *bits = 2;
        return STATUS_OK;
      }
      continue;
    }
    const uint64_t n = d.ExtraBits();
    const uint64_t offset = d.Offset();
    // The upper bound is computed in 64 bits, since with n = 32 the sum would wrap in 32 bits and
    // the range would look empty.
    if (value < offset || value >= offset + (uint64_t{1} << n)) continue;
    // The strict comparison keeps the lower selector when two ranges cost the same.
    if (!found || n + 2 < best_bits) {
      found = true;
      best_bits = n + 2;
      *selector = s;
    }
  }
  // The outputs have not been touched when this failure is returned.
  if (!found) return VOG_FAILURE("no U32 distribution holds %u", value);
  *bits = best_bits;
  return STATUS_OK;
}

Status U32BitCost(const U32Distributions& dists, uint32_t value, uint64_t* bits) {
  uint32_t selector = 0;
  *bits = 0;
  const Status status = ChooseU32Selector(dists, value, &selector, bits);
  if (!status.ok()) *bits = 0;
  return status;
}

// Upper bound for one field, whatever its value: the selector plus the widest extra bits. For
// kEnumDistributions that is 2 + 6 = 8.
uint64_t MaxU32Bits(const U32Distributions& dists) {
  uint64_t extra = 0;
  for (const U32Distribution& d : dists.d) {
    if (!d.IsConstant() && d.ExtraBits() > extra) extra = d.ExtraBits();
  }
  return 2 + extra;
}

Status WriteU32(const U32Distributions& dists, uint32_t value, BitWriter* writer) {
  uint32_t selector = 0;
  uint64_t bits = 0;
  // The selector is chosen before anything is written, so a value that no distribution holds
  // leaves the writer as it was.
  VOG_RETURN_IF_ERROR(ChooseU32Selector(dists, value, &selector, &bits));
  writer->Write(2, selector);
  const U32Distribution d = dists.d[selector];
  // The subtraction cannot wrap, because the chosen range starts at or below the value.
  if (!d.IsConstant()) writer->Write(d.ExtraBits(), value - d.Offset());
  return STATUS_OK;
}

uint64_t ReadU64(BitReader* reader) {
  // Selectors 0 to 2 cover 0, 1 to 16 and 17 to 272. The offsets keep these ranges from
  // overlapping, so small values have one short form each.
  switch (reader->ReadBits(2)) {
    case 0:
      return 0;
    case 1:
      return 1 + reader->ReadBits(4);
    case 2:
      return 17 + reader->ReadBits(8);
    default:
      break;
  }
  uint64_t value = reader->ReadBits(12);
  // Each further group of eight bits is announced by a 1 bit, and a 0 bit stops. The shift runs
  // through 12, 20 and so on up to 52, and six such groups fill bits 12 to 59.
  for (size_t shift = 12; reader->ReadBits(1) == 1; shift += 8) {
    if (shift == 60) {
      // Bits 60 to 63 close the value without a stop bit.
      value |= reader->ReadBits(4) << 60;
      break;
    }
    value |= reader->ReadBits(8) << shift;
  }
  return value;
}

// Must follow the same branches as WriteU64, since the bit total announced before a bundle is
// written rests on it. For 5000 the rest after twelve bits is 1, so the cost is 14 + 9 + 1 = 24.
uint64_t U64BitCost(uint64_t value) {
  if (value == 0) return 2;
  if (value <= 16) return 6;
  if (value <= 272) return 10;
  uint64_t bits = 2 + 12;
  uint64_t rest = value >> 12;
  size_t groups = 0;
  while (rest != 0 && groups < 6) {
    bits += 9;
    rest >>= 8;
    ++groups;
  }
  // Either the last four bits (value >= 2^60) or the stop bit.
  bits += rest != 0 ? 5 : 1;
  return bits;
}

Status WriteU64(uint64_t value, BitWriter* writer) {
  if (value == 0) {
    writer->Write(2, 0);
  } else if (value <= 16) {
    writer->Write(2, 1);
    writer->Write(4, value - 1);
  } else if (value <= 272) {
    writer->Write(2, 2);
    writer->Write(8, value - 17);
  } else {
    writer->Write(2, 3);
    // Low bits go first. 5000 is written as 904 in twelve bits, then a 1 bit, the group 1 in eight
    // bits, and a 0 stop bit.
    writer->Write(12, value & 0xFFF);
    uint64_t rest = value >> 12;
    size_t groups = 0;
    while (rest != 0 && groups < 6) {
      writer->Write(1, 1);
      writer->Write(8, rest & 0xFF);
      rest >>= 8;
      ++groups;
    }
    // After six groups at most four bits remain, and they are written without a stop bit, which is
    // where ReadU64 leaves its loop.
    if (rest != 0) {
      writer->Write(1, 1);
      writer->Write(4, rest);
    } else {
      writer->Write(1, 0);
    }
  }
  return STATUS_OK;
}

Status ReadF16(BitReader* reader, float* value) {
  const uint32_t bits = static_cast<uint32_t>(reader->ReadBits(16));
  const uint32_t sign = bits >> 15;
  const uint32_t exponent = (bits >> 10) & 0x1F;
  const uint32_t mantissa = bits & 0x3FF;
  if (exponent == 31) return VOG_FAILURE("half float is infinite or NaN");
  // Exponent 0 marks zero and the subnormal halves, whose value is the mantissa times 2^-24.
  // Negating the magnitude keeps the sign of a negative zero.
  if (exponent == 0) {
    const float magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
    *value = sign ? -magnitude : magnitude;
    return STATUS_OK;
  }
  // The exponent bias changes from 15 to 127, hence 112, and the mantissa grows from 10 to 23
  // bits. Half 0x3C00 has exponent 15, which becomes 127 and gives 1.0.
  const uint32_t f32 = (sign << 31) | ((exponent + 112) << 23) | (mantissa << 13);
  memcpy(value, &f32, 4);
  return STATUS_OK;
}

bool IsF16Codable(float value) { return isfinite(value) && fabsf(value) <= 65504.0f; }

Status WriteF16(float value, BitWriter* writer) {
  uint32_t f32;
  memcpy(&f32, &value, 4);
  const uint32_t sign = f32 >> 31;
  const uint32_t exponent = (f32 >> 23) & 0xFF;
  const uint32_t mantissa = f32 & 0x7FFFFF;
  // Exponent 142 stands for 2^15, so this refuses magnitudes from 2^16 upwards, and also
  // infinities and NaN, whose exponent field is 255.
  if (exponent > 142) return VOG_FAILURE("%g does not fit a half float", value);
  uint32_t half;
  // Magnitudes below 2^-24, the smallest subnormal half, become zero and lose their sign.
  if (exponent < 103) {
    half = 0;
  } else if (exponent <= 112) {
    // Subnormal half: the implicit leading one becomes an explicit mantissa bit. For 2^-15 the
    // exponent is 112, giving 1 << 9 = 512, and 512 times 2^-24 is 2^-15 again.
    half = (sign << 15) | ((1u << (exponent - 103)) + (mantissa >> (126 - exponent)));
  } else {
    // Dropping the low 13 mantissa bits rounds towards zero. 1.5 has exponent 127 and becomes
    // 0x3E00.
    half = (sign << 15) | ((exponent - 112) << 10) | (mantissa >> 13);
  }
  writer->Write(16, half);
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// Visitor defaults shared by all visitors.

Status FieldVisitor::VisitBundle(HeaderBundle* bundle) {
  // depth_ is the number of bundles currently open, so the 65th level is refused. This bounds the
  // recursion through VisitFields and VisitChild.
  if (depth_ >= kMaxDepth) return VOG_FAILURE("bundles nested deeper than %zu", kMaxDepth);
  ++depth_;
  const Status status = bundle->VisitFields(this);
  // The status is held back until here so that the depth is restored after a failed visit too.
  --depth_;
  return status;
}

Status FieldVisitor::Bool(bool default_value, bool* value) {
  // Read as a byte: the default-setting visitors meet bools that were never
  // set, whose storage need not hold 0 or 1.
  uint8_t stored;
  memcpy(&stored, value, 1);
  uint32_t bits = stored != 0 ? 1 : 0;
  // Going through the virtual Bits gives bools the behaviour of the concrete visitor without an
  // override of their own.
  VOG_RETURN_IF_ERROR(Bits(1, default_value ? 1 : 0, &bits));
  *value = bits == 1;
  return STATUS_OK;
}

Status FieldVisitor::VisitAllDefaultFlag(HeaderBundle* /*bundle*/, bool* all_default,
                                         bool* skip_fields) {
  *skip_fields = false;
  // The reading and writing visitors use this version. A writer emits the flag as stored in the
  // bundle, so counting must have decided it beforehand.
  VOG_RETURN_IF_ERROR(Bool(true, all_default));
  *skip_fields = *all_default;
  return STATUS_OK;
}

Status HeaderBundle::Write(BitWriter* writer, size_t layer, EncoderStats* stats) {
  return WriteBundle(this, writer, layer, stats);
}

namespace {

// ---------------------------------------------------------------------------
// The six visitors.

// A field failure that lets the visit go on (so that a later field may still
// report exhausted input); the first one recorded is the visit's result.
class DeferredFailure {
 public:
  void Record(Status status) {
    // Recording a success changes nothing, which lets callers pass in a status without testing it.
    if (first_.ok()) first_ = status;
  }
  Status first() const { return first_; }

 private:
  Status first_ = STATUS_OK;
};

// Stores every field's default, conditional ones included; nested bundles are
// left to their own constructors.
class DefaultSettingVisitor : public FieldVisitor {
 public:
  Status U32(const U32Distributions&, uint32_t default_value, uint32_t* value) override {
    *value = default_value;
    return STATUS_OK;
  }
  Status Bits(size_t, uint32_t default_value, uint32_t* value) override {
    *value = default_value;
    return STATUS_OK;
  }
  Status U64(uint64_t default_value, uint64_t* value) override {
    *value = default_value;
    return STATUS_OK;
  }
  Status F16(float default_value, float* value) override {
    *value = default_value;
    return STATUS_OK;
  }
  // Visiting each group gives a value even to fields that the current conditions would hide.
  bool ShouldSkip(bool) override { return false; }
  Status VisitAllDefaultFlag(HeaderBundle*, bool* all_default, bool* skip_fields) override {
    *skip_fields = false;
    // The flag becomes true, yet skip_fields stays false, because the remaining fields still have
    // to be visited to receive their defaults.
    return Bool(true, all_default);
  }
  Status VisitChild(HeaderBundle*) override { return STATUS_OK; }
};

// As DefaultSettingVisitor, descending into nested bundles.
class NestedDefaultSettingVisitor : public DefaultSettingVisitor {
 public:
  // ApplyDefaults needs this descent: a bundle being read into may have children that hold values
  // from earlier use, which their constructors no longer reset.
  Status VisitChild(HeaderBundle* bundle) override { return VisitBundle(bundle); }
};

// Clears all_default() when a field that would be coded differs from its
// default.
class AllDefaultTestVisitor : public FieldVisitor {
 public:
  bool all_default() const { return all_default_; }

  Status U32(const U32Distributions&, uint32_t default_value, uint32_t* value) override {
    if (*value != default_value) all_default_ = false;
    return STATUS_OK;
  }
  Status Bits(size_t, uint32_t default_value, uint32_t* value) override {
    if (*value != default_value) all_default_ = false;
    return STATUS_OK;
  }
  Status U64(uint64_t default_value, uint64_t* value) override {
    if (*value != default_value) all_default_ = false;
    return STATUS_OK;
  }
  Status F16(float default_value, float* value) override {
    // Written as a negated "less than" so that NaN counts as different. A value within the
    // tolerance counts as default: 1.0000005 against a default of 1.0 does not clear the flag.
    if (!(fabsf(*value - default_value) < 1e-6f)) all_default_ = false;
    return STATUS_OK;
  }
  // The stored flag is neither consulted nor changed. Not skipping means that nested bundles with
  // flags of their own are also compared field by field.
  Status VisitAllDefaultFlag(HeaderBundle*, bool*, bool* skip_fields) override {
    *skip_fields = false;
    return STATUS_OK;
  }
  Status OpenExtensions(uint64_t* extensions) override {
    if (*extensions != 0) all_default_ = false;
    return STATUS_OK;
  }

 private:
  bool all_default_ = true;
};

// Adds up the bits a write will take, and decides every all_default flag.
class BitCountingVisitor : public FieldVisitor {
 public:
  Status deferred() const { return deferred_.first(); }
  uint64_t bits() const { return bits_; }
  uint64_t extension_mask() const { return extension_mask_; }
  uint64_t position_after_mask() const { return position_after_mask_; }
  // Bits between the extension mask and the end of the bundle that carries
  // it (the extension fields), once that bundle has closed its block.
  uint64_t extension_bits() const { return extension_bits_; }

  Status U32(const U32Distributions& dists, uint32_t, uint32_t* value) override {
    uint64_t bits = 0;
    const Status cost = U32BitCost(dists, *value, &bits);
    if (cost.ok()) {
      bits_ += bits;
    } else {
      // The visit continues after an uncodable value, and CountBundleBits returns the recorded
      // failure before using the totals.
      deferred_.Record(cost);
    }
    return STATUS_OK;
  }
  Status Bits(size_t n, uint32_t, uint32_t* value) override {
    bits_ += n;
    // The test on n comes first because shifting a 32-bit value by 32 is undefined, and with n =
    // 32 any value fits.
    if (n < 32 && (*value >> n) != 0) {
      deferred_.Record(VOG_FAILURE("%u does not fit %zu bits", *value, n));
    }
    return STATUS_OK;
  }
  Status U64(uint64_t, uint64_t* value) override {
    bits_ += U64BitCost(*value);
    return STATUS_OK;
  }
  Status F16(float, float* value) override {
    bits_ += 16;
    if (!IsF16Codable(*value)) deferred_.Record(VOG_FAILURE("%g is no half float", *value));
    return STATUS_OK;
  }
  Status VisitAllDefaultFlag(HeaderBundle* bundle, bool* all_default,
                             bool* skip_fields) override {
    *skip_fields = false;
    // The flag is derived from the current field values, whatever was stored in it. The result
    // goes into the bundle, where the writing visitor later picks it up.
    AllDefaultTestVisitor test;
    VOG_RETURN_IF_ERROR(test.VisitBundle(bundle));
    *all_default = test.all_default();
    // The flag costs one bit in either case. When it is true the bundle returns early and this is
    // its whole size.
    bits_ += 1;
    *skip_fields = *all_default;
    return STATUS_OK;
  }
  Status OpenExtensions(uint64_t* extensions) override {
    bits_ += U64BitCost(*extensions);
    // Returning before the position is recorded lets bundles with an empty mask appear anywhere in
    // the tree.
    if (*extensions == 0) return STATUS_OK;
    // The lengths of a bundle tree's extensions are derived from the bits
    // counted after the mask, so only one bundle of a tree may carry them.
    if (position_after_mask_ != 0) return VOG_FAILURE("extensions in two bundles of one tree");
    extension_mask_ = *extensions;
    // Zero doubles as "no extensions seen". A real position cannot be zero, as the mask itself has
    // just been counted.
    position_after_mask_ = bits_;
    extensions_open_ = true;
    return STATUS_OK;
  }
  // The extension fields end with the bundle that opened them; whatever an
  // enclosing bundle counts afterwards (its own extension mask among it) is
  // not part of them.
  Status CloseExtensions() override {
    // Also reached when a bundle closes an empty mask, and again from CountBundleBits after the
    // visit. The flag makes these calls harmless to the recorded length.
    if (!extensions_open_) return STATUS_OK;
    extensions_open_ = false;
    extension_bits_ = bits_ - position_after_mask_;
    return STATUS_OK;
  }

 private:
  DeferredFailure deferred_;
  uint64_t bits_ = 0;
  uint64_t extension_mask_ = 0;
  uint64_t position_after_mask_ = 0;
  bool extensions_open_ = false;
  uint64_t extension_bits_ = 0;
};

// Reads each field into a local, checks the reader's bounds, and only then stores it, so a field
// that runs past the input keeps its previous value. Refused half floats are deferred, whereas
// exhausted input stops the visit at once.
class FieldReadingVisitor : public FieldVisitor {
 public:
  explicit FieldReadingVisitor(BitReader* reader) : reader_(reader) {}
  Status deferred() const { return deferred_.first(); }

  Status U32(const U32Distributions& dists, uint32_t, uint32_t* value) override {
    const uint32_t read = ReadU32(dists, reader_);
    VOG_RETURN_IF_ERROR(reader_->CheckReadsInBounds());
    *value = read;
    return STATUS_OK;
  }
  Status Bits(size_t n, uint32_t, uint32_t* value) override {
    const uint32_t read = static_cast<uint32_t>(reader_->ReadBits(n));
    VOG_RETURN_IF_ERROR(reader_->CheckReadsInBounds());
    *value = read;
    return STATUS_OK;
  }
  Status U64(uint64_t, uint64_t* value) override {
    const uint64_t read = ReadU64(reader_);
    VOG_RETURN_IF_ERROR(reader_->CheckReadsInBounds());
    *value = read;
    return STATUS_OK;
  }
  Status F16(float, float* value) override {
    float read = *value;
    // A refused half is remembered and reading goes on.
    deferred_.Record(ReadF16(reader_, &read));
    // Checked after the half is decoded: bits read past the end might look like a refused half,
    // and exhaustion must be the status that comes back.
    VOG_RETURN_IF_ERROR(reader_->CheckReadsInBounds());
    *value = read;
    return STATUS_OK;
  }
  void ApplyDefaults(HeaderBundle* bundle) override {
    NestedDefaultSettingVisitor defaults;
    // Setting defaults fails only on nesting beyond the limit, which this
    // visit would have hit first.
    defaults.VisitBundle(bundle).IgnoreError();
  }
  bool IsDecoding() const override { return true; }

  Status OpenExtensions(uint64_t* extensions) override {
    // Reading through U64 of this visitor brings the bounds check along, so a truncated mask or
    // length ends the visit here.
    VOG_RETURN_IF_ERROR(U64(0, extensions));
    if (*extensions == 0) return STATUS_OK;
    uint64_t total = 0;
    // Clearing the lowest set bit each round gives one length per extension. A mask of binary 101
    // reads two lengths, which are summed because the block is skipped as a whole.
    for (uint64_t mask = *extensions; mask != 0; mask &= mask - 1) {
      uint64_t length = 0;
      VOG_RETURN_IF_ERROR(U64(0, &length));
      if (length > UINT64_MAX - total) return VOG_FAILURE("extension lengths overflow");
      total += length;
    }
    extension_bits_ = total;
    // The end of the block is measured from here. A non-zero value also tells CloseExtensions that
    // a block is pending.
    position_after_lengths_ = reader_->TotalBitsConsumed();
    return STATUS_OK;
  }

  Status CloseExtensions() override {
    if (position_after_lengths_ == 0) return STATUS_OK;
    const uint64_t position = position_after_lengths_;
    const uint64_t total = extension_bits_;
    // Each extension block is closed by its own bundle; later bundles of the
    // tree start with no pending extension.
    position_after_lengths_ = 0;
    extension_bits_ = 0;
    if (total > UINT64_MAX - position) return VOG_FAILURE("extension end overflows");
    const uint64_t end = position + total;
    const uint64_t consumed = reader_->TotalBitsConsumed();
    // Checked before the skip, whose unsigned distance would otherwise wrap.
    if (consumed > end) return VOG_FAILURE("extension fields overran their length");
    // An end beyond the input cannot be reached by skipping (and would make
    // the reader's bit count wrap): the input is exhausted.
    if (end > reader_->TotalBytes() * 8) {
      reader_->NoteBitsNeeded(end);
      return STATUS_INPUT_EXHAUSTED;
    }
    // Passes over whatever the bundle did not read itself. With the block starting at bit 100, a
    // length of 20 and 105 bits consumed, 15 bits are skipped.
    reader_->SkipBits(end - consumed);
    return reader_->CheckReadsInBounds();
  }

  Status CheckBitsAvailable(uint64_t n) override {
    const uint64_t consumed = reader_->TotalBitsConsumed();
    const uint64_t size_bits = reader_->TotalBytes() * 8;
    // Comparing n with the remaining bits avoids the overflow that adding it to the position could
    // cause. The first test keeps the subtraction from wrapping.
    if (consumed > size_bits || n > size_bits - consumed) {
      reader_->NoteBitsNeededFromHere(n);
      return STATUS_INPUT_EXHAUSTED;
    }
    return STATUS_OK;
  }

 private:
  BitReader* reader_;
  DeferredFailure deferred_;
  uint64_t extension_bits_ = 0;
  uint64_t position_after_lengths_ = 0;
};

// Second pass of WriteBundle. It takes the flags and the extension length from the counting pass,
// so the bundle must not change in between.
class FieldWritingVisitor : public FieldVisitor {
 public:
  FieldWritingVisitor(BitWriter* writer, uint64_t extension_bits)
      : writer_(writer), extension_bits_(extension_bits) {}
  Status deferred() const { return deferred_.first(); }

  Status U32(const U32Distributions& dists, uint32_t, uint32_t* value) override {
    deferred_.Record(WriteU32(dists, *value, writer_));
    return STATUS_OK;
  }
  Status Bits(size_t n, uint32_t, uint32_t* value) override {
    if (n < 32 && (*value >> n) != 0) {
      deferred_.Record(VOG_FAILURE("%u does not fit %zu bits", *value, n));
      // No bits are written for a refused value. Within WriteBundle the counting pass has already
      // turned such values away.
      return STATUS_OK;
    }
    writer_->Write(n, *value);
    return STATUS_OK;
  }
  Status U64(uint64_t, uint64_t* value) override { return WriteU64(*value, writer_); }
  Status F16(float, float* value) override {
    deferred_.Record(WriteF16(*value, writer_));
    return STATUS_OK;
  }
  Status OpenExtensions(uint64_t* extensions) override {
    VOG_RETURN_IF_ERROR(WriteU64(*extensions, writer_));
    if (*extensions == 0) {
      if (extension_bits_ != 0) return VOG_FAILURE("extension bits without an extension mask");
      return STATUS_OK;
    }
    // All extension bits go to the lowest set extension.
    VOG_RETURN_IF_ERROR(WriteU64(extension_bits_, writer_));
    // The mask starts without its lowest bit, whose length was written above. For binary 1011 two
    // zero lengths follow, at two bits each.
    for (uint64_t mask = *extensions & (*extensions - 1); mask != 0; mask &= mask - 1) {
      VOG_RETURN_IF_ERROR(WriteU64(0, writer_));
    }
    return STATUS_OK;
  }

 private:
  BitWriter* writer_;
  uint64_t extension_bits_;
  DeferredFailure deferred_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Helpers for bundles and the entry points.

Status VisitNameField(FieldVisitor* visitor, std::string* name) {
  static constexpr U32Distributions kLength(Val(0), Bits(4), BitsOffset(5, 16),
                                            BitsOffset(10, 48));
  uint32_t length = static_cast<uint32_t>(name->size());
  // A reader replaces the length and a default setter makes it 0. The other visitors leave it as
  // it was, and a name too long for the coding fails inside the counting visitor.
  VOG_RETURN_IF_ERROR(visitor->U32(kLength, 0, &length));
  if (length != name->size()) {
    // Only reading grows a name (by at most 1071 bytes, the coding's bound);
    // setting defaults empties it.
    if (length > name->size() && !visitor->IsDecoding()) {
      return VOG_FAILURE("name of %u bytes", length);
    }
    name->resize(length);
  }
  // A reader learns at once how far the name reaches: input that ends
  // inside it is not read again byte by byte.
  if (visitor->IsDecoding()) VOG_RETURN_IF_ERROR(visitor->CheckBitsAvailable(uint64_t{length} * 8));
  for (size_t i = 0; i < length; ++i) {
    // The cast through uint8_t prevents sign extension. Where char is signed, byte 0xE9 would
    // otherwise become 0xFFFFFFE9 and fail the eight-bit check.
    uint32_t byte = static_cast<uint8_t>((*name)[i]);
    VOG_RETURN_IF_ERROR(visitor->Bits(8, 0, &byte));
    (*name)[i] = static_cast<char>(byte);
  }
  return STATUS_OK;
}

Status CheckBitsAvailable(FieldVisitor* visitor, uint64_t n) {
  if (!visitor->IsDecoding()) return VOG_FAILURE("bits available asked outside decoding");
  return visitor->CheckBitsAvailable(n);
}

Status InitBundleDefaults(HeaderBundle* bundle) {
  // Does not enter nested bundles, which have run their own constructors by the time the enclosing
  // constructor body calls this.
  DefaultSettingVisitor visitor;
  return visitor.VisitBundle(bundle);
}

bool IsBundleAllDefault(HeaderBundle* bundle) {
  AllDefaultTestVisitor visitor;
  // A visit that fails, for instance on nesting depth, is answered with false.
  if (!visitor.VisitBundle(bundle).ok()) return false;
  return visitor.all_default();
}

Status CountBundleBits(HeaderBundle* bundle, uint64_t* extension_bits, uint64_t* total_bits) {
  BitCountingVisitor visitor;
  VOG_RETURN_IF_ERROR(visitor.VisitBundle(bundle));
  // A bundle that opened its extension block without closing it ends it here.
  VOG_RETURN_IF_ERROR(visitor.CloseExtensions());
  // Looked at after the visit's own status, so a structural failure takes precedence over a value
  // that does not fit.
  VOG_RETURN_IF_ERROR(visitor.deferred());
  uint64_t total = visitor.bits();
  uint64_t extensions = 0;
  if (visitor.position_after_mask() != 0) {
    extensions = visitor.extension_bits();
    // The length field precedes the extension fields in the stream, but its cost depends on their
    // size and can be added only once they are counted.
    total += U64BitCost(extensions);
    const uint64_t mask = visitor.extension_mask();
    const int set_bits = __builtin_popcountll(mask);
    // Each set bit beyond the first has a zero length of two bits. With two extensions and 20
    // extension bits, the lengths add 10 + 2 = 12 bits.
    if (set_bits > 1) total += 2 * static_cast<uint64_t>(set_bits - 1);
  }
  *extension_bits = extensions;
  *total_bits = total;
  return STATUS_OK;
}

Status ReadBundle(BitReader* reader, HeaderBundle* bundle) {
  FieldReadingVisitor visitor(reader);
  VOG_RETURN_IF_ERROR(visitor.VisitBundle(bundle));
  // Reached when the input sufficed; a half float refused along the way is reported now, after the
  // reader has moved past the bundle.
  return visitor.deferred();
}

bool CanReadBundle(BitReader* reader, HeaderBundle* bundle) {
  FieldReadingVisitor visitor(reader);
  // Other failures count as readable, because more input would not cure them; ReadBundle then
  // reports the actual error.
  return !visitor.VisitBundle(bundle).IsInputExhausted();
}

Status WriteBundle(HeaderBundle* bundle, BitWriter* writer, size_t layer, EncoderStats* stats) {
  uint64_t extension_bits = 0;
  uint64_t total_bits = 0;
  // Counting has to come first: it stores the all_default flags, yields the extension length, and
  // rejects uncodable values before a bit is written.
  VOG_RETURN_IF_ERROR(CountBundleBits(bundle, &extension_bits, &total_bits));
  // The counted total is handed over as the bound for what the callback writes, so counting and
  // writing must agree on the cost of each field.
  return writer->WriteBounded(total_bits, layer, stats, [&]() -> Status {
    FieldWritingVisitor visitor(writer, extension_bits);
    VOG_RETURN_IF_ERROR(visitor.VisitBundle(bundle));
    return visitor.deferred();
  });
}

Status WriteBundleNoLayer(HeaderBundle* bundle, BitWriter* writer, EncoderStats* stats) {
  // Layer number 0 is passed on together with the statistics record.
  return WriteBundle(bundle, writer, 0, stats);
}

}  // namespace vog
