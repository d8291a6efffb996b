// SPDX-License-Identifier: BSD-3-Clause
// Decoding of the integers of one entropy-coded stream: ANS or prefix-coded
// symbols, hybrid integers and LZ77 copies from a window of 2^20 integers.
#ifndef DECODE_SYMBOL_READER_H_
#define DECODE_SYMBOL_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "core/aligned_buffer.h"
#include "core/always_inline.h"
#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/ans_histogram.h"
#include "decode/ans_params.h"
#include "decode/entropy_code.h"
#include "decode/hybrid_uint.h"
#include "decode/lz77_params.h"
#include "decode/prefix_code.h"

namespace vog {

// Reads the raw bits of token `token` and returns its value. The caller has
// refilled `reader` before the token's symbol was read; symbol and raw bits
// together take at most 47 bits.
// Reader is BitReader or LocalBitReader.
template <typename Reader>
inline uint32_t DecodeHybridInteger(const HybridIntegerConfig& config, uint32_t token,
                                    Reader* reader) {
  if (token < config.split_token) return token;
  const uint32_t n = HybridIntegerRawBitCount(config, token);
  const uint32_t raw = static_cast<uint32_t>(reader->PeekFull() & ((uint64_t{1} << n) - 1));
  reader->Consume(n);
  return HybridIntegerFromToken(config, token, raw);
}

// The same for a caller that has not refilled `reader` since the symbol
// took its bits: the raw bits are refilled for here.
template <typename Reader>
VOG_ALWAYS_INLINE uint32_t DecodeHybridIntegerRefilling(const HybridIntegerConfig& config,
                                                        uint32_t token, Reader* reader) {
  if (__builtin_expect(token < config.split_token, 1)) return token;
  reader->Refill();
  return DecodeHybridInteger(config, token, reader);
}

// Calls fn(std::integral_constant<uint32_t, log_bucket_size>()), so that a
// loop over ANS symbols takes its shifts and mask as constants. ANS
// alphabets have 2^5 to 2^8 symbols (a 2-bit field): the last case is 2^5.
template <typename Fn>
VOG_ALWAYS_INLINE void ForAnsBucketSize(uint32_t log_bucket_size, Fn&& fn) {
  switch (log_bucket_size) {
    case kAnsLogTabSize - 8:
      fn(std::integral_constant<uint32_t, kAnsLogTabSize - 8>());
      break;
    case kAnsLogTabSize - 7:
      fn(std::integral_constant<uint32_t, kAnsLogTabSize - 7>());
      break;
    case kAnsLogTabSize - 6:
      fn(std::integral_constant<uint32_t, kAnsLogTabSize - 6>());
      break;
    default:
      fn(std::integral_constant<uint32_t, kAnsLogTabSize - 5>());
      break;
  }
}

// Decodes one stream with an EntropyCodeSet, which must outlive the reader.
// Reads never fail: damaged data gives wrong integers, found by the caller
// through CheckFinalState and the BitReader's overrun check.
class SymbolReader {
 public:
  SymbolReader() = default;
  SymbolReader(SymbolReader&&) noexcept = default;
  SymbolReader& operator=(SymbolReader&&) noexcept = default;

  // Starts reading at the current position of `reader`: with ANS the first
  // 32 bits are the initial state. `distance_multiplier` is the width of the
  // image the stream codes (0 when none); it scales the special distances.
  // `max_reads` bounds the integers the caller will read: the LZ77 window
  // then holds no more entries than that (rounded up to a power of two),
  // which behaves exactly like the full window while the bound holds.
  // Fails only when the LZ77 window cannot be allocated.
  static ValueOrStatus<SymbolReader> Create(const EntropyCodeSet& code, BitReader* reader,
                                            uint64_t distance_multiplier,
                                            uint64_t max_reads = kLz77WindowSize);

  // One integer of histogram `histogram`, with LZ77 copies.
  uint32_t ReadHybridInteger(size_t histogram, BitReader* reader) {
    if (num_to_copy_ > 0) return CopyStep();
    reader->Refill();
    const uint32_t token = ReadSymbol(histogram, reader);
    if (token >= min_symbol_) return StartCopy(token, reader);
    const uint32_t value = DecodeHybridInteger(configs_[histogram], token, reader);
    if (window_ != nullptr) window_[num_decoded_++ & window_mask_] = value;
    return value;
  }

