// SPDX-License-Identifier: BSD-3-Clause
// LZ77 searches over token streams.
#include "encode_entropy/lz77_search.h"

#include <math.h>

#include <algorithm>
#include <limits>

#include "decode/lz77_params.h"
#include "encode_entropy/fast_log2.h"
#include "encode_entropy/histogram_clustering.h"

namespace vog {
namespace {

// Fixed bit costs of a copy's length symbol (split with (1,0,0)) and
// distance symbol (split with (7,0,0)) for the greedy parse.
constexpr float kLengthCost[17] = {2.7976673f, 3.2131777f, 2.570601f,  2.4083924f, 2.8296492f,
                                   3.3923087f, 4.0292673f, 4.415577f,  4.5093575f, 9.214815f,
                                   10.02059f,  11.858671f, 12.458533f, 11.713106f, 12.561996f,
                                   13.775477f, 13.174027f};
// The lookup index is clamped to 138, the last entry, and the raw bits of the split are added on
// top by the caller.
constexpr float kDistanceCost[139] = {
    6.368283f,  5.6807933f, 8.3474045f, 7.641619f,  6.9143286f, 7.9598083f, 8.700232f,
    8.713785f,  9.379132f,  9.110473f,  9.15903f,   9.430937f,  7.278284f,  7.8278513f,
    10.026641f, 9.976049f,  9.643517f,  9.563404f,  10.171474f, 10.459501f, 9.994814f,
    10.322525f, 8.465809f,  8.756254f,  10.160931f, 10.24733f,  10.040904f, 10.129398f,
    9.342312f,  9.07608f,   10.104799f, 10.378079f, 10.165829f, 10.337595f, 7.9405575f,
    10.575665f, 11.023344f, 10.736145f, 11.118277f, 7.468468f,  10.738305f, 10.9069805f,
    10.163468f, 10.178058f, 11.167284f, 11.14705f,  10.517921f, 10.651765f, 10.170745f,
    11.217637f, 11.261631f, 11.403141f, 10.892472f, 11.185961f, 8.017347f,  7.8951435f,
    11.036577f, 11.170562f, 10.326989f, 10.408722f, 11.213498f, 11.305806f, 10.672273f,
    10.768069f, 11.145257f, 11.646683f, 10.593156f, 11.2074995f, 10.767518f, 10.82663f,
    10.737764f, 10.620045f, 10.191316f, 8.468384f,  11.731296f, 11.82462f,  10.415189f,
    10.163105f, 10.539424f, 10.495136f, 10.469112f, 11.720577f, 10.910326f, 11.3789215f,
    11.847759f, 11.920716f, 10.810628f, 11.008601f, 11.910326f, 11.949212f, 11.2986145f,
    11.611604f, 10.47293f,  11.835565f, 11.523268f, 12.010558f, 8.41303f,   11.895784f,
    11.984679f, 11.2206545f, 11.716311f, 10.610367f, 10.8984995f, 10.203763f, 10.9975605f,
    11.484218f, 11.792836f, 12.243105f, 11.464858f, 12.212747f, 11.425595f, 11.572048f,
    12.742094f, 11.381874f, 12.191871f, 11.683157f, 11.152442f, 11.903037f, 11.653293f,
    11.938616f, 16.970642f, 16.853601f, 17.262407f, 16.644655f, 17.143108f, 16.910936f,
    17.505678f, 17.2135f,   2.416231f,  3.4945872f, 3.52586f,   3.4959807f, 3.0983908f,
    3.3434546f, 3.5888474f, 4.1461477f, 5.152949f,  7.4336967f, 9.716311f};

// Build, LiteralCostSums and the distance lookup in ApplyOptimalLz77 have to split with this same
// config, or a symbol would look up the cost counted for a different one.
constexpr HybridIntegerConfig kLiteralConfig = {4, 16, 2, 0};

// Per-context bit costs of symbols, estimated from token counts.
class Lz77CostModel {
 public:
  // Counts the symbols of each context, literals and copy lengths in one histogram, then turns
  // each count into a bit cost. Raw bits are not included, so callers add them.
  void Build(const std::vector<TokenStream>& streams, size_t contexts, const Lz77Parameters& lz77,
             bool force_prefix) {
    std::vector<SymbolHistogram> histograms(contexts);
    for (const TokenStream& stream : streams) {
      for (const Token& token : stream) {
        // A context outside the model has no histogram to count into. Passing n + 1 as `contexts`
        // is what brings the distance tokens, in context n, into the count.
        if (token.context() >= contexts) continue;
        uint32_t symbol, raw_count, raw_bits;
        if (token.is_lz77_length()) {
          SplitHybridInteger(lz77.length_config, token.value, &symbol, &raw_count, &raw_bits);
          symbol += lz77.min_symbol;
        } else {
          SplitHybridInteger(kLiteralConfig, token.value, &symbol, &raw_count, &raw_bits);
        }
        histograms[token.context()].Add(symbol);
      }
    }
    // All contexts share one flat table whose row is as wide as the largest histogram. Slots past
    // a smaller histogram's own end stay at 0.
    row_ = 0;
    for (const SymbolHistogram& h : histograms) row_ = std::max(row_, h.counts.size());
    costs_.assign(contexts * row_, 0.0f);
    extra_.assign(contexts, 0.0f);
    for (size_t c = 0; c < contexts; ++c) {
      const SymbolHistogram& h = histograms[c];
      // The small term keeps the divisions defined for a context without tokens. Its sum is then 0
      // and its extra cost the full 6 bits.
      const float total = static_cast<float>(h.total_count) + 1e-8f;
      float sum = 0.0f;
      for (size_t s = 0; s < h.counts.size(); ++s) {
        const int32_t count = h.counts[s];
        float cost;
        if (count == 0) {
          // A symbol with no occurrences has no finite entropy cost, so it gets a fixed high one.
          cost = 12.0f;
        } else if (static_cast<size_t>(count) == h.total_count) {
          cost = 0.0f;
        } else {
          // The entropy cost: a symbol seen once in 4 tokens costs about 2 bits.
          cost = -FastLog2(static_cast<float>(count) / total);
        }
        // Prefix codes spend whole bits, so a symbol seen once in 3 tokens goes from about 1.58
        // bits to 2.
        if (force_prefix) cost = ceilf(cost);
        costs_[c * row_ + s] = cost;
        sum += cost * static_cast<float>(count);
      }
      // How far the context's average symbol cost falls short of 6 bits: an average of 2 gives 4,
      // an average of 7 gives 0. The greedy parse adds it to a copy, which makes copies harder to
      // justify where symbols are cheap.
      extra_[c] = std::max(0.0f, 6.0f - sum / total);
    }
  }
  // Symbols and contexts outside the table cost 0. The symbol test comes first and also covers an
  // empty model, where row_ is 0.
  float Cost(size_t context, uint32_t symbol) const {
    if (symbol >= row_ || context * row_ >= costs_.size()) return 0.0f;
    return costs_[context * row_ + symbol];
  }
  float ExtraCost(size_t context) const { return context < extra_.size() ? extra_[context] : 0.0f; }

