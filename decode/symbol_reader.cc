// SPDX-License-Identifier: BSD-3-Clause
// Creation of symbol readers and the slow paths of LZ77 copies.
#include "decode/symbol_reader.h"

#include <string.h>

#include <algorithm>

namespace vog {

ValueOrStatus<SymbolReader> SymbolReader::Create(const EntropyCodeSet& code, BitReader* reader,
                                                 uint64_t distance_multiplier,
                                                 uint64_t max_reads) {
  SymbolReader out;
  if (code.lz77.enabled) {
    // A stream of n integers never copies from further back than n, so a
    // window of n entries holds everything a full one would: a small image
    // gets a small window instead of 4 MB.
    uint32_t window_size = 1;
    while (window_size < kLz77WindowSize && window_size < max_reads) window_size <<= 1;
    out.window_mask_ = window_size - 1;
    // The window is not cleared: copies only ever read entries that were
    // written, or entries zeroed for a copy before anything was decoded.
    VOG_ASSIGN_OR_RETURN(
        out.window_buffer_,
        AllocateAlignedBuffer(code.memory_manager, size_t{window_size} * sizeof(uint32_t), 0));
    out.window_ = out.window_buffer_.As<uint32_t>();
    out.distance_histogram_ = code.lz77.distance_histogram;
    out.length_config_ = code.lz77.length_config;
    out.min_length_ = code.lz77.min_length;
    out.min_symbol_ = code.lz77.min_symbol;
    if (distance_multiplier != 0) {
      out.num_special_distances_ = kNumSpecialDistances;
      for (uint32_t i = 0; i < kNumSpecialDistances; ++i) {
        const uint64_t distance = SpecialDistance(i, distance_multiplier);
        out.special_distances_[i] =
            static_cast<uint32_t>(std::min<uint64_t>(distance, kLz77WindowSize + 1));
      }
    }
  }
  out.alias_tables_ = code.alias_tables.As<AnsAliasEntry>();
  out.prefix_tables_ = code.prefix_tables.data();
  out.configs_ = code.hybrid_configs.data();
  if (!code.hybrid_configs.empty()) {
    out.min_split_token_ = code.hybrid_configs[0].split_token;
    for (const HybridIntegerConfig& config : code.hybrid_configs) {
      out.min_split_token_ = std::min(out.min_split_token_, config.split_token);
    }
  }
  out.use_prefix_code_ = code.use_prefix_code;
  if (code.use_prefix_code) {
    out.state_ = kAnsSignature;
  } else {
    out.state_ = static_cast<uint32_t>(reader->ReadBits(32));
    out.log_alpha_size_ = code.log_alpha_size;
    out.log_bucket_size_ = kAnsLogTabSize - code.log_alpha_size;
    out.bucket_mask_ = (1u << out.log_bucket_size_) - 1;
  }
  return out;
}

uint32_t SymbolReader::StartCopy(uint32_t token, BitReader* reader) {
  num_to_copy_ = DecodeHybridInteger(length_config_, token - min_symbol_, reader) + min_length_;
  reader->Refill();
  const uint32_t distance_token = ReadSymbol(distance_histogram_, reader);
  const uint32_t d = DecodeHybridInteger(configs_[distance_histogram_], distance_token, reader);
  // In 64 bits: d - num_special_distances + 1 would wrap to 0 in 32 bits for
  // d = 2^32 - 1 without special distances, and a distance of 0 with values
  // already decoded would copy window entries never written.
  uint64_t distance =
      d < num_special_distances_ ? special_distances_[d] : uint64_t{d} - num_special_distances_ + 1;
  distance = std::min<uint64_t>(distance, num_decoded_);
  const uint64_t window_size = uint64_t{window_mask_} + 1;
  if (distance > window_size) {
    copy_pos_ = num_decoded_ - static_cast<uint32_t>(window_size);
  } else {
    copy_pos_ = num_decoded_ - static_cast<uint32_t>(distance);
    if (distance == 0) {
      // Nothing decoded yet: the copy yields zeros.
      const size_t zeros = std::min<uint64_t>(num_to_copy_, window_size);
      memset(window_, 0, zeros * sizeof(uint32_t));
    }
  }
  // The length wrapped in 32 bits: this read gives 0 and the wrapped count is
  // replayed by the following reads.
  if (num_to_copy_ < min_length_) return 0;
  return CopyStep();
}

bool SymbolReader::IsSingleValueAndAdvance(size_t histogram, uint32_t* value, size_t count) {
  if (use_prefix_code_) return false;
  const AnsSymbolPosition s = LookupState(histogram);
  const uint32_t symbol = s.symbol;
  if (s.freq != kAnsTabSize) return false;
  if (symbol >= configs_[histogram].split_token || symbol >= min_symbol_) return false;
  *value = symbol;
  if (window_ != nullptr) {
    // Only the last window's worth of the appended values can still be
    // copied.
    const size_t stored = std::min<size_t>(count, size_t{window_mask_} + 1);
    const uint32_t first = num_decoded_ + static_cast<uint32_t>(count - stored);
    for (size_t i = 0; i < stored; ++i) {
      window_[(first + static_cast<uint32_t>(i)) & window_mask_] = symbol;
    }
    num_decoded_ += static_cast<uint32_t>(count);
  }
  return true;
}

void SymbolReader::WriteBack(const LocalRle& local) {
  num_decoded_ = local.num_decoded_;
  num_to_copy_ = local.num_to_copy_;
  // Copies of distance 1 read only the entry before the next one, and the
  // copy under way continues from it.
  window_[(num_decoded_ - 1) & window_mask_] = local.last_;
  if (num_to_copy_ > 0) copy_pos_ = num_decoded_ - 1;
}

bool SymbolReader::UsesOnlyRleCopies() const {
  // Without special distances, distance symbol 1 means distance 2.
  if (window_ == nullptr || !use_prefix_code_ || num_special_distances_ == 0) return false;
  const PrefixCodeEntry* table = prefix_tables_[distance_histogram_].entries.data();
  for (size_t i = 0; i < 8; ++i) {
    if (table[i].bits != 0 || table[i].value != 1) return false;
  }
  return configs_[distance_histogram_].split_token < 2;
}

}  // namespace vog