  // One integer of a set without LZ77 (no copies, no window).
  VOG_ALWAYS_INLINE uint32_t ReadHybridIntegerNoLz77(size_t histogram, BitReader* reader) {
    reader->Refill();
    const uint32_t token = ReadSymbol(histogram, reader);
    return DecodeHybridInteger(configs_[histogram], token, reader);
  }
  // The same for a caller that has chosen the code kind once: kPrefix must
  // equal UsesPrefixCode().
  template <bool kPrefix>
  VOG_ALWAYS_INLINE uint32_t ReadHybridIntegerNoLz77(size_t histogram, BitReader* reader) {
    return ReadIntegerNoLz77<kPrefix>(alias_tables_, prefix_tables_, configs_, min_split_token_,
                                      log_bucket_size_, bucket_mask_, &state_, histogram, reader);
  }
  bool UsesPrefixCode() const { return use_prefix_code_; }
  // For tables built over one histogram of a set of prefix codes: its code
  // and hybrid-integer configuration, and the first LZ77 length symbol
  // (kLz77NoMinSymbol without LZ77).
  const PrefixCodeTable& prefix_code(size_t histogram) const { return prefix_tables_[histogram]; }
  const HybridIntegerConfig& config(size_t histogram) const { return configs_[histogram]; }
  uint32_t min_lz77_symbol() const { return min_symbol_; }
  // Integers of the LZ77 copy under way still to come, read without bits.
  uint32_t PendingCopy() const { return num_to_copy_; }

  // Reading a set without LZ77 from a loop's locals: a copy of the ANS state
  // and of the read-only tables, to be used with a LocalBitReader, so that
  // neither the state nor the bit buffer goes through memory between reads.
  // Made by Local(), given back with WriteBack(); the SymbolReader must not
  // be used in between.
  // An integer without LZ77 takes at most 47 bits: the symbol (at most 16
  // bits of ANS renormalisation or 15 of a prefix code) and up to 31 raw bits.
  static constexpr size_t kMaxBytesPerInteger = 6;
  class LocalNoLz77 {
   public:
    template <bool kPrefix, typename Bits>
    VOG_ALWAYS_INLINE uint32_t ReadHybridInteger(size_t histogram, Bits* reader) {
      return ReadIntegerNoLz77<kPrefix>(alias_tables_, prefix_tables_, configs_,
                                        min_split_token_, log_bucket_size_, bucket_mask_, &state_,
                                        histogram, reader);
    }

    // ANS only, for a caller that has chosen the set's bucket size once:
    // kLogBucketSize must equal log_bucket_size(). The shifts and the mask
    // of the state's lookup are then constants, and the loop keeps two
    // more registers.
    template <uint32_t kLogBucketSize, typename Bits>
    VOG_ALWAYS_INLINE uint32_t ReadAnsHybridInteger(size_t histogram, Bits* reader) {
      return ReadIntegerNoLz77<false>(alias_tables_, prefix_tables_, configs_, min_split_token_,
                                      kLogBucketSize, (1u << kLogBucketSize) - 1, &state_,
                                      histogram, reader);
    }
    uint32_t log_bucket_size() const { return log_bucket_size_; }

   private:
    friend class SymbolReader;
    const AnsAliasEntry* alias_tables_;
    const PrefixCodeTable* prefix_tables_;
    const HybridIntegerConfig* configs_;
    uint32_t min_split_token_;
    uint32_t state_;
    uint32_t log_bucket_size_;
    uint32_t bucket_mask_;
  };
  LocalNoLz77 Local() const {
    LocalNoLz77 local;
    local.alias_tables_ = alias_tables_;
    local.prefix_tables_ = prefix_tables_;
    local.configs_ = configs_;
    local.min_split_token_ = min_split_token_;
    local.state_ = state_;
    local.log_bucket_size_ = log_bucket_size_;
    local.bucket_mask_ = bucket_mask_;
    return local;
  }
  void WriteBack(const LocalNoLz77& local) { state_ = local.state_; }

