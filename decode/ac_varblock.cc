// SPDX-License-Identifier: BSD-3-Clause
// AC coefficient reading of a varblock, one instance per code kind (LZ77,
// prefix codes, ANS) and storage width so that the symbol loop tests none.
#include "decode/ac_varblock.h"

#include <type_traits>

#include "core/always_inline.h"
#include "core/bit_reader.h"
#include "core/zigzag.h"
#include "decode/ac_context.h"
#include "decode/transform_type.h"

namespace vog {

namespace {

// Where the coefficient order of each transform type and channel starts in
// a pass's orders.
struct OrderOffsets {
  uint32_t entry[kNumTransformTypes][3];
};
constexpr OrderOffsets MakeOrderOffsets() {
  OrderOffsets offsets{};
  for (size_t type = 0; type < kNumTransformTypes; ++type) {
    for (size_t c = 0; c < 3; ++c) {
      offsets.entry[type][c] = static_cast<uint32_t>(CoefficientOrderOffset(kOrderBucket[type], c));
    }
  }
  return offsets;
}
constexpr OrderOffsets kOrderOffsets = MakeOrderOffsets();

// ZeroDensityContext's two class tables, doubled and side by side: the
// count's class at [ceil(count / covered)], the position's at [64 + (k >>
// log2 covered)], and a 0 at [128] for the position just past a block's
// last. One base address serves both in the coefficient loop.
struct ZeroDensityTerms {
  uint16_t term[129];
};
constexpr ZeroDensityTerms MakeZeroDensityTerms() {
  ZeroDensityTerms terms{};
  for (size_t i = 0; i < 64; ++i) {
    terms.term[i] = static_cast<uint16_t>(2 * kNonZeroClassTable[i]);
    terms.term[64 + i] = static_cast<uint16_t>(2 * kPositionClassTable[i]);
  }
  return terms;
}
constexpr ZeroDensityTerms kZeroDensityTerms = MakeZeroDensityTerms();

// `p` as a value the compiler cannot see through. The coefficient loop
// needs more registers than there are; a pointer known as a constant table
// or as a sum of parts is otherwise rebuilt from spilled parts, or held
// twice at two offsets, on every coefficient.
template <typename T>
VOG_ALWAYS_INLINE T* Opaque(T* p) {
  asm("" : "+r"(p));
  return p;
}

// kShifted: the pass's shift may be above 0 (else the values are added as
// they are).
template <bool kShifted, typename T>
VOG_ALWAYS_INLINE void AddCoefficient(T* destination, int32_t value, uint32_t shift) {
  // Unsigned arithmetic: a negative value times 2^shift, wrapping like the
  // storage does, without the undefined left shift of a negative number.
  const uint32_t scaled = kShifted ? static_cast<uint32_t>(value) << shift
                                   : static_cast<uint32_t>(value);
  *destination = static_cast<T>(static_cast<uint32_t>(*destination) + scaled);
}

// One channel of a varblock over `read(histogram)`, which gives the next
// integer of the pass's stream. kLog2Covered is the type's log2 covered
// blocks when it is known (for one 8 x 8 block the context arithmetic
// loses its shifts, for the others they become constants), or -1 to take
// `log2_covered`. Everything the loop
// reads is a local copy: the coefficient stores could otherwise alias it
// and force it back to memory on every coefficient.
template <int kLog2Covered, bool kShifted, typename ReadFn, typename T>
VOG_ALWAYS_INLINE Status ReadChannel(ReadFn&& read, const uint8_t* context_map,
                                     const uint32_t* order, uint32_t shift,
                                     size_t num_block_contexts, size_t log2_covered,
                                     AcVarblockChannel<T>* channel) {
  if (kLog2Covered >= 0) log2_covered = static_cast<size_t>(kLog2Covered);
  const size_t covered = size_t{1} << log2_covered;
  const size_t size = 64 * covered;
  const size_t block_context = channel->block_context;
  // The count in a full register: it indexes the tables and adds to k.
  size_t nz = read(
      context_map[NonZeroCountContext(channel->predicted, num_block_contexts, block_context)]);
  if (nz > 63 * covered) return VOG_FAILURE("%zu non-zeros in %zu blocks", nz, covered);
  channel->nonzeros = static_cast<uint32_t>(nz);
  if (nz == 0) return STATUS_OK;
  const uint8_t* contexts =
      Opaque(context_map + CoefficientContextBase(num_block_contexts, block_context));
  T* coefficients = channel->coefficients;
  const uint16_t* terms = Opaque(kZeroDensityTerms.term);
  const size_t covered_minus_one = covered - 1;
  // ZeroDensityContext(nz, k, log2_covered, previous) is the sum of a term
  // of the count and one of the position, plus previous.
  auto count_term = [&](size_t count) VOG_ALWAYS_INLINE_LAMBDA {
    return size_t{terms[(count + covered_minus_one) >> log2_covered]};
  };
  const size_t first = covered;
  uint32_t histogram =
      contexts[count_term(nz) + terms[64 + (first >> log2_covered)] + (nz <= size / 16 ? 1 : 0)];
  // While non-zeros are left, k stays below size: the test at the top of
  // the loop fails first.
  for (size_t k = first; nz > 0; ++k) {
    // More non-zeros left than positions: the block cannot end validly,
    // and the contexts would leave their block of 458.
    if (__builtin_expect(nz + k > size, 0)) {
      return VOG_FAILURE("%zu non-zeros left at %zu of %zu", nz, k, size);
    }
    // The next coefficient's histogram either way this one turns out, read
    // while this one decodes: the table reads then leave the chain from one
    // symbol to the next. After a zero the count stays, which at nz + k =
    // size gives a context one past the block (the next test fails before
    // it is used): the map's padding entry, for the last block context.
    const size_t next_position = terms[64 + ((k + 1) >> log2_covered)];
    const uint32_t histogram_after_zero = contexts[count_term(nz) + next_position];
    const uint32_t histogram_after_nonzero = contexts[count_term(nz - 1) + next_position + 1];
    const uint32_t u = read(histogram);
    AddCoefficient<kShifted>(&coefficients[order[k]], UnpackSigned(u), shift);
    // A select of two values both at hand: a conditional move, no branch
    // (the masks spelling it out took six more instructions).
    nz -= u != 0;
    histogram = u != 0 ? histogram_after_nonzero : histogram_after_zero;
  }
  return STATUS_OK;
}

// Channel `channel` of a varblock, the covered blocks a constant for the
// common sizes.
template <typename ReadFn, typename T>
VOG_ALWAYS_INLINE Status ReadChannelOfType(ReadFn&& read, const AcPassStream& pass,
                                           size_t num_block_contexts, uint8_t type,
                                           AcVarblockChannel<T>* channel) {
  const uint32_t* order = pass.orders + kOrderOffsets.entry[type][channel->channel];
  const size_t log2_covered = kLog2CoveredBlocks[type];
  // The last pass (the only one of most frames) has no shift.
  if (pass.shift == 0) {
    switch (log2_covered) {
      case 0:
        return ReadChannel<0, false>(read, pass.context_map, order, 0, num_block_contexts, 0,
                                     channel);
      case 1:
        return ReadChannel<1, false>(read, pass.context_map, order, 0, num_block_contexts, 1,
                                     channel);
      case 2:
        return ReadChannel<2, false>(read, pass.context_map, order, 0, num_block_contexts, 2,
                                     channel);
      case 4:
        return ReadChannel<4, false>(read, pass.context_map, order, 0, num_block_contexts, 4,
                                     channel);
      default:
        break;
    }
    // 64 x 32 and 64 x 64, frequent in smooth regions, where the shifts by
    // a variable left the loop short of registers; only for the coefficients
    // of one pass, which is most frames.
    if constexpr (std::is_same_v<T, int32_t>) {
      if (log2_covered == 5) {
        return ReadChannel<5, false>(read, pass.context_map, order, 0, num_block_contexts, 5,
                                     channel);
      }
      if (log2_covered == 6) {
        return ReadChannel<6, false>(read, pass.context_map, order, 0, num_block_contexts, 6,
                                     channel);
      }
    }
    return ReadChannel<-1, false>(read, pass.context_map, order, 0, num_block_contexts,
                                  log2_covered, channel);
  }
  return ReadChannel<-1, true>(read, pass.context_map, order, pass.shift, num_block_contexts,
                               log2_covered, channel);
}

template <typename T>
Status Dispatch(const AcPassStream& pass, size_t num_block_contexts, uint8_t type,
                AcVarblockChannel<T>* channels, size_t count) {
  if (type >= kNumTransformTypes) return VOG_FAILURE("transform type %u", type);
  for (size_t i = 0; i < count; ++i) {
    if (channels[i].channel > 2) return VOG_FAILURE("channel %zu", channels[i].channel);
  }
  SymbolReader* symbols = pass.symbols;
  BitReader* br = pass.reader;
  if (pass.lz77) {
    auto read = [&](size_t histogram) { return symbols->ReadHybridInteger(histogram, br); };
    for (size_t i = 0; i < count; ++i) {
      VOG_RETURN_IF_ERROR(ReadChannelOfType(read, pass, num_block_contexts, type, &channels[i]));
    }
    return STATUS_OK;
  }
  // The ANS state and the bit buffer stay in locals across the channels.
  SymbolReader::LocalNoLz77 local = symbols->Local();
  Status status = STATUS_OK;
  auto run = [&](auto&& read) VOG_ALWAYS_INLINE_LAMBDA {
    for (size_t i = 0; i < count; ++i) {
      status = ReadChannelOfType(read, pass, num_block_contexts, type, &channels[i]);
      if (!status.ok()) break;
    }
  };
  if (symbols->UsesPrefixCode()) {
    // Every prefix-coded integer refills. Far enough from the end of the
    // section for all the integers these channels can read (a count and
    // at most 63 coefficients per covered block each), the refill is the
    // one load without a test of the position, and the bit buffer stays
    // in registers; otherwise each refill tests where it is.
    const size_t max_reads = count * (1 + 63 * (size_t{1} << kLog2CoveredBlocks[type]));
    if (br->FastBytesLeft() > max_reads * SymbolReader::kMaxBytesPerInteger + 8) {
      LocalBitReader bits(*br);
      run([&](size_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
        return local.template ReadHybridInteger<true>(histogram, &bits);
      });
      bits.WriteBack(br);
    } else {
      CheckedLocalBitReader bits(br);
      run([&](size_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
        return local.template ReadHybridInteger<true>(histogram, &bits);
      });
      bits.WriteBack();
    }
    symbols->WriteBack(local);
    return status;
  }
  // Only a refill within the last 8 bytes of the section goes through
  // the BitReader.
  CheckedLocalBitReader bits(br);
  // One loop per bucket size, its shifts and mask constants.
  ForAnsBucketSize(local.log_bucket_size(), [&](auto log_bucket_size) VOG_ALWAYS_INLINE_LAMBDA {
    run([&](size_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
      return local.template ReadAnsHybridInteger<decltype(log_bucket_size)::value>(histogram,
                                                                                    &bits);
    });
  });
  bits.WriteBack();
  symbols->WriteBack(local);
  return status;
}

template <typename T>
Status DecodeOne(const AcPassStream& pass, size_t num_block_contexts, size_t block_context,
                 uint32_t predicted, uint8_t type, size_t channel, T* coefficients,
                 uint32_t* nonzeros) {
  AcVarblockChannel<T> one{};
  one.channel = channel;
  one.block_context = block_context;
  one.predicted = predicted;
  one.coefficients = coefficients;
  const Status status = Dispatch(pass, num_block_contexts, type, &one, 1);
  *nonzeros = one.nonzeros;
  return status;
}

}  // namespace

Status ReadHistogramSelector(BitReader* reader, size_t num_histograms, size_t* selector) {
  if (num_histograms == 0) return VOG_FAILURE("no AC histogram sets");
  size_t bits = 0;
  while ((size_t{1} << bits) < num_histograms) ++bits;
  *selector = bits == 0 ? 0 : static_cast<size_t>(reader->ReadBits(bits));
  if (*selector >= num_histograms) {
    return VOG_FAILURE("histogram set %zu of %zu", *selector, num_histograms);
  }
  return STATUS_OK;
}

Status DecodeAcVarblockChannels(const AcPassStream& pass, size_t num_block_contexts, uint8_t type,
                                AcVarblockChannel<int32_t>* channels, size_t count) {
  return Dispatch(pass, num_block_contexts, type, channels, count);
}

Status DecodeAcVarblockChannels(const AcPassStream& pass, size_t num_block_contexts, uint8_t type,
                                AcVarblockChannel<int16_t>* channels, size_t count) {
  return Dispatch(pass, num_block_contexts, type, channels, count);
}

Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int32_t* coefficients, uint32_t* nonzeros) {
  return DecodeOne(pass, num_block_contexts, block_context, predicted, type, channel,
                   coefficients, nonzeros);
}

Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int16_t* coefficients, uint32_t* nonzeros) {
  return DecodeOne(pass, num_block_contexts, block_context, predicted, type, channel,
                   coefficients, nonzeros);
}

}  // namespace vog
