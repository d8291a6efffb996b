// SPDX-License-Identifier: BSD-3-Clause
// Context map writing: simple form, or a nested entropy code over the
// entries or their move-to-front form.
#include "encode_entropy/context_map_writer.h"

#include <algorithm>

#include "core/fields.h"
#include "decode/entropy_params.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {

// Chooses and writes the cheapest bit layout for a list of histogram indices, and writes the block
// context map whose last field is such a list. WriteContextMap turns the indices into two token
// streams, one of them through MoveToFrontTransform, and sizes both with BuildEntropyCode before a
// bit goes out. It then writes either fixed-width entries or the cheaper stream, building that
// code a second time with the real writer. WriteBlockContextMap puts its thresholds first and
// hands the map to WriteContextMap.
std::vector<uint8_t> MoveToFrontTransform(const std::vector<uint8_t>& context_map) {
  std::vector<uint8_t> out(context_map.size());
  if (context_map.empty()) return out;
  const uint8_t max_value = *std::max_element(context_map.begin(), context_map.end());
  // At most 256 values, so a position fits in a byte.
  std::vector<uint8_t> list(static_cast<size_t>(max_value) + 1);
  for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < context_map.size(); ++i) {
    const uint8_t value = context_map[i];
    // The search succeeds for each entry, because the list stays a permutation of 0 to max_value.
    const size_t position =
        static_cast<size_t>(std::find(list.begin(), list.end(), value) - list.begin());
    out[i] = static_cast<uint8_t>(position);
    list.erase(list.begin() + position);
    list.insert(list.begin(), value);
  }
  return out;
}

// Bad input fails here before any bit is written.
Status WriteContextMap(const std::vector<uint8_t>& context_map, size_t num_histograms,
                       BitWriter* writer, size_t layer, EncoderStats* stats) {
  if (num_histograms == 0 || num_histograms > kMaxHistograms) {
    return VOG_FAILURE("%zu histograms", num_histograms);
  }
  for (uint8_t entry : context_map) {
    if (entry >= num_histograms) return VOG_FAILURE("context map entry %u", entry);
  }
  // Every entry is 0 by the check above, so a width of 0 bits says it all.
  if (num_histograms == 1) {
    return writer->WriteBounded(3, layer, stats, [&]() -> Status {
      writer->Write(1, 1);
      writer->Write(2, 0);
      return STATUS_OK;
    });
  }
  const std::vector<uint8_t> mtf = MoveToFrontTransform(context_map);
  std::vector<TokenStream> plain(1), moved(1);
  for (size_t i = 0; i < context_map.size(); ++i) {
    plain[0].emplace_back(0, context_map[i]);
    moved[0].emplace_back(0, mtf[i]);
  }
  EntropyEncodingOptions options;
  options.hybrid_integer_method = kHybridIntegerSplit201;
  // The reader refuses LZ77 in the nested code of a map this short.
  if (context_map.size() < kContextMapMinContextsForLz77) options.lz77_method = kLz77None;
  const VogMemoryManager* manager = writer->manager();
  // Estimates run without a writer, which leaves the streams as they are.
  size_t plain_cost, mtf_cost;
  {
    // Each build starts from empty tables, since a code with one context fails on tables that
    // already hold histograms.
    EntropyEncodingTables tables;
    std::vector<uint8_t> map;
    VOG_ASSIGN_OR_RETURN(plain_cost, BuildEntropyCode(manager, options, 1, &plain, &tables, &map,
                                                      nullptr, 0, nullptr));
  }
  {
    EntropyEncodingTables tables;
    std::vector<uint8_t> map;
    VOG_ASSIGN_OR_RETURN(mtf_cost, BuildEntropyCode(manager, options, 1, &moved, &tables, &map,
                                                    nullptr, 0, nullptr));
  }
  // On a tie the plain entries win.
  const bool use_mtf = mtf_cost < plain_cost;
  // The smallest width that holds every index: 5 histograms need 3 bits, 4 need 2.
  size_t entry_bits = 0;
  while ((size_t{1} << entry_bits) < num_histograms) ++entry_bits;
  const size_t simple_cost = entry_bits * context_map.size();
  // The width has to fit the 2-bit field written below, and a tie goes to the entropy-coded form.
  if (entry_bits <= kContextMapMaxBitsPerEntry && simple_cost < plain_cost &&
      simple_cost < mtf_cost) {
    return writer->WriteBounded(simple_cost + 3, layer, stats, [&]() -> Status {
      writer->Write(1, 1);
      writer->Write(2, entry_bits);
      for (uint8_t entry : context_map) writer->Write(entry_bits, entry);
      return STATUS_OK;
    });
  }
  std::vector<TokenStream>* chosen = use_mtf ? &moved : &plain;
  return writer->WriteBounded(2 + 24 * static_cast<uint64_t>(context_map.size()), layer, stats,
                              [&]() -> Status {
                                writer->Write(1, 0);
                                writer->Write(1, use_mtf ? 1 : 0);
                                EntropyEncodingTables tables;
                                std::vector<uint8_t> map;
                                // With LZ77 on, the nested code gains a second context for
                                // distances, so this call enters WriteContextMap again for a map
                                // of two entries.
                                VOG_RETURN_IF_ERROR(BuildEntropyCode(manager, options, 1, chosen,
                                                                     &tables, &map, writer, layer,
                                                                     stats)
                                                        .status());
                                // Reads the tokens through `chosen` after the build, because a
                                // written code replaces that stream with its LZ77 form and the
                                // tables match only the replaced one.
                                return EncodeTokens((*chosen)[0], tables, map, 0, writer)
                                    .status();
                              });
}