  // The same for a stream whose copies are all runs of the previous integer
  // (UsesOnlyRleCopies): such a copy reads nothing of the window but its
  // last entry, so the loop carries that entry, the copy count and the
  // number of integers read in locals instead of writing every integer to
  // the window. Made by MakeLocalRle(), given back with WriteBack(); the
  // SymbolReader must not be used in between. Gives the same integers as
  // ReadHybridInteger, and the reader after WriteBack goes on giving them.
  class LocalRle {
   public:
    template <typename Bits>
    VOG_ALWAYS_INLINE uint32_t ReadHybridInteger(size_t histogram, Bits* reader) {
      if (num_to_copy_ > 0) {
        --num_to_copy_;
        ++num_decoded_;
        return last_;
      }
      reader->Refill();
      const uint32_t token =
          PrefixCodeTable::ReadSymbol(prefix_tables_[histogram].entries.data(), reader);
      if (__builtin_expect(token >= min_symbol_, 0)) return StartRun(token, reader);
      last_ = DecodeHybridInteger(configs_[histogram], token, reader);
      ++num_decoded_;
      return last_;
    }

    // For a loop that reads most integers itself (from a table of its
    // own): the integers it read since it last called here, the last of
    // them `last` ...
    void AddIntegers(uint32_t count, uint32_t last) {
      num_decoded_ += count;
      last_ = last;
    }
    // ... the run under way (the integers it has still to give, counted as
    // given; all of them are last()) ...
    uint32_t TakeRun() {
      const uint32_t run = num_to_copy_;
      num_decoded_ += run;
      num_to_copy_ = 0;
      return run;
    }
    uint32_t last() const { return last_; }
    // ... and what the loop leaves of a run it took.
    void GiveBackRun(uint32_t run) {
      num_decoded_ -= run;
      num_to_copy_ = run;
    }

   private:
    friend class SymbolReader;
    // StartCopy for distance 1 (the distance symbol takes no bits): the
    // previous integer, or zeros before the first.
    template <typename Bits>
    uint32_t StartRun(uint32_t token, Bits* reader) {
      num_to_copy_ = DecodeHybridInteger(length_config_, token - min_symbol_, reader) + min_length_;
      if (num_decoded_ == 0) last_ = 0;
      // A length that wrapped in 32 bits gives 0 now and replays the wrapped
      // count on the following reads, as StartCopy does.
      if (num_to_copy_ < min_length_) return 0;
      --num_to_copy_;
      ++num_decoded_;
      return last_;
    }

    const PrefixCodeTable* prefix_tables_;
    const HybridIntegerConfig* configs_;
    HybridIntegerConfig length_config_;
    uint32_t min_symbol_;
    uint32_t min_length_;
    uint32_t num_decoded_;
    uint32_t num_to_copy_;
    uint32_t last_;
  };
  // Requires UsesOnlyRleCopies().
  LocalRle MakeLocalRle() const {
    LocalRle local;
    local.prefix_tables_ = prefix_tables_;
    local.configs_ = configs_;
    local.length_config_ = length_config_;
    local.min_symbol_ = min_symbol_;
    local.min_length_ = min_length_;
    local.num_decoded_ = num_decoded_;
    local.num_to_copy_ = num_to_copy_;
    // A copy under way continues from its source; otherwise the next copy
    // repeats the last integer (entries before the first read as zero).
    local.last_ = num_to_copy_ > 0 ? window_[copy_pos_ & window_mask_]
                  : num_decoded_ == 0 ? 0u
                                      : window_[(num_decoded_ - 1) & window_mask_];
    return local;
  }
  void WriteBack(const LocalRle& local);

  // One symbol of `histogram`, before its hybrid-integer decoding. The caller
  // has refilled `reader`.
  uint32_t ReadSymbol(size_t histogram, BitReader* reader) {
    if (use_prefix_code_) {
      return PrefixCodeTable::ReadSymbol(prefix_tables_[histogram].entries.data(), reader);
    }
    return ReadSymbolAns(histogram, reader);
  }

  // ANS only: true when `histogram` can give only one integer without extra
  // bits; then *value is that integer and it is appended `count` times to the
  // window (when there is one). No bits are consumed.
  bool IsSingleValueAndAdvance(size_t histogram, uint32_t* value, size_t count);

  // True when every LZ77 copy of the stream is a run of the previous integer:
  // prefix codes, and the distance histogram is a one-symbol code for the
  // distance symbol of distance 1 (special distance (1, 0)) without extra bits.
  bool UsesOnlyRleCopies() const;

