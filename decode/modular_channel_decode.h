// SPDX-License-Identifier: BSD-3-Clause
// Decoding of one channel of a modular stream: the general path (properties,
// tree walk, prediction) and the shortcuts that give the same samples.
// A template over the symbol source so that tests can compare the paths on
// random residuals; the stream decoder instantiates it with SymbolReader.
#ifndef DECODE_MODULAR_CHANNEL_DECODE_H_
#define DECODE_MODULAR_CHANNEL_DECODE_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/always_inline.h"
#include "core/bit_reader.h"
#include "core/status.h"
#include "core/zigzag.h"
#include "decode/channel_decode_options.h"
#include "decode/ma_tree.h"
#include "decode/ma_tree_leaf_finder.h"
#include "decode/modular_image.h"
#include "decode/predictors.h"
#include "decode/prefix_residual_table.h"
#include "decode/symbol_reader.h"
#include "decode/weighted_predictor.h"
#include "decode/weighted_predictor_rows.h"

namespace vog {

namespace modular_internal {

// How the integers of a stream are read, chosen once per channel: through
// the LZ77 copy state, or straight from prefix codes or ANS.
enum class SymbolRead { kLz77, kPrefix, kAns };

inline int32_t ClampToLookup(int32_t v) {
  return std::min(std::max(v, -kLookupTableOffset), kLookupTableOffset - 1) + kLookupTableOffset;
}

template <SymbolRead kRead, typename Reader>
VOG_ALWAYS_INLINE uint32_t Read(Reader* symbols, size_t histogram, BitReader* br) {
  if (kRead == SymbolRead::kLz77) return symbols->ReadHybridInteger(histogram, br);
  return symbols->template ReadHybridIntegerNoLz77<kRead == SymbolRead::kPrefix>(histogram, br);
}

// Calls run(read) once for a run of `count` integers, where read(histogram)
// gives the next integer of the stream: for a SymbolReader without LZ77
// whose reads stay clear of the last bytes of the input, with the reader's
// state in locals for the whole run; otherwise through the reader.
// With kBucketConstant, ANS runs take the set's bucket size as a constant
// (one copy of the run per size; the loops whose registers it frees gain).
template <SymbolRead kRead, bool kBucketConstant = false, typename Reader, typename RunFn>
VOG_ALWAYS_INLINE void DecodeRunOfIntegers(Reader* symbols, BitReader* br, size_t count,
                                           const RunFn& run) {
  if constexpr (std::is_same<Reader, SymbolReader>::value && kRead != SymbolRead::kLz77) {
    if (br->FastBytesLeft() > count * SymbolReader::kMaxBytesPerInteger + 8) {
      LocalBitReader bits(*br);
      SymbolReader::LocalNoLz77 local = symbols->Local();
      if constexpr (kRead == SymbolRead::kAns && kBucketConstant) {
        ForAnsBucketSize(local.log_bucket_size(), [&](auto log_bucket_size)
                                                      VOG_ALWAYS_INLINE_LAMBDA {
          run([&](uint32_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
            return local.template ReadAnsHybridInteger<decltype(log_bucket_size)::value>(
                histogram, &bits);
          });
        });
      } else {
        run([&](uint32_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
          return local.template ReadHybridInteger<kRead == SymbolRead::kPrefix>(histogram, &bits);
        });
      }
      bits.WriteBack(br);
      symbols->WriteBack(local);
      return;
    }
  }
  run([&](uint32_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
    return Read<kRead>(symbols, histogram, br);
  });
}

// How many rows whose reads take at most `row_bytes` bytes each a
// LocalBitReader copied from `br` can read: their reads stay clear of the
// last 8 bytes of the input.
inline size_t RowsThatFit(const BitReader& br, size_t row_bytes) {
  const size_t left = br.FastBytesLeft();
  return left > 8 ? (left - 9) / row_bytes : 0;
}

// Calls rows(y_begin, y_end, read) over rows 0 .. h - 1 of a channel w
// samples wide, where read(histogram) gives the next integer of the stream.
// For a SymbolReader without LZ77, or with LZ77 copies that are all runs
// (UsesOnlyRleCopies), stretches of rows whose reads stay clear of the last
// bytes of the input read with the reader's state in locals; the rest goes
// through the reader. `rle_only` is UsesOnlyRleCopies(), asked once.
template <SymbolRead kRead, typename Reader, typename RowsFn>
VOG_ALWAYS_INLINE void ForEachRowStretch(Reader* symbols, BitReader* br, size_t w, size_t h,
                                         bool rle_only, RowsFn&& rows) {
  auto through_reader = [&](size_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
    return Read<kRead>(symbols, histogram, br);
  };
  if constexpr (std::is_same<Reader, SymbolReader>::value) {
    if (kRead != SymbolRead::kLz77 || rle_only) {
      const size_t row_bytes = w * SymbolReader::kMaxBytesPerInteger;
      size_t y = 0;
      while (y < h) {
        const size_t fit = RowsThatFit(*br, row_bytes);
        if (fit == 0) break;
        const size_t end = y + std::min(fit, h - y);
        LocalBitReader bits(*br);
        if constexpr (kRead == SymbolRead::kLz77) {
          SymbolReader::LocalRle local = symbols->MakeLocalRle();
          rows(y, end, [&](size_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
            return local.ReadHybridInteger(histogram, &bits);
          });
          symbols->WriteBack(local);
        } else {
          SymbolReader::LocalNoLz77 local = symbols->Local();
          rows(y, end, [&](size_t histogram) VOG_ALWAYS_INLINE_LAMBDA {
            return local.template ReadHybridInteger<kRead == SymbolRead::kPrefix>(histogram,
                                                                                  &bits);
          });
          symbols->WriteBack(local);
        }
        bits.WriteBack(br);
        y = end;
      }
      if (y < h) rows(y, h, through_reader);
      return;
    }
  }
  rows(size_t{0}, h, through_reader);
}

// Stores sample(N, W, NW) for every sample of rows [y_begin, y_end) in row
// order. The first row and column take the edge rules; elsewhere the three
// neighbours are plain loads.
template <typename SampleFn>
VOG_ALWAYS_INLINE void GradientRows(ModularChannel* channel, size_t y_begin, size_t y_end,
                                    SampleFn&& sample) {
  const size_t w = channel->w;
  const intptr_t stride = static_cast<intptr_t>(channel->stride());
  for (size_t y = y_begin; y < y_end; ++y) {
    int32_t* row = channel->Row(y);
    if (y == 0) {
      for (size_t x = 0; x < w; ++x) {
        const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, w);
        row[x] = sample(nb.n, nb.w, nb.nw);
      }
      continue;
    }
    const int32_t* above = row - stride;
    // x = 0: W, N and NW are all the sample above.
    row[0] = sample(above[0], above[0], above[0]);
    for (size_t x = 1; x < w; ++x) row[x] = sample(above[x], row[x - 1], above[x - 1]);
  }
}

// Calls sample(N, W, NW, read) for every sample in row order and stores its
// result, with read as ForEachRowStretch gives it.
template <SymbolRead kRead, typename Reader, typename SampleFn>
inline void ForEachGradientSample(ModularChannel* channel, Reader* symbols, BitReader* br,
                                  bool rle_only, SampleFn&& sample) {
  ForEachRowStretch<kRead>(symbols, br, channel->w, channel->h, rle_only,
                           [&](size_t y_begin, size_t y_end, auto&& read) VOG_ALWAYS_INLINE_LAMBDA {
    GradientRows(channel, y_begin, y_end,
                 [&](int32_t n, int32_t w_value, int32_t nw) VOG_ALWAYS_INLINE_LAMBDA {
                   return sample(n, w_value, nw, read);
                 });
  });
}

// The single-leaf gradient path of a prefix-coded histogram (with LZ77 only
// when every copy is a run of the previous integer, as UsesOnlyRleCopies
// says). For stretches of rows whose reads stay clear of the last bytes of
// the input, with the bit reader and the symbol reader in locals, residuals
// whose code and raw bits fit the table's window come from one lookup, the
// LZ77 runs from the loop itself, the rest through the symbol reader; the
// other rows go through the reader.
template <SymbolRead kRead>
void DecodeGradientWithResidualTable(ModularChannel* channel, SymbolReader* symbols,
                                     BitReader* br, uint32_t histogram,
                                     const PrefixResidualTable& table) {
  static_assert(kRead != SymbolRead::kAns, "prefix codes only");
  constexpr bool kRuns = kRead == SymbolRead::kLz77;
  const size_t w = channel->w, h = channel->h;
  const size_t row_bytes = w * SymbolReader::kMaxBytesPerInteger;
  auto rows = [&](size_t y_begin, size_t y_end, auto&& residual) VOG_ALWAYS_INLINE_LAMBDA {
    GradientRows(channel, y_begin, y_end,
                 [&](int32_t n, int32_t w_value, int32_t nw) VOG_ALWAYS_INLINE_LAMBDA {
                   return ReconstructSample(ClampedGradient(n, w_value, nw), 1, residual());
                 });
  };
  size_t y = 0;
  while (y < h) {
    const size_t fit = RowsThatFit(*br, row_bytes);
    if (fit == 0) break;
    const size_t end = y + std::min(fit, h - y);
    // The loop's state never has its address taken, so that it stays in
    // registers: the symbol reader's calls work on copies.
    LocalBitReader bits(*br);
    SymbolReader::LocalRle rle{};
    SymbolReader::LocalNoLz77 plain{};
    // A run under way (counted as read), and the integers read since the
    // run state was last brought up to date, the last of them `last`.
    uint32_t run_left = 0, pending = 0;
    int32_t run_residual = 0, last = 0;
    auto take_run = [&]() VOG_ALWAYS_INLINE_LAMBDA {
      run_left = rle.TakeRun();
      run_residual = UnpackSigned(rle.last());
    };
    auto add_pending = [&]() VOG_ALWAYS_INLINE_LAMBDA {
      if (pending != 0) rle.AddIntegers(pending, PackSigned(last));
      pending = 0;
    };
    if constexpr (kRuns) {
      rle = symbols->MakeLocalRle();
      take_run();
    } else {
      plain = symbols->Local();
    }
    bits.Refill();
    // A whole entry takes at most PrefixResidualTable::kBits bits and a
    // refill leaves at least 56: every other read refills.
    static_assert(2 * PrefixResidualTable::kBits <= 56, "two reads between refills");
    bool refill = false;
    auto slow = [&]() VOG_ALWAYS_INLINE_LAMBDA {
      LocalBitReader b = bits;
      uint32_t value;
      if constexpr (kRuns) {
        add_pending();
        SymbolReader::LocalRle r = rle;
        value = r.ReadHybridInteger(histogram, &b);
        rle = r;
        // A run that starts here gives the rest of its integers from the loop.
        take_run();
      } else {
        SymbolReader::LocalNoLz77 p = plain;
        value = p.template ReadHybridInteger<true>(histogram, &b);
        plain = p;
      }
      // The read may have taken the bits of the next two: the next one
      // refills.
      bits = b;
      refill = false;
      return UnpackSigned(value);
    };
    rows(y, end, [&]() VOG_ALWAYS_INLINE_LAMBDA {
      if constexpr (kRuns) {
        if (run_left != 0) {
          --run_left;
          return run_residual;
        }
      }
      refill = !refill;
      if (refill) bits.Refill();
      const uint32_t entry = table.Lookup(bits.PeekFull());
      if (__builtin_expect(PrefixResidualTable::IsWhole(entry), 1)) {
        bits.Consume(PrefixResidualTable::BitsTaken(entry));
        last = PrefixResidualTable::Residual(entry);
        ++pending;
        return last;
      }
      return slow();
    });
    if constexpr (kRuns) {
      add_pending();
      rle.GiveBackRun(run_left);
      const SymbolReader::LocalRle out = rle;
      symbols->WriteBack(out);
    } else {
      const SymbolReader::LocalNoLz77 out = plain;
      symbols->WriteBack(out);
    }
    const LocalBitReader out_bits = bits;
    out_bits.WriteBack(br);
    y = end;
  }
  if (y < h) {
    rows(y, h, [&]() VOG_ALWAYS_INLINE_LAMBDA {
      return UnpackSigned(Read<kRead>(symbols, histogram, br));
    });
  }
}

// True when the walk of `flat` reads no property but 0..2 (set per row),
// 9..12 and 15, and every leaf predicts with the gradient or the weighted
// predictor. A leaf child stands in its parent with property 0.
inline bool IsDifferenceTree(const FlatMaTree& flat) {
  auto allowed = [](int32_t p) { return p <= 2 || (p >= 9 && p <= 12) || p == 15; };
  for (const FlatMaTreeNode& node : flat.nodes) {
    if (node.IsLeaf()) {
      if (node.predictor() != kPredictGradient && node.predictor() != kPredictWeighted) return false;
    } else if (!allowed(node.property0) || !allowed(node.property_left) ||
               !allowed(node.property_right)) {
      return false;
    }
  }
  return true;
}

// One sample of the tree path: properties 3..15 from the neighbourhood (only
// 9..12 and 15 for a difference tree), the tree walk, the prediction and the
// residual. kInterior: 0 < x < w - 1; kInRun: the sample is
// number run_index of the weighted predictor's prepared interior run.
template <SymbolRead kRead, bool kUsesWp, bool kDefaultWp, bool kDifferences, size_t kFinderWords,
          bool kInterior, bool kInRun, bool kFlat, typename Reader>
VOG_ALWAYS_INLINE int32_t TreeSample(Reader* symbols, BitReader* br, const FlatMaTreeNode* nodes,
                                     const MaTreeLeafFinder& finder, int32_t* properties,
                                     WeightedPredictorRows* wp, size_t x, const Neighbourhood& nb,
                                     size_t run_index = 0) {
  if (kDifferences && kInRun) {
    // W + N - NW, W - NW, NW - N, N - NE with the last two from the run.
    const WeightedRunTerms& run = wp->run_terms();
    properties[9] = WrapSub(nb.w, run.nw_minus_n[run_index]);
    properties[10] = WrapSub(nb.w, nb.nw);
    properties[11] = run.nw_minus_n[run_index];
    properties[12] = run.n_minus_ne[run_index];
  } else if (kDifferences) {
    FillDifferenceProperties(properties, nb);
  } else {
    FillNeighbourhoodProperties(properties, x, nb);
  }
  int64_t wp_prediction = 0;
  if (kUsesWp && kInRun) {
    wp_prediction = wp->PredictInRun(x, run_index, nb.w, &properties[kWeightedErrorProperty]);
  } else if (kUsesWp) {
    wp_prediction = wp->template Predict<kInterior, kDefaultWp>(
        x, nb.n, nb.w, nb.ne, nb.nw, nb.nn, &properties[kWeightedErrorProperty]);
  }
  uint32_t predictor, multiplier, histogram;
  int32_t offset;
  if constexpr (kFinderWords > 0) {
    const MaTreeLeafFinder::Leaf& leaf =
        kFlat ? finder.FindLeafFlat(properties) : finder.FindLeaf<kFinderWords>(properties);
    predictor = leaf.predictor;
    multiplier = leaf.multiplier;
    histogram = leaf.histogram;
    offset = leaf.offset;
  } else {
    const FlatMaTreeNode& leaf = WalkFlatMaTree(nodes, properties);
    predictor = leaf.predictor();
    multiplier = leaf.multiplier();
    histogram = leaf.child;
    offset = leaf.offset();
  }
  int64_t prediction;
  if (kUsesWp && predictor == kPredictWeighted) {
    prediction = static_cast<int64_t>(static_cast<uint64_t>(wp_prediction) + 3) >> 3;
  } else if (kDifferences) {
    prediction = ClampedGradient(nb.n, nb.w, nb.nw);
  } else {
    prediction = PredictFromNeighbourhood(nb, predictor);
  }
  const int32_t v = ReconstructSample(prediction + offset, multiplier,
                                      UnpackSigned(Read<kRead>(symbols, histogram, br)));
  if (kUsesWp) wp->Update(v, x);
  return v;
}

// The tree path for trees without reference properties: the samples of the
// general path, with the interior of each row (x in [2, w - 3], y >= 2) read
// without edge tests and the weighted predictor kept in row form (with its
// parameters as constants when kDefaultWp; with kDifferences, a tree for
// which IsDifferenceTree holds; with kPlainLeaves, a finder whose leaves
// all have offset 0 and multiplier 1; with kFlat, a finder with its flat
// table, which finds every leaf).
template <SymbolRead kRead, bool kUsesWp, bool kDefaultWp, bool kDifferences, size_t kFinderWords,
          bool kPlainLeaves = false, bool kFlat = false, typename Reader>
Status DecodeTreeChannel(Reader* symbols, BitReader* br, const FlatMaTree& flat,
                         MaTreeLeafFinder* finder_state, const WeightedPredictorHeader& wp_header,
                         size_t c, uint32_t stream_index, ModularImage* image) {
  constexpr bool kFinder = kFinderWords > 0;
  constexpr size_t kWords = kFinder ? kFinderWords : 1;
  const MaTreeLeafFinder& finder = *finder_state;
  ModularChannel& channel = image->channels[c];
  const size_t w = channel.w, h = channel.h;
  const intptr_t stride = static_cast<intptr_t>(channel.stride());
  WeightedPredictorRows wp;
  if (kUsesWp) VOG_RETURN_IF_ERROR(wp.Init(image->memory_manager, wp_header, w));
  const FlatMaTreeNode* nodes = flat.nodes.data();
  int32_t properties[kNumNonReferenceProperties] = {};
  // The properties that depend on W, for the leaf finder's runs.
  int32_t west_values[kNumNonReferenceProperties] = {};
  properties[0] = static_cast<int32_t>(c);
  properties[1] = static_cast<int32_t>(stream_index);
  for (size_t y = 0; y < h; ++y) {
    int32_t* row = channel.Row(y);
    properties[2] = static_cast<int32_t>(y);
    properties[kGradientProperty] = 0;
    if (kUsesWp) wp.StartRow(y);
    if (kFinder) finder_state->StartRow(static_cast<int32_t>(y));
    auto edge = [&](size_t x) {
      row[x] = TreeSample<kRead, kUsesWp, kDefaultWp, kDifferences, kFinderWords, false, false,
                          kFlat>(
          symbols, br, nodes, finder, properties, &wp, x,
          GetNeighbourhood(row + x, stride, x, y, w));
    };
    if (y < 2 || w < 5) {
      for (size_t x = 0; x < w; ++x) edge(x);
      continue;
    }
    const int32_t* above = row - stride;
    const int32_t* above2 = above - stride;
    edge(0);
    edge(1);
    constexpr size_t kRun = WeightedPredictorRows::kRunLength;
    for (size_t x0 = 2; x0 + 2 < w; x0 += kRun) {
      const size_t count = std::min(kRun, w - 2 - x0);
      // Runs take the default parameters only; other streams predict
      // sample by sample.
      if (kUsesWp && kDefaultWp) wp.PrepareRun(above, x0, count);
      if constexpr (kDifferences && kDefaultWp && kFinder) {
        // Only W changes the properties and the prediction of a sample
        // along the run; the rest comes from the run terms.
        const WeightedRunTerms& run = wp.run_terms();
        // What the row and the properties from the row above leave
        // possible: masks, or the flat table's index without the properties
        // that depend on W.
        uint64_t run_masks[kFlat ? 1 : kRun * kWords];
        uint32_t run_parts[kFlat ? kRun : 1];
        if constexpr (kFlat) {
          const uint32_t row_part = finder.flat_row_part();
          for (size_t i = 0; i < count; ++i) {
            run_parts[i] = row_part + finder.FlatPart(11, run.nw_minus_n[i]) +
                           finder.FlatPart(12, run.n_minus_ne[i]);
          }
        } else {
          finder.FillRunMasks<kWords>(run.nw_minus_n, run.n_minus_ne, count, run_masks);
        }
        auto leaf_in_run = [&](size_t i, int32_t p9, int32_t p10, int32_t p15)
                               VOG_ALWAYS_INLINE_LAMBDA -> const MaTreeLeafFinder::Leaf& {
          if constexpr (kFlat) {
            return finder.FlatLeaf(run_parts[i] + finder.FlatPart(9, p9) +
                                   finder.FlatPart(10, p10) + finder.FlatPart(15, p15));
          } else {
            return finder.FindLeafInRun<kWords>(run_masks + i * kWords, p9, p10, p15);
          }
        };
        auto decode_run = [&](auto&& read_integer) VOG_ALWAYS_INLINE_LAMBDA {
          wp.DecodeRun(row, x0, count,
                       [&](size_t i, size_t x, int32_t w_value, int32_t property15,
                           int64_t wp_prediction) VOG_ALWAYS_INLINE_LAMBDA {
                         const int32_t n = above[x], nw = above[x - 1];
                         const int32_t nw_minus_n = run.nw_minus_n[i];
                         const MaTreeLeafFinder::Leaf& leaf = leaf_in_run(
                             i, WrapSub(w_value, nw_minus_n), WrapSub(w_value, nw), property15);
                         // Both predictions are cheap; which one the leaf takes
                         // follows the data.
                         const int64_t weighted =
                             static_cast<int64_t>(static_cast<uint64_t>(wp_prediction) + 3) >> 3;
                         const int64_t prediction =
                             SelectBranchless(leaf.predictor == kPredictWeighted, weighted,
                                              int64_t{ClampedGradient(n, w_value, nw)});
                         if constexpr (kPlainLeaves) {
                           return ReconstructSample(prediction, 1,
                                                    UnpackSigned(read_integer(leaf.histogram)));
                         }
                         return ReconstructSample(prediction + leaf.offset, leaf.multiplier,
                                                  UnpackSigned(read_integer(leaf.histogram)));
                       });
        };
        DecodeRunOfIntegers<kRead, true>(symbols, br, count, decode_run);
        continue;
      }
      if constexpr (kFinder && !kDifferences && (kDefaultWp || !kUsesWp)) {
        // What the row above and the row's splits leave possible, for the
        // whole run; per sample only the tests on what depends on W remain.
        uint64_t run_masks[kRun * kWords];
        finder.FillStaticRunMasks<kWords>(above, above2, x0, count, run_masks);
        auto leaf_at = [&](size_t i, size_t x, int32_t w_value,
                           int32_t property15) VOG_ALWAYS_INLINE_LAMBDA -> const auto& {
          const int32_t n = above[x], nw = above[x - 1], ww = row[x - 2];
          west_values[5] = WrapAbs(w_value);
          west_values[7] = w_value;
          // W less the gradient of the sample before: WW + NW - NWW.
          west_values[8] = WrapSub(WrapSub(w_value, ww), WrapSub(nw, above[x - 2]));
          west_values[9] = WrapAdd(w_value, WrapSub(n, nw));
          west_values[10] = WrapSub(w_value, nw);
          west_values[14] = WrapSub(w_value, ww);
          west_values[15] = property15;
          return finder.FindLeafWithRunMask<kWords>(run_masks + i * kWords, west_values);
        };
        if constexpr (kUsesWp) {
          auto decode_run = [&](auto&& read_integer) VOG_ALWAYS_INLINE_LAMBDA {
            wp.DecodeRun(row, x0, count,
                         [&](size_t i, size_t x, int32_t w_value, int32_t property15,
                             int64_t wp_prediction) VOG_ALWAYS_INLINE_LAMBDA {
                           const MaTreeLeafFinder::Leaf& leaf = leaf_at(i, x, w_value, property15);
                           const int64_t weighted =
                               static_cast<int64_t>(static_cast<uint64_t>(wp_prediction) + 3) >> 3;
                           const int64_t prediction = SelectBranchless(
                               leaf.predictor == kPredictWeighted, weighted,
                               int64_t{ClampedGradient(above[x], w_value, above[x - 1])});
                           return ReconstructSample(prediction + leaf.offset, leaf.multiplier,
                                                    UnpackSigned(read_integer(leaf.histogram)));
                         });
          };
          DecodeRunOfIntegers<kRead>(symbols, br, count, decode_run);
        } else {
          // Every leaf predicts with the gradient.
          auto decode_run = [&](auto&& read_integer) VOG_ALWAYS_INLINE_LAMBDA {
            int32_t w_value = row[x0 - 1];
            for (size_t i = 0; i < count; ++i) {
              const size_t x = x0 + i;
              const MaTreeLeafFinder::Leaf& leaf = leaf_at(i, x, w_value, 0);
              w_value = ReconstructSample(
                  int64_t{ClampedGradient(above[x], w_value, above[x - 1])} + leaf.offset,
                  leaf.multiplier, UnpackSigned(read_integer(leaf.histogram)));
              row[x] = w_value;
            }
          };
          DecodeRunOfIntegers<kRead>(symbols, br, count, decode_run);
        }
        continue;
      }
      for (size_t i = 0; i < count; ++i) {
        const size_t x = x0 + i;
        Neighbourhood nb;
        nb.n = above[x];
        nb.w = row[x - 1];
        nb.nw = above[x - 1];
        nb.ne = above[x + 1];
        nb.ww = row[x - 2];
        nb.nn = above2[x];
        nb.nee = above[x + 2];
        row[x] = TreeSample<kRead, kUsesWp, kDefaultWp, kDifferences, kFinderWords, true, kDefaultWp,
                            kFlat>(
            symbols, br, nodes, finder, properties, &wp, x, nb, i);
      }
    }
    if constexpr (kFinder && !kDifferences && (kDefaultWp || !kUsesWp)) {
      // The runs computed property 8 without carrying property 9: the next
      // sample takes the gradient of sample w - 3 from it.
      properties[kGradientProperty] = WrapSub(WrapAdd(row[w - 4], above[w - 3]), above[w - 4]);
    }
    edge(w - 2);
    edge(w - 1);
  }
  return STATUS_OK;
}

// The weighted-lookup path: a tree of splits on the weighted predictor's
// largest error alone, whose leaves all predict with it; the channel is wider
// than 8 samples.
template <SymbolRead kRead, bool kDefaultWp, typename Reader>
Status DecodeWeightedLookupChannel(Reader* symbols, BitReader* br,
                                   const WeightedPredictorHeader& wp_header,
                                   const MaTreeLookupTable& table, ModularChannel* channel,
                                   const VogMemoryManager* memory_manager) {
  const size_t w = channel->w, h = channel->h;
  const intptr_t stride = static_cast<intptr_t>(channel->stride());
  WeightedPredictorRows wp;
  VOG_RETURN_IF_ERROR(wp.Init(memory_manager, wp_header, w));
  const uint8_t* histograms = table.histogram;
  auto finish = [&](int32_t* row, size_t x, int64_t prediction,
                    int32_t max_error) VOG_ALWAYS_INLINE_LAMBDA {
    const uint32_t histogram = histograms[ClampToLookup(max_error)];
    const int64_t guess = static_cast<int64_t>(static_cast<uint64_t>(prediction) + 3) >> 3;
    row[x] = ReconstructSample(guess, 1, UnpackSigned(Read<kRead>(symbols, histogram, br)));
    wp.Update(row[x], x);
  };
  for (size_t y = 0; y < h; ++y) {
    int32_t* row = channel->Row(y);
    wp.StartRow(y);
    auto edge = [&](size_t x) VOG_ALWAYS_INLINE_LAMBDA {
      const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, w);
      int32_t max_error;
      const int64_t prediction = wp.template Predict<false, kDefaultWp>(
          x, nb.n, nb.w, nb.ne, nb.nw, nb.nn, &max_error);
      finish(row, x, prediction, max_error);
    };
    if (y < 2) {
      for (size_t x = 0; x < w; ++x) edge(x);
      continue;
    }
    const int32_t* above = row - stride;
    const int32_t* above2 = above - stride;
    edge(0);
    // w > 8, so the interior is not empty.
    constexpr size_t kRun = WeightedPredictorRows::kRunLength;
    for (size_t x0 = 1; x0 + 1 < w; x0 += kRun) {
      const size_t count = std::min(kRun, w - 1 - x0);
      if constexpr (kDefaultWp) {
        // The whole run with the predictor's state carried in locals; the
        // largest error picks the histogram.
        wp.PrepareRun(above, x0, count);
        auto decode_run = [&](auto&& read_integer) VOG_ALWAYS_INLINE_LAMBDA {
          wp.DecodeRun(row, x0, count,
                       [&](size_t, size_t, int32_t, int32_t max_error,
                           int64_t prediction) VOG_ALWAYS_INLINE_LAMBDA {
                         const uint32_t histogram = histograms[ClampToLookup(max_error)];
                         const int64_t guess =
                             static_cast<int64_t>(static_cast<uint64_t>(prediction) + 3) >> 3;
                         return ReconstructSample(guess, 1,
                                                  UnpackSigned(read_integer(histogram)));
                       });
        };
        DecodeRunOfIntegers<kRead, true>(symbols, br, count, decode_run);
        continue;
      }
      for (size_t i = 0; i < count; ++i) {
        const size_t x = x0 + i;
        int32_t max_error;
        const int64_t prediction = wp.template Predict<true, false>(
            x, above[x], row[x - 1], above[x + 1], above[x - 1], above2[x], &max_error);
        finish(row, x, prediction, max_error);
      }
    }
    edge(w - 1);
  }
  return STATUS_OK;
}