 private:
  size_t row_ = 0;
  std::vector<float> costs_;
  std::vector<float> extra_;
};

// Prefix sums of the literal costs of a stream.
std::vector<float> LiteralCostSums(const TokenStream& stream, const Lz77CostModel& model) {
  // sums[j] - sums[i] is the cost of coding tokens i to j - 1 as literals, so any range is priced
  // with one subtraction. The extra element at the front holds 0.
  std::vector<float> sums(stream.size() + 1, 0.0f);
  for (size_t i = 0; i < stream.size(); ++i) {
    uint32_t symbol, raw_count, raw_bits;
    SplitHybridInteger(kLiteralConfig, stream[i].value, &symbol, &raw_count, &raw_bits);
    sums[i + 1] = sums[i] + model.Cost(stream[i].context(), symbol) + static_cast<float>(raw_count);
  }
  return sums;
}

// A stream without a listed width gets 0, which turns the special distances off.
size_t Multiplier(const EntropyEncodingOptions& options, size_t stream) {
  return stream < options.image_widths.size() ? options.image_widths[stream] : 0;
}

size_t TotalTokens(const std::vector<TokenStream>& streams) {
  size_t total = 0;
  for (const TokenStream& s : streams) total += s.size();
  return total;
}

// The finder matches on values alone, so contexts are dropped here. The returned vector must stay
// alive as long as the finder that reads it.
std::vector<uint32_t> Values(const TokenStream& stream) {
  std::vector<uint32_t> values(stream.size());
  for (size_t i = 0; i < stream.size(); ++i) values[i] = stream[i].value;
  return values;
}

}  // namespace

// Replaces repeats of the preceding value by copies from one position back. Costs come from the
// input as plain literals. The output is filled whether or not the saving is large enough, so
// callers have to look at lz77->enabled, which is only ever set here, not cleared.
void ApplyRunLengthLz77(const EntropyEncodingOptions& options, size_t n,
                        const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                        std::vector<TokenStream>* lz77_streams) {
  Lz77CostModel model;
  model.Build(streams, n, *lz77, options.force_prefix);
  lz77_streams->assign(streams.size(), TokenStream());
  const size_t min_length = lz77->min_length;
  float saving = 0.0f;
  for (size_t s = 0; s < streams.size(); ++s) {
    const TokenStream& in = streams[s];
    TokenStream& out = (*lz77_streams)[s];
    out.set_memory_manager(in.memory_manager());
    out.reserve(in.size());
    // The symbol for distance 1: with an image width the special distances are in force and it is
    // 1, otherwise symbols start at distance 1 with 0.
    const uint32_t distance_symbol = Multiplier(options, s) != 0 ? 1 : 0;
    const std::vector<float> sums = LiteralCostSums(in, model);
    for (size_t i = 0; i < in.size();) {
      size_t run = 0;
      // The run counts tokens from i on that equal the one before i, so the first token of a
      // stream is always a literal. Contexts may differ within a run.
      if (i > 0) {
        while (i + run < in.size() && in[i + run].value == in[i - 1].value) ++run;
      }
      if (run == 0) {
        out.push_back(in[i++]);
        continue;
      }
      const float cost = sums[i + run] - sums[i];
      // An estimate of the bits for the length: a run of 499 with a minimum of 3 gives log2(497),
      // rounded up to 9, plus 1, so 10. Shorter runs are kept out of the formula because the
      // unsigned subtraction would wrap; the test below rejects them anyway.
      const float copy_cost =
          run >= min_length ? ceilf(log2f(static_cast<float>(run - min_length + 1))) + 1.0f : 0.0f;
      if (run < min_length || cost <= copy_cost) {
        out.append(in.begin() + i, in.begin() + i + run);
      } else {
        // A copy is two tokens in this order: the length above the minimum, in the context of the
        // first token it replaces, then the distance symbol in context n.
        out.emplace_back(in[i].context(), static_cast<uint32_t>(run - min_length), true);
        out.emplace_back(static_cast<uint32_t>(n), distance_symbol);
        saving += cost - copy_cost;
      }
      i += run;
    }
  }
  // The estimated saving must beat 0.2 bits per input token plus 16 bits, taken over all streams
  // together: 540 tokens need more than 124 bits.
  if (saving > 0.2f * static_cast<float>(TotalTokens(streams)) + 16.0f) lz77->enabled = true;
}

// Walks each stream once, taking the longest match at a position if it costs no more than the
// literals it covers. Each token is first written as a literal and turned into a length token
// afterwards if a copy wins. As in the run-length search, the output is filled even when
// lz77->enabled is not set.
void ParseLz77ByCost(const EntropyEncodingOptions& options, size_t n,
                     const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                     std::vector<TokenStream>* lz77_streams) {
  Lz77CostModel model;
  model.Build(streams, n, *lz77, options.force_prefix);
  lz77_streams->assign(streams.size(), TokenStream());
  const size_t min_length = lz77->min_length;
  const HybridIntegerConfig length_split = MakeHybridIntegerConfig(1, 0, 0);
  const HybridIntegerConfig distance_split = MakeHybridIntegerConfig(7, 0, 0);
  float saving = 0.0f;
  for (size_t s = 0; s < streams.size(); ++s) {
    const TokenStream& in = streams[s];
    TokenStream& out = (*lz77_streams)[s];
    out.set_memory_manager(in.memory_manager());
    out.reserve(in.size());
    const std::vector<uint32_t> values = Values(in);
    const std::vector<float> sums = LiteralCostSums(in, model);
    Lz77MatchFinder finder;
    finder.Init(values.data(), values.size(), min_length, values.size(), Multiplier(options, s));
    // The position already inserted by a lookahead that was not taken, so that it is not inserted
    // a second time. SIZE_MAX equals no position.
    size_t lazily_inserted = SIZE_MAX;
    for (size_t i = 0; i < in.size(); ++i) {
      out.push_back(in[i]);
      if (lazily_inserted != i) finder.Insert(i);
      size_t length;
      uint32_t symbol;
      finder.FindLongest(i, &length, &symbol);
      // Looks one position ahead to see if waiting gives a longer match. Matches above 255 are
      // taken at once, and the last position has nothing after it.
      if (length >= min_length && length <= 255 && i + 1 < in.size()) {
        finder.Insert(i + 1);
        size_t length2;
        uint32_t symbol2;
        finder.FindLongest(i + 1, &length2, &symbol2);
        // Only a strictly longer match is worth the extra literal. Token i + 1 is pushed and i
        // advanced, so out.back() is again the token at which the match starts.
        if (length2 > length) {
          out.push_back(in[i + 1]);
          ++i;
          length = length2;
          symbol = symbol2;
        } else {
          lazily_inserted = i + 1;
        }
      }
      if (length < min_length) continue;
      // Covers the match's first token too, although it is already in the output as a literal.
      const float literal_cost = sums[i + length] - sums[i];
      uint32_t split_symbol, raw_count, raw_bits;
      SplitHybridInteger(length_split, static_cast<uint32_t>(length - min_length), &split_symbol,
                         &raw_count, &raw_bits);
      float copy_cost = kLengthCost[std::min<uint32_t>(split_symbol, 16)] + raw_count;
      SplitHybridInteger(distance_split, symbol, &split_symbol, &raw_count, &raw_bits);
      copy_cost += kDistanceCost[std::min<uint32_t>(split_symbol, 138)] + raw_count;
      copy_cost += model.ExtraCost(out.back().context());
      // The literal written for position i becomes the length token and keeps its context; the
      // distance token follows. A tie goes to the copy.
      if (copy_cost <= literal_cost) {
        Token& last = out.back();
        last = Token(last.context(), static_cast<uint32_t>(length - min_length), true);
        out.emplace_back(static_cast<uint32_t>(n), symbol);
        saving += literal_cost - copy_cost;
      } else {
        // The first token of the match is already in the output, so only the rest is appended.
        out.append(in.begin() + i + 1, in.begin() + i + length);
      }
      // Covered positions are inserted as well, in order, so that later matches can start inside
      // this one and the finder can keep its sorted form.
      for (size_t j = i + 1; j < i + length; ++j) {
        if (j != lazily_inserted) finder.Insert(j);
      }
      // The loop's own increment supplies the last step.
      i += length - 1;
    }
  }
  if (saving > 0.2f * static_cast<float>(TotalTokens(streams)) + 16.0f) lz77->enabled = true;
}

// Finds the cheapest path through each stream by dynamic programming, with costs measured on the
// greedy parse. If that parse leaves LZ77 disabled, the function returns before touching
// lz77_streams.
void ApplyOptimalLz77(const EntropyEncodingOptions& options, size_t n,
                      const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                      std::vector<TokenStream>* lz77_streams) {
  std::vector<TokenStream> greedy;
  ParseLz77ByCost(options, n, streams, lz77, &greedy);
  if (!lz77->enabled) return;
  Lz77CostModel model;
  // One context more than the input has, so that distance tokens get costs too.
  model.Build(greedy, n + 1, *lz77, options.force_prefix);
  // Only the model reads the greedy parse.
  greedy = std::vector<TokenStream>();
  lz77_streams->assign(streams.size(), TokenStream());
  const size_t min_length = lz77->min_length;
  // The last step of the cheapest path found so far to a position: its length, its distance
  // symbol, the context of the token it starts at, and the total cost from the start of the
  // stream.
  struct Entry {
    uint32_t length;
    uint32_t distance_plus_one;  // 0: literal
    uint32_t context;
    float cost;
  };
  for (size_t s = 0; s < streams.size(); ++s) {
    const TokenStream& in = streams[s];
    const size_t multiplier = Multiplier(options, s);
    const std::vector<uint32_t> values = Values(in);
    const std::vector<float> sums = LiteralCostSums(in, model);
    Lz77MatchFinder finder;
    finder.Init(values.data(), values.size(), min_length, values.size(), multiplier);
    std::vector<Entry> table(in.size() + 1, Entry{0, 0, 0, std::numeric_limits<float>::max()});
    table[0].cost = 0.0f;
    std::vector<uint32_t> best_symbol;
    size_t skip = 0;
    size_t run_counter = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      // Insertion goes on while searches are skipped, since later matches may copy from these
      // positions.
      finder.Insert(i);
      // Steps only lead forward, so table[i] is final once i is reached. The literal step is tried
      // at every position, which makes each entry reachable.
      const float literal = table[i].cost + sums[i + 1] - sums[i];
      if (literal < table[i + 1].cost) table[i + 1] = {1, 0, in[i].context(), literal};
      if (skip > 0) {
        --skip;
        continue;
      }
      best_symbol.clear();
      finder.ForEachMatch(i, [&](size_t length, uint32_t symbol) {
        // best_symbol[length] is the smallest distance symbol known for that length. Growing the
        // table fills the new shorter lengths with the same symbol, since any prefix of a match is
        // also a match.
        if (length >= best_symbol.size()) best_symbol.resize(length + 1, symbol);
        best_symbol[length] = std::min(best_symbol[length], symbol);
      });
      if (best_symbol.size() <= min_length) continue;
      // Lets a shorter length use the symbol of a longer match if it is smaller: with symbol 9 at
      // length 4 and symbol 5 at length 6, length 4 ends up with 5.
      for (size_t j = best_symbol.size() - 1; j-- > min_length;) {
        best_symbol[j] = std::min(best_symbol[j], best_symbol[j + 1]);
      }
      for (size_t j = min_length; j < best_symbol.size(); ++j) {
        uint32_t symbol, raw_count, raw_bits;
        SplitHybridInteger(lz77->length_config, static_cast<uint32_t>(j - min_length), &symbol,
                           &raw_count, &raw_bits);
        float cost = table[i].cost + raw_count +
                     model.Cost(in[i].context(), symbol + lz77->min_symbol);
        // The distance is priced in context n, split like a literal.
        SplitHybridInteger(kLiteralConfig, best_symbol[j], &symbol, &raw_count, &raw_bits);
        cost += raw_count + model.Cost(n, symbol);
        if (cost < table[i + j].cost) {
          table[i + j] = {static_cast<uint32_t>(j), best_symbol[j] + 1, in[i].context(), cost};
        }
      }
      const uint32_t run_symbol = multiplier != 0 ? 1 : 0;
      if (best_symbol.back() == run_symbol) {
        ++run_counter;
        // After eight searches in a row whose longest match is a copy from distance 1, most of the
        // run is left unsearched to save time. A longest match of 100 gives a table of 101 entries
        // and skips 91 positions, so searching resumes 8 positions before the match ends.
        if (run_counter >= 8 && best_symbol.size() > 9) {
          skip = best_symbol.size() - 10;
          run_counter = 0;
        }
      } else {
        run_counter = 0;
      }
    }
    TokenStream& out = (*lz77_streams)[s];
    out.set_memory_manager(in.memory_manager());
    // Follows the chosen steps back from the end. Tokens come out last first, so the distance is
    // written before its length and the final reverse puts both in order.
    for (size_t pos = in.size(); pos > 0;) {
      const Entry& e = table[pos];
      if (e.distance_plus_one > 0) {
        out.emplace_back(static_cast<uint32_t>(n), e.distance_plus_one - 1);
        out.emplace_back(e.context, static_cast<uint32_t>(e.length - min_length), true);
      } else {
        out.push_back(in[pos - 1]);
      }
      // The floor of 1 guarantees that the walk moves on.
      pos -= std::max<uint32_t>(e.length, 1);
    }
    std::reverse(out.begin(), out.end());
  }
}

Status RunLz77Search(const EntropyEncodingOptions& options, size_t n,
                     const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                     std::vector<TokenStream>* lz77_streams) {
  // With no method, an unknown one, or an optimal search that gives up early, the caller sees an
  // empty output.
  lz77_streams->clear();
  switch (options.lz77_method) {
    case kLz77None:
      return STATUS_OK;
    case kLz77RunLength:
      ApplyRunLengthLz77(options, n, streams, lz77, lz77_streams);
      return STATUS_OK;
    case kLz77HashChain:
      ParseLz77ByCost(options, n, streams, lz77, lz77_streams);
      return STATUS_OK;
    case kLz77Optimal:
      ApplyOptimalLz77(options, n, streams, lz77, lz77_streams);
      return STATUS_OK;
    default:
      return VOG_FAILURE("LZ77 method %d", options.lz77_method);
  }
}

}  // namespace vog