  // True when the ANS state is back at its initial signature.
  bool CheckFinalState() const { return state_ == kAnsSignature; }

  uint32_t distance_histogram() const { return distance_histogram_; }
  bool HasWindow() const { return window_ != nullptr; }

  // The state one ReadHybridInteger can change (the one window slot it
  // writes among them), to undo a read that ran past the input.
  struct StepCheckpoint {
    uint32_t state = kAnsSignature;
    uint32_t num_decoded = 0;
    uint32_t num_to_copy = 0;
    uint32_t copy_pos = 0;
    uint32_t slot = 0;
  };
  void SaveStep(StepCheckpoint* step) const {
    step->state = state_;
    step->num_decoded = num_decoded_;
    step->num_to_copy = num_to_copy_;
    step->copy_pos = copy_pos_;
    if (window_ != nullptr) step->slot = window_[num_decoded_ & window_mask_];
  }
  void RestoreStep(const StepCheckpoint& step) {
    state_ = step.state;
    num_decoded_ = step.num_decoded;
    num_to_copy_ = step.num_to_copy;
    copy_pos_ = step.copy_pos;
    if (window_ != nullptr) window_[num_decoded_ & window_mask_] = step.slot;
  }

 private:
  // The symbol, offset and frequency of the current state's position.
  AnsSymbolPosition LookupState(size_t histogram) const {
    return LookupAnsAlias(alias_tables_ + (histogram << log_alpha_size_), log_bucket_size_,
                          state_ & kAnsTabMask);
  }

  uint32_t ReadSymbolAns(size_t histogram, BitReader* reader) {
    return ReadAnsSymbol<false>(alias_tables_, histogram, log_bucket_size_, bucket_mask_, &state_,
                                reader);
  }

  // One integer of a set without LZ77 from a reader not refilled since its
  // last read. Every prefix-coded symbol takes bits, so those refill first;
  // an ANS symbol takes bits only to renormalise the state and for the raw
  // bits of a token at or above the split, and most take none: those refill
  // where they take them. A token below `min_split_token` (the lowest split
  // of the set) is its own integer whatever its histogram: the common case
  // then leaves the histogram's configuration unread.
  template <bool kPrefix, typename Bits>
  static VOG_ALWAYS_INLINE uint32_t ReadIntegerNoLz77(const AnsAliasEntry* alias_tables,
                                                      const PrefixCodeTable* prefix_tables,
                                                      const HybridIntegerConfig* configs,
                                                      uint32_t min_split_token,
                                                      uint32_t log_bucket_size,
                                                      uint32_t bucket_mask, uint32_t* state,
                                                      size_t histogram, Bits* reader) {
    if (kPrefix) {
      reader->Refill();
      const uint32_t token =
          PrefixCodeTable::ReadSymbol(prefix_tables[histogram].entries.data(), reader);
      if (__builtin_expect(token < min_split_token, 1)) return token;
      return DecodeHybridInteger(configs[histogram], token, reader);
    }
    const uint32_t token =
        ReadAnsSymbol<true>(alias_tables, histogram, log_bucket_size, bucket_mask, state, reader);
    if (__builtin_expect(token < min_split_token, 1)) return token;
    return DecodeHybridIntegerRefilling(configs[histogram], token, reader);
  }