template <SymbolRead kRead, typename Reader>
Status DecodeChannelWith(Reader* symbols, BitReader* br, const FlatMaTree& flat,
                         const WeightedPredictorHeader& wp_header, size_t c,
                         uint32_t stream_index, MaTreeLookupTable* table, ModularImage* image,
                         const ChannelDecodeOptions& options) {
  ModularChannel& channel = image->channels[c];
  const size_t w = channel.w, h = channel.h;
  const intptr_t stride = static_cast<intptr_t>(channel.stride());
  auto set_path = [&](ChannelPath path) {
    if (options.path_taken != nullptr) *options.path_taken = path;
    if (options.path_counts != nullptr) ++options.path_counts[static_cast<size_t>(path)];
  };
  const std::vector<FlatMaTreeNode>& nodes = flat.nodes;
  bool wp_only = flat.wp_only, gradient_only = flat.gradient_only;
  bool rle_only = false;
  if constexpr (std::is_same<Reader, SymbolReader>::value && kRead == SymbolRead::kLz77) {
    rle_only = symbols->UsesOnlyRleCopies();
  }

  if (!options.force_general_path && nodes.size() == 1) {
    const FlatMaTreeNode& leaf = nodes[0];
    const uint32_t histogram = leaf.child;
    const int64_t offset = leaf.offset();
    const uint32_t multiplier = leaf.multiplier();
    if (leaf.predictor() == kPredictZero) {
      uint32_t value;
      if (symbols->IsSingleValueAndAdvance(histogram, &value, w * h)) {
        set_path(ChannelPath::kSingleValue);
        const int32_t v = ReconstructSample(offset, multiplier, UnpackSigned(value));
        for (size_t y = 0; y < h; ++y) std::fill(channel.Row(y), channel.Row(y) + w, v);
        return STATUS_OK;
      }
      set_path(ChannelPath::kSingleLeafZero);
      ForEachRowStretch<kRead>(symbols, br, w, h, rle_only,
                               [&](size_t y_begin, size_t y_end, auto&& read)
                                   VOG_ALWAYS_INLINE_LAMBDA {
        for (size_t y = y_begin; y < y_end; ++y) {
          int32_t* row = channel.Row(y);
          for (size_t x = 0; x < w; ++x) {
            row[x] = ReconstructSample(offset, multiplier, UnpackSigned(read(histogram)));
          }
        }
      });
      return STATUS_OK;
    }
    if (leaf.predictor() == kPredictGradient && offset == 0 && multiplier == 1) {
      // Runs of LZ77 copies go through the reader's own copy state and
      // window, so a copy that continues into a channel decoded by another
      // path sees the same integers.
      set_path(ChannelPath::kSingleLeafGradient);
      if constexpr (std::is_same<Reader, SymbolReader>::value && kRead != SymbolRead::kAns) {
        // The table pays for itself on channels of a few times its size.
        if ((kRead == SymbolRead::kPrefix || rle_only) &&
            w * h >= 2 * PrefixResidualTable::kSize) {
          PrefixResidualTable residuals;
          BuildPrefixResidualTable(symbols->prefix_code(histogram), symbols->config(histogram),
                                   symbols->min_lz77_symbol(), &residuals);
          DecodeGradientWithResidualTable<kRead>(&channel, symbols, br, histogram, residuals);
          return STATUS_OK;
        }
      }
      ForEachGradientSample<kRead>(
          &channel, symbols, br, rle_only,
          [&](int32_t n, int32_t w_value, int32_t nw, auto&& read) VOG_ALWAYS_INLINE_LAMBDA {
            return ReconstructSample(ClampedGradient(n, w_value, nw), 1,
                                     UnpackSigned(read(histogram)));
          });
      return STATUS_OK;
    }
  }

  if (!options.force_general_path && (wp_only || gradient_only)) {
    if (!BuildMaTreeLookupTable(nodes, table)) wp_only = gradient_only = false;
  }
  if (!options.force_general_path && gradient_only) {
    set_path(ChannelPath::kGradientLookup);
    const uint8_t* histograms = table->histogram;
    ForEachGradientSample<kRead>(
        &channel, symbols, br, rle_only,
        [&](int32_t n, int32_t w_value, int32_t nw, auto&& read) VOG_ALWAYS_INLINE_LAMBDA {
          const int32_t gradient = WrapSub(WrapAdd(w_value, n), nw);
          const uint32_t histogram = histograms[ClampToLookup(gradient)];
          return ReconstructSample(ClampedGradient(n, w_value, nw), 1,
                                   UnpackSigned(read(histogram)));
        });
    return STATUS_OK;
  }

  if (!options.force_general_path && kRead != SymbolRead::kLz77 && wp_only && w > 8) {
    set_path(ChannelPath::kWeightedLookup);
    return WeightedPredictorRows::HasDefaultParameters(wp_header)
               ? DecodeWeightedLookupChannel<kRead, true>(symbols, br, wp_header, *table, &channel,
                                                          image->memory_manager)
               : DecodeWeightedLookupChannel<kRead, false>(symbols, br, wp_header, *table,
                                                           &channel, image->memory_manager);
  }

  const bool uses_wp = flat.uses_wp;
  const size_t num_references = flat.property_count - kNumNonReferenceProperties;
  if (!options.force_general_path && num_references == 0) {
    MaTreeLeafFinder finder;
    const bool default_wp = WeightedPredictorRows::HasDefaultParameters(wp_header);
    const bool found = finder.Build(flat.nodes);
    if (uses_wp && IsDifferenceTree(flat)) {
      set_path(ChannelPath::kDifferencesWeighted);
      if (default_wp && found && finder.TestsOnlyDifferences()) {
        // Leaves that all take offset 0 and multiplier 1 (as encoders
        // mostly write them) add the residual to the prediction.
        auto with_words = [&](auto plain) {
          constexpr bool kPlain = decltype(plain)::value;
          // A tree whose flat table is small finds its leaves there.
          if (options.flat_tables && finder.BuildFlatTable()) {
            return DecodeTreeChannel<kRead, true, true, true, 1, kPlain, true>(
                symbols, br, flat, &finder, wp_header, c, stream_index, image);
          }
          switch (finder.words()) {
            case 1:
              return DecodeTreeChannel<kRead, true, true, true, 1, kPlain>(
                  symbols, br, flat, &finder, wp_header, c, stream_index, image);
            case 2:
              return DecodeTreeChannel<kRead, true, true, true, 2, kPlain>(
                  symbols, br, flat, &finder, wp_header, c, stream_index, image);
            case 4:
              return DecodeTreeChannel<kRead, true, true, true, 4, kPlain>(
                  symbols, br, flat, &finder, wp_header, c, stream_index, image);
            default:
              return DecodeTreeChannel<kRead, true, true, true, 8, kPlain>(
                  symbols, br, flat, &finder, wp_header, c, stream_index, image);
          }
        };
        return finder.HasPlainLeaves() ? with_words(std::true_type())
                                       : with_words(std::false_type());
      }
      return default_wp ? DecodeTreeChannel<kRead, true, true, true, 0>(
                              symbols, br, flat, &finder, wp_header, c, stream_index, image)
                        : DecodeTreeChannel<kRead, true, false, true, 0>(
                              symbols, br, flat, &finder, wp_header, c, stream_index, image);
    }
    if (found && (default_wp || !uses_wp) && finder.HasGradientOrWeightedLeaves()) {
      set_path(ChannelPath::kLeafFinderRuns);
      auto with_words = [&](auto uses_wp_constant) {
        constexpr bool kWp = decltype(uses_wp_constant)::value;
        switch (finder.words()) {
          case 1:
            return DecodeTreeChannel<kRead, kWp, kWp, false, 1>(symbols, br, flat, &finder,
                                                                wp_header, c, stream_index, image);
          case 2:
            return DecodeTreeChannel<kRead, kWp, kWp, false, 2>(symbols, br, flat, &finder,
                                                                wp_header, c, stream_index, image);
          case 4:
            return DecodeTreeChannel<kRead, kWp, kWp, false, 4>(symbols, br, flat, &finder,
                                                                wp_header, c, stream_index, image);
          default:
            return DecodeTreeChannel<kRead, kWp, kWp, false, 8>(symbols, br, flat, &finder,
                                                                wp_header, c, stream_index, image);
        }
      };
      return uses_wp ? with_words(std::true_type()) : with_words(std::false_type());
    }
    if (!uses_wp) {
      set_path(ChannelPath::kGeneral);
      return DecodeTreeChannel<kRead, false, false, false, 0>(symbols, br, flat, &finder,
                                                              wp_header, c, stream_index, image);
    }
    set_path(ChannelPath::kGeneralWeighted);
    return default_wp ? DecodeTreeChannel<kRead, true, true, false, 0>(
                            symbols, br, flat, &finder, wp_header, c, stream_index, image)
                      : DecodeTreeChannel<kRead, true, false, false, 0>(
                            symbols, br, flat, &finder, wp_header, c, stream_index, image);
  }
  WeightedPredictorState wp;
  set_path(ChannelPath::kPerSample);
  if (uses_wp) VOG_RETURN_IF_ERROR(wp.Init(image->memory_manager, wp_header, w));
  const std::vector<size_t> references = FindReferenceChannels(*image, c, num_references);
  std::vector<int32_t> properties(flat.property_count, 0);
  for (size_t y = 0; y < h; ++y) {
    int32_t* row = channel.Row(y);
    properties[0] = static_cast<int32_t>(c);
    properties[1] = static_cast<int32_t>(stream_index);
    properties[2] = static_cast<int32_t>(y);
    properties[kGradientProperty] = 0;
    for (size_t x = 0; x < w; ++x) {
      if (num_references > 0) {
        ReferencePropertiesAt(*image, references, x, y, num_references,
                              properties.data() + kNumNonReferenceProperties);
      }
      const PredictionResult result = PropertiesAndPrediction(
          properties.data(), w, row + x, stride, x, y, nodes.data(), uses_wp ? &wp : nullptr);
      row[x] = ReconstructSample(result.guess, result.multiplier,
                                 UnpackSigned(Read<kRead>(symbols, result.histogram, br)));
      if (uses_wp) wp.UpdateErrors(row[x], x, y, w);
    }
  }
  return STATUS_OK;
}

}  // namespace modular_internal