Status WriteBlockContextMap(const std::vector<int32_t> dc_thresholds[3],
                            const std::vector<uint32_t>& qf_thresholds,
                            const std::vector<uint8_t>& context_map, size_t num_contexts,
                            BitWriter* writer, EncoderStats* stats) {
  constexpr size_t kLayer = 12;
  // The four ranges join without gaps: 0 to 15, 16 to 271, 272 to 65807, then the rest. A folded
  // value of 300 takes the third, as 28 in 16 bits.
  constexpr U32Distributions kDcThresholdDistributions(Bits(4), BitsOffset(8, 16),
                                                       BitsOffset(16, 272), BitsOffset(32, 65808));
  // These reach 299, which with the offset of one below covers thresholds 1 to 300.
  constexpr U32Distributions kQfThresholdDistributions(Bits(2), BitsOffset(3, 4), BitsOffset(5, 12),
                                                       BitsOffset(8, 44));
  size_t thresholds = qf_thresholds.size();
  for (int c = 0; c < 3; ++c) {
    if (dc_thresholds[c].size() > 15) return VOG_FAILURE("%zu DC thresholds", dc_thresholds[c].size());
    thresholds += dc_thresholds[c].size();
  }
  if (qf_thresholds.size() > 15) return VOG_FAILURE("%zu quant-field thresholds", qf_thresholds.size());
  // A threshold takes at most 34 bits: a 2-bit selector and 32 bits of value.
  const uint64_t max_bits = 34 * static_cast<uint64_t>(thresholds) +
                            10 * static_cast<uint64_t>(context_map.size()) + 1033;
  return writer->WriteBounded(max_bits, kLayer, stats, [&]() -> Status {
    // The size test has to precede std::equal, which would read past the default table for a
    // longer map.
    const bool is_default =
        thresholds == 0 && context_map.size() == kDefaultBlockContextMapSize &&
        std::equal(context_map.begin(), context_map.end(), kDefaultBlockContextMap);
    if (is_default) {
      writer->Write(1, 1);
      return STATUS_OK;
    }
    writer->Write(1, 0);
    for (int c = 0; c < 3; ++c) {
      writer->Write(4, dc_thresholds[c].size());
      for (int32_t v : dc_thresholds[c]) {
        // Sign folded into bit 0.
        const uint32_t folded = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
        VOG_RETURN_IF_ERROR(WriteU32(kDcThresholdDistributions, folded, writer));
      }
    }
    writer->Write(4, qf_thresholds.size());
    for (uint32_t t : qf_thresholds) {
      // Thresholds are sent less one, and 0 would wrap to 4294967295.
      if (t == 0) return VOG_FAILURE("quant-field threshold 0");
      VOG_RETURN_IF_ERROR(WriteU32(kQfThresholdDistributions, t - 1, writer));
    }
    return WriteContextMap(context_map, num_contexts, writer, kLayer, stats);
  });
}

}  // namespace vog