  // The hot path: LookupState spelled out with the stored bucket mask, for
  // the alias tables of all histograms, which follow each other with
  // 2^log_alpha_size entries each. Bits is BitReader or LocalBitReader.
  // kRefill: the renormalisation refills `reader` for its 16 bits (the
  // caller did not).
  template <bool kRefill, typename Bits>
  static VOG_ALWAYS_INLINE uint32_t ReadAnsSymbol(const AnsAliasEntry* tables, size_t histogram,
                                                  uint32_t log_bucket_size, uint32_t bucket_mask,
                                                  uint32_t* state_io, Bits* reader) {
    const uint32_t r = *state_io & kAnsTabMask;
    const uint32_t bucket = r >> log_bucket_size;
    const uint32_t pos = r & bucket_mask;
    // log_alpha_size + log_bucket_size = 12: the histogram's first entry
    // plus the bucket in one shift.
    const AnsAliasEntry& e = tables[((histogram << kAnsLogTabSize) | r) >> log_bucket_size];
    // Which side of the bucket the position falls on follows the data, so
    // a branch would be mispredicted about as often as not; the compilers
    // branch on it all the same when the fields are written as selects.
    // offsets1 read as signed is the offset less the cutoff exactly.
    const uint32_t right_offset = pos + static_cast<uint32_t>(static_cast<int16_t>(e.offsets1));
    const uint32_t right_freq = e.freq1;
    const uint32_t cutoff = e.cutoff;
    const uint32_t right_symbol = e.right_value;
    uint32_t symbol = bucket;
    uint32_t offset = pos;
    uint32_t freq = e.freq0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // One compare, three conditional moves.
    asm("cmpl %[cutoff], %[pos]\n\t"
        "cmovael %[right_symbol], %[symbol]\n\t"
        "cmovael %[right_offset], %[offset]\n\t"
        "cmovael %[right_freq], %[freq]"
        : [symbol] "+r"(symbol), [offset] "+r"(offset), [freq] "+r"(freq)
        : [pos] "r"(pos), [cutoff] "r"(cutoff), [right_symbol] "r"(right_symbol),
          [right_offset] "r"(right_offset), [right_freq] "r"(right_freq)
        : "cc");
#else
    // One mask selects every field.
    const uint32_t right = 0u - static_cast<uint32_t>(pos >= cutoff);
    symbol ^= (symbol ^ right_symbol) & right;
    offset ^= (offset ^ right_offset) & right;
    freq ^= (freq ^ right_freq) & right;
#endif
    const uint32_t state = freq * (*state_io >> kAnsLogTabSize) + offset;
    if (kRefill) {
      // Most symbols take no bits: the state stays above the bound, and a
      // loop keeps its registers for them.
      if (__builtin_expect(state < kAnsRenormLowerBound, 0)) {
        reader->Refill();
        *state_io = (state << 16) | static_cast<uint32_t>(reader->PeekFull() & 0xFFFF);
        reader->Consume(16);
      } else {
        *state_io = state;
      }
      return symbol;
    }
    const bool renormalize = state < kAnsRenormLowerBound;
    const uint32_t refilled = (state << 16) | static_cast<uint32_t>(reader->PeekFull() & 0xFFFF);
    *state_io = renormalize ? refilled : state;
    reader->Consume(renormalize ? 16 : 0);
    return symbol;
  }

  uint32_t CopyStep() {
    const uint32_t value = window_[copy_pos_++ & window_mask_];
    --num_to_copy_;
    window_[num_decoded_++ & window_mask_] = value;
    return value;
  }

  uint32_t StartCopy(uint32_t token, BitReader* reader);

  const AnsAliasEntry* alias_tables_ = nullptr;
  const PrefixCodeTable* prefix_tables_ = nullptr;
  const HybridIntegerConfig* configs_ = nullptr;
  // The lowest split token of configs_ (0 for none).
  uint32_t min_split_token_ = 0;
  bool use_prefix_code_ = false;
  uint32_t state_ = kAnsSignature;
  uint32_t log_alpha_size_ = 0;
  uint32_t log_bucket_size_ = 0;
  uint32_t bucket_mask_ = 0;

  AlignedBuffer window_buffer_;
  uint32_t* window_ = nullptr;
  // Entries of the window (a power of two, at most kLz77WindowSize) less 1.
  uint32_t window_mask_ = 0;
  uint32_t num_decoded_ = 0;
  uint32_t num_to_copy_ = 0;
  uint32_t copy_pos_ = 0;
  uint32_t distance_histogram_ = 0;
  uint32_t min_length_ = 0;
  uint32_t min_symbol_ = kLz77NoMinSymbol;
  HybridIntegerConfig length_config_;
  // Copy distances of the special distance symbols, at least 1 and
  // saturated at 2^20 + 1 (all longer distances behave alike).
  uint32_t special_distances_[kNumSpecialDistances] = {0};
  uint32_t num_special_distances_ = 0;
};

// The free form of SymbolReader::Create.
inline ValueOrStatus<SymbolReader> CreateSymbolReader(const EntropyCodeSet& code, BitReader* reader,
                                                      uint64_t distance_multiplier,
                                                      uint64_t max_reads = kLz77WindowSize) {
  return SymbolReader::Create(code, reader, distance_multiplier, max_reads);
}

}  // namespace vog

#endif  // DECODE_SYMBOL_READER_H_