// The flat tree of channel c with each leaf's context replaced by its
// histogram; a context outside `context_map` fails.
inline Status PrepareChannelTree(const MaTree& tree, const std::vector<uint8_t>& context_map,
                                 size_t c, uint32_t stream_index, FlatMaTree* flat) {
  *flat = FilterMaTreeForChannel(tree, static_cast<int32_t>(c), static_cast<int32_t>(stream_index));
  for (FlatMaTreeNode& node : flat->nodes) {
    if (!node.IsLeaf()) continue;
    if (node.child >= context_map.size()) return VOG_FAILURE("leaf context %u", node.child);
    node.child = context_map[node.child];
  }
  return STATUS_OK;
}

// Decodes channel c of the image with a tree prepared for it. Reader needs
// ReadHybridInteger, ReadHybridIntegerNoLz77<kPrefix>, IsSingleValueAndAdvance,
// HasWindow and UsesPrefixCode, as SymbolReader has them.
template <typename Reader>
Status DecodeModularChannelWithTree(Reader* symbols, BitReader* br, const FlatMaTree& flat,
                                    const WeightedPredictorHeader& wp_header, size_t c,
                                    uint32_t stream_index, MaTreeLookupTable* table,
                                    ModularImage* image,
                                    const ChannelDecodeOptions& options = ChannelDecodeOptions()) {
  const ModularChannel& channel = image->channels[c];
  if (channel.w == 0 || channel.h == 0) return STATUS_OK;
  if (channel.plane.xsize() != channel.w || channel.plane.ysize() != channel.h) {
    return VOG_FAILURE("channel plane does not match its size");
  }
  using modular_internal::SymbolRead;
  if (symbols->HasWindow()) {
    return modular_internal::DecodeChannelWith<SymbolRead::kLz77>(
        symbols, br, flat, wp_header, c, stream_index, table, image, options);
  }
  if (symbols->UsesPrefixCode()) {
    return modular_internal::DecodeChannelWith<SymbolRead::kPrefix>(
        symbols, br, flat, wp_header, c, stream_index, table, image, options);
  }
  return modular_internal::DecodeChannelWith<SymbolRead::kAns>(symbols, br, flat, wp_header, c,
                                                               stream_index, table, image, options);
}

// The same, preparing the tree first.
template <typename Reader>
Status DecodeModularChannel(Reader* symbols, BitReader* br, const std::vector<uint8_t>& context_map,
                            const MaTree& tree, const WeightedPredictorHeader& wp_header, size_t c,
                            uint32_t stream_index, MaTreeLookupTable* table, ModularImage* image,
                            const ChannelDecodeOptions& options = ChannelDecodeOptions()) {
  const ModularChannel& channel = image->channels[c];
  if (channel.w == 0 || channel.h == 0) return STATUS_OK;
  FlatMaTree flat;
  VOG_RETURN_IF_ERROR(PrepareChannelTree(tree, context_map, c, stream_index, &flat));
  return DecodeModularChannelWithTree(symbols, br, flat, wp_header, c, stream_index, table, image,
                                      options);
}

}  // namespace vog

#endif  // DECODE_MODULAR_CHANNEL_DECODE_H_
