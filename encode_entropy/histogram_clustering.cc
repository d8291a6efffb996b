// SPDX-License-Identifier: BSD-3-Clause
// Histogram clustering: SIMD entropy kernels, seeding, assignment, pair
// merging and renumbering.
#include "encode_entropy/histogram_clustering.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <tuple>

#include "encode_entropy/ans_encode.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/fast_log2.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further SIMD target, with
// HWY_NAMESPACE changed each time, so the kernels below are compiled once per target. The name
// must stay this file's own path.
#define HWY_TARGET_INCLUDE "encode_entropy/histogram_clustering.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Computes entropy costs of symbol histograms with kernels built per SIMD target, and uses them to
// map many histograms onto few clusters. SeedClusters picks seeds far apart and assigns the other
// inputs, MergeClusters may then join pairs by ANS cost, and GroupHistograms runs both and
// renumbers the result. GroupHistogramsBySymbol is a separate route for inputs of one symbol each.
// The steps share the cached `entropy` field: distances subtract it, so it has to be recomputed in
// the right measure whenever counts change.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Four counts per step, the width every target offers (one on the scalar
// target). Count lists are multiples of 8 long, so there is no tail.
using FloatTag = hn::CappedTag<float, 4>;

// Approximates log2 by splitting x into a power of two and a mantissa, then applying a ratio of
// two quadratics to mantissa - 1. Meant for positive normal floats. For x = 0.25 the exponent is
// -2, the mantissa 1 and t is 0, which gives -2 up to about 2e-6.
template <class DF, class V>
HWY_INLINE V FastLog2V(DF df, V x) {
  const hn::RebindToSigned<DF> di;
  const auto bits = hn::BitCast(di, x);
  // 0x3f2aaaab is the bit pattern of 2/3. Subtracting it before the arithmetic shift puts the
  // mantissa in about [2/3, 4/3), centred near 1 where the polynomial ratio is accurate, rather
  // than in [1, 2).
  const auto exponent = hn::ShiftRight<23>(hn::Sub(bits, hn::Set(di, 0x3f2aaaab)));
  const auto mantissa = hn::BitCast(df, hn::Sub(bits, hn::ShiftLeft<23>(exponent)));
  const auto t = hn::Sub(mantissa, hn::Set(df, 1.0f));
  const auto num = hn::Sub(hn::Mul(t, hn::Add(hn::Mul(hn::Set(df, 0.74245876f), t),
                                              hn::Set(df, 1.4287161f))),
                           hn::Set(df, 1.8503833e-6f));
  const auto den = hn::Add(hn::Mul(t, hn::Add(hn::Mul(hn::Set(df, 0.17409343f), t),
                                              hn::Set(df, 1.0096718f))),
                           hn::Set(df, 0.99032813f));
  return hn::Add(hn::Div(num, den), hn::ConvertTo(df, exponent));
}

// Σ -c·log2(c / total) over the element-wise sum of a and b (b may be empty),
// skipping zeros and a count equal to the total. Lengths are multiples of 4.
static float EntropyOfSum(const int32_t* a, size_t na, const int32_t* b, size_t nb,
                          size_t total) {
  // Keeps the reciprocal below finite; an empty histogram costs nothing.
  if (total == 0) return 0.0f;
  const FloatTag df;
  const hn::RebindToSigned<FloatTag> di;
  const size_t lanes = hn::Lanes(df);
  const size_t n = na > nb ? na : nb;
  const auto total_v = hn::Set(df, static_cast<float>(total));
  const auto inv_total = hn::Set(df, 1.0f / static_cast<float>(total));
  auto sum = hn::Zero(df);
  size_t i = 0;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
  // Eight counts per step where vectors hold them: each count's term is the
  // same, and the two halves leave the four-lane sum in order, as two
  // four-lane steps do, so that every target gives the same bits.
  const hn::FixedTag<float, 8> d8;
  const hn::RebindToSigned<decltype(d8)> di8;
  const auto total8 = hn::Set(d8, static_cast<float>(total));
  const auto inv_total8 = hn::Set(d8, 1.0f / static_cast<float>(total));
  // A step needs each list either to have eight more counts or to be finished, so no load runs
  // past an end. If one list stops in the middle of a step, the loop below continues from the same
  // i.
  for (; i + 8 <= n && (i + 8 <= na || i >= na) && (i + 8 <= nb || i >= nb); i += 8) {
    auto ci = hn::Zero(di8);
    if (i < na) ci = hn::LoadU(di8, a + i);
    if (i < nb) ci = hn::Add(ci, hn::LoadU(di8, b + i));
    const auto c = hn::ConvertTo(d8, ci);
    const auto skip = hn::Or(hn::Eq(c, total8), hn::Eq(c, hn::Zero(d8)));
    const auto term = hn::IfThenZeroElse(skip, hn::Mul(c, FastLog2V(d8, hn::Mul(c, inv_total8))));
    sum = hn::Sub(sum, hn::LowerHalf(df, term));
    sum = hn::Sub(sum, hn::UpperHalf(df, term));
  }
#endif
  for (; i < n; i += lanes) {
    auto ci = hn::Zero(di);
    if (i < na) ci = hn::LoadU(di, a + i);
    if (i < nb) ci = hn::Add(ci, hn::LoadU(di, b + i));
    const auto c = hn::ConvertTo(df, ci);
    // FastLog2V(1) is about -2e-6 rather than 0, so a count equal to the total is masked out to
    // make a histogram of one symbol cost exactly 0.
    const auto skip = hn::Or(hn::Eq(c, total_v), hn::Eq(c, hn::Zero(df)));
    const auto term = hn::Mul(c, FastLog2V(df, hn::Mul(c, inv_total)));
    sum = hn::Sub(sum, hn::IfThenZeroElse(skip, term));
  }
  return hn::GetLane(hn::SumOfLanes(df, sum));
}

// Σ over a's non-zero counts c of -c·log2(b_c / b_total); +infinity when b
// lacks one of them.
static float CrossEntropy(const int32_t* a, size_t na, const int32_t* b, size_t nb,
                          size_t b_total) {
  const FloatTag df;
  const hn::RebindToSigned<FloatTag> di;
  const size_t lanes = hn::Lanes(df);
  const auto inv_total = hn::Set(df, 1.0f / static_cast<float>(b_total));
  auto sum = hn::Zero(df);
  // Only a's length matters: symbols that occur in b alone are never coded here and add no cost.
  for (size_t i = 0; i < na; i += lanes) {
    const auto ca = hn::ConvertTo(df, hn::LoadU(di, a + i));
    // Past b's end its counts read as zero, so a symbol of a found there ends in the infinite
    // result below.
    const auto cb = i < nb ? hn::ConvertTo(df, hn::LoadU(di, b + i)) : hn::Zero(df);
    const auto used = hn::Gt(ca, hn::Zero(df));
    // One symbol with a count in a and none in b decides the result, so the remaining lanes and
    // steps can be skipped.
    if (!hn::AllFalse(df, hn::And(used, hn::Eq(cb, hn::Zero(df))))) {
      return std::numeric_limits<float>::infinity();
    }
    const auto term = hn::Mul(ca, FastLog2V(df, hn::Mul(cb, inv_total)));
    sum = hn::Sub(sum, hn::IfThenElseZero(used, term));
  }
  return hn::GetLane(hn::SumOfLanes(df, sum));
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH picks one at run time.
// It must exist once only, hence HWY_ONCE.
HWY_EXPORT(EntropyOfSum);
HWY_EXPORT(CrossEntropy);

// Leaves the cached entropy as it was, so a caller that goes on to compare this histogram has to
// recompute it first. The list only grows, and to the other's length, so it stays a multiple of 8.
void SymbolHistogram::AddHistogram(const SymbolHistogram& other) {
  if (other.counts.size() > counts.size()) counts.resize(other.counts.size(), 0);
  for (size_t i = 0; i < other.counts.size(); ++i) counts[i] += other.counts[i];
  total_count += other.total_count;
}

float HistogramEntropy(SymbolHistogram* h) {
  h->entropy = HWY_DYNAMIC_DISPATCH(EntropyOfSum)(h->counts.data(), h->counts.size(), nullptr, 0,
                                                  h->total_count);
  return h->entropy;
}

// Both cached entropies must be current Shannon costs. Example: 4 tokens of symbol 0 and 4 of
// symbol 1 cost 0 bits apart and 8 bits together, so the distance is 8.
float HistogramDistance(const SymbolHistogram& a, const SymbolHistogram& b) {
  if (a.total_count == 0 || b.total_count == 0) return 0.0f;
  const float joint = HWY_DYNAMIC_DISPATCH(EntropyOfSum)(
      a.counts.data(), a.counts.size(), b.counts.data(), b.counts.size(),
      a.total_count + b.total_count);
  return joint - a.entropy - b.entropy;
}

// Needs a's cached Shannon cost but not b's. Example: counts {1, 1} coded with the statistics of
// {3, 1} cost 0.415 + 2 bits against 2 of their own, so the divergence is about 0.415.
float HistogramKLDivergence(const SymbolHistogram& a, const SymbolHistogram& b) {
  if (a.total_count == 0) return 0.0f;
  if (b.total_count == 0) return std::numeric_limits<float>::infinity();
  const float cross = HWY_DYNAMIC_DISPATCH(CrossEntropy)(a.counts.data(), a.counts.size(),
                                                         b.counts.data(), b.counts.size(),
                                                         b.total_count);
  return cross - a.entropy;
}

namespace {

// Divides by the total and adds terms one by one, where the kernel multiplies by a reciprocal and
// keeps four partial sums. The two therefore agree within a tolerance, not bit for bit.
float ScalarEntropyOfSum(const std::vector<int32_t>& a, const std::vector<int32_t>* b,
                         size_t total) {
  if (total == 0) return 0.0f;
  const size_t n = std::max(a.size(), b == nullptr ? 0 : b->size());
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    int64_t c = i < a.size() ? a[i] : 0;
    if (b != nullptr && i < b->size()) c += (*b)[i];
    if (c == 0 || static_cast<size_t>(c) == total) continue;
    const float cf = static_cast<float>(c);
    sum -= cf * FastLog2(cf / static_cast<float>(total));
  }
  return sum;
}

}  // namespace

float HistogramEntropyScalar(SymbolHistogram* h) {
  h->entropy = ScalarEntropyOfSum(h->counts, nullptr, h->total_count);
  return h->entropy;
}

float HistogramDistanceScalar(const SymbolHistogram& a, const SymbolHistogram& b) {
  if (a.total_count == 0 || b.total_count == 0) return 0.0f;
  return ScalarEntropyOfSum(a.counts, &b.counts, a.total_count + b.total_count) - a.entropy -
         b.entropy;
}

float HistogramKLDivergenceScalar(const SymbolHistogram& a, const SymbolHistogram& b) {
  if (a.total_count == 0) return 0.0f;
  if (b.total_count == 0) return std::numeric_limits<float>::infinity();
  float sum = 0.0f;
  for (size_t i = 0; i < a.counts.size(); ++i) {
    if (a.counts[i] <= 0) continue;
    const int32_t cb = i < b.counts.size() ? b.counts[i] : 0;
    if (cb == 0) return std::numeric_limits<float>::infinity();
    sum -= static_cast<float>(a.counts[i]) *
           FastLog2(static_cast<float>(cb) / static_cast<float>(b.total_count));
  }
  return sum - a.entropy;
}

Status SeedClusters(const std::vector<SymbolHistogram>& in, size_t max_clusters,
                    std::vector<SymbolHistogram>* clusters, std::vector<uint32_t>* index) {
  constexpr float kMaxFloat = std::numeric_limits<float>::max();
  const size_t prev = clusters->size();
  const size_t n = in.size();
  // max_clusters marks an input as not yet assigned. No cluster can have that index, since seeding
  // stops at max_clusters clusters.
  index->assign(n, static_cast<uint32_t>(max_clusters));
  // Distance of each input to its nearest cluster so far. A value of 0 takes the input out of
  // seeding; whether it is assigned is told by `index` alone.
  std::vector<float> distance(n, kMaxFloat);
  // A copy, because the cached entropies have to be filled in while `in` is const.
  std::vector<SymbolHistogram> inputs(in);
  size_t candidate = 0;
  size_t largest_total = 0;
  for (size_t i = 0; i < n; ++i) {
    // Inputs without tokens go to cluster 0 and are never compared. If no input has tokens,
    // candidate stays 0 and, with room for a new cluster, input 0 still seeds one.
    if (inputs[i].total_count == 0) {
      (*index)[i] = 0;
      distance[i] = 0.0f;
      continue;
    }
    HistogramEntropy(&inputs[i]);
    if (inputs[i].total_count > largest_total) {
      largest_total = inputs[i].total_count;
      candidate = i;
    }
  }
  if (prev > 0) {
    for (SymbolHistogram& c : *clusters) HistogramEntropy(&c);
    float largest = 0.0f;
    size_t farthest = 0;
    for (size_t i = 0; i < n; ++i) {
      if (distance[i] == 0.0f) continue;
      for (size_t j = 0; j < prev; ++j) {
        // Clusters of earlier codes keep their statistics, so the price of joining one is the
        // divergence, not the joint cost. An infinite divergence loses to kMaxFloat in the
        // minimum, which makes the first input that no earlier cluster can code the farthest.
        distance[i] = std::min(distance[i], HistogramKLDivergence(inputs[i], (*clusters)[j]));
      }
      if (distance[i] > largest) {
        largest = distance[i];
        farthest = i;
      }
    }
    if (largest > 0.0f) candidate = farthest;
  }
  // The first pass adds its candidate without a distance test, so at least one cluster is appended
  // whenever there is room and an input.
  while (clusters->size() < max_clusters && n > 0) {
    (*index)[candidate] = static_cast<uint32_t>(clusters->size());
    clusters->push_back(inputs[candidate]);
    distance[candidate] = 0.0f;
    float largest = 0.0f;
    size_t next = 0;
    // Valid only until the next push_back, which may move the clusters.
    const SymbolHistogram& added = clusters->back();
    for (size_t i = 0; i < n; ++i) {
      if (distance[i] == 0.0f) continue;
      // Only the newest cluster needs comparing, as the minimum over the older ones is already
      // stored.
      distance[i] = std::min(distance[i], HistogramDistance(inputs[i], added));
      if (distance[i] > largest) {
        largest = distance[i];
        next = i;
      }
    }
    candidate = next;
    // Stops once the remaining inputs are each less than 48 bits from a cluster. Example: 30
    // tokens of one symbol and 30 of another are 60 bits apart and get two seeds if the limit
    // allows; with 20 each, 40 bits apart, they share one.
    if (largest < 48.0f) break;
  }
  for (size_t i = 0; i < n; ++i) {
    // Seeds are already counted in the clusters they started; adding them again would double their
    // counts.
    if ((*index)[i] != max_clusters) continue;
    float best = kMaxFloat;
    size_t best_j = 0;
    for (size_t j = 0; j < clusters->size(); ++j) {
      const float d = j < prev ? HistogramKLDivergence(inputs[i], (*clusters)[j])
                               : HistogramDistance(inputs[i], (*clusters)[j]);
      if (d < best) {
        best = d;
        best_j = j;
      }
    }
    // Happens when there are only earlier clusters to choose from and each lacks a symbol of this
    // input, or when there is no cluster at all.
    if (!(best < kMaxFloat)) return VOG_FAILURE("no cluster for histogram %zu", i);
    // Earlier clusters are not changed by what joins them. A new cluster takes in the counts, and
    // its entropy is refreshed because the next HistogramDistance reads it; the result therefore
    // depends on the order of the inputs.
    if (best_j >= prev) {
      (*clusters)[best_j].AddHistogram(inputs[i]);
      HistogramEntropy(&(*clusters)[best_j]);
    }
    (*index)[i] = static_cast<uint32_t>(best_j);
  }
  return STATUS_OK;
}

namespace {

// A possible merge of clusters first < second. `cost` is the change in bits, negative for a gain,
// and `version` is the larger of the two clusters' versions when the entry was queued.
struct MergeCandidate {
  float cost;
  uint32_t first;
  uint32_t second;
  uint32_t version;
  // With std::greater this puts the lowest cost on top of the queue. The indices and version break
  // ties, so equal costs are taken in a fixed order.
  bool operator>(const MergeCandidate& o) const {
    return std::tie(cost, first, second, version) > std::tie(o.cost, o.first, o.second, o.version);
  }
};

ValueOrStatus<float> ClusterCost(const SymbolHistogram& h) {
  return AnsPopulationCost(h.counts.data(), h.counts.size());
}

ValueOrStatus<float> JointCost(const SymbolHistogram& a, const SymbolHistogram& b) {
  SymbolHistogram joint = a;
  joint.AddHistogram(b);
  return ClusterCost(joint);
}

// Merges pairs of clusters while that lowers the estimated ANS cost, then
// compacts the survivors.
Status MergeClusters(std::vector<SymbolHistogram>* clusters, std::vector<uint32_t>* index) {
  const size_t n = clusters->size();
  // 0 marks a cluster merged into another, 1 one that has not changed; a merge gives the survivor
  // a new number higher than any before.
  std::vector<uint32_t> version(n, 1);
  // Maps each original cluster to the one that now holds its counts.
  std::vector<uint32_t> renumber(n);
  for (size_t i = 0; i < n; ++i) {
    renumber[i] = static_cast<uint32_t>(i);
    // Replaces the Shannon cost by the ANS cost. The differences below subtract this field from
    // joint ANS costs, so both must be in the same measure.
    VOG_ASSIGN_OR_RETURN((*clusters)[i].entropy, ClusterCost((*clusters)[i]));
  }
  std::priority_queue<MergeCandidate, std::vector<MergeCandidate>, std::greater<MergeCandidate>>
      queue;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      VOG_ASSIGN_OR_RETURN(const float joint, JointCost((*clusters)[i], (*clusters)[j]));
      const float cost = joint - (*clusters)[i].entropy - (*clusters)[j].entropy;
      if (cost < 0) queue.push({cost, i, j, std::max(version[i], version[j])});
    }
  }
  uint32_t next_version = 2;
  while (!queue.empty()) {
    const MergeCandidate top = queue.top();
    queue.pop();
    const uint32_t first = top.first, second = top.second;
    // Drops outdated entries instead of searching the queue for them. Example: merging 1 into 0
    // sets version[0] to 2, so an old entry for (0, 2) with version 1 no longer matches max(2, 1),
    // while the pair queued anew with version 2 does.
    if (version[first] == 0 || version[second] == 0 ||
        top.version != std::max(version[first], version[second])) {
      continue;
    }
    (*clusters)[first].AddHistogram((*clusters)[second]);
    VOG_ASSIGN_OR_RETURN((*clusters)[first].entropy, ClusterCost((*clusters)[first]));
    // Redirects whatever had been merged into `second` earlier as well, so one lookup always
    // reaches a live cluster.
    for (uint32_t& r : renumber) {
      if (r == second) r = first;
    }
    version[second] = 0;
    version[first] = next_version++;
    // The survivor's counts changed, so its pairs with the other live clusters are priced again.
    // Pairs without it stay valid in the queue.
    for (uint32_t j = 0; j < n; ++j) {
      if (j == first || version[j] == 0) continue;
      VOG_ASSIGN_OR_RETURN(const float joint, JointCost((*clusters)[first], (*clusters)[j]));
      const float cost = joint - (*clusters)[first].entropy - (*clusters)[j].entropy;
      if (cost < 0) {
        queue.push({cost, std::min(first, j), std::max(first, j),
                    std::max(version[first], version[j])});
      }
    }
  }
  std::vector<uint32_t> compacted(n, 0);
  size_t live = 0;
  for (size_t i = 0; i < n; ++i) {
    if (version[i] == 0) continue;
    compacted[i] = static_cast<uint32_t>(live);
    // live never exceeds i, so a move down cannot overwrite a survivor still to come; the test
    // avoids moving a cluster onto itself.
    if (live != i) (*clusters)[live] = std::move((*clusters)[i]);
    ++live;
  }
  clusters->resize(live);
  // Example: with three clusters and 1 merged into 0, renumber is {0, 0, 2} and compacted {0, 0,
  // 1}, so an input of cluster 2 ends at 1.
  for (uint32_t& i : *index) i = compacted[renumber[i]];
  return STATUS_OK;
}

}  // namespace

Status GroupHistograms(const EntropyEncodingOptions& options,
                       const std::vector<SymbolHistogram>& in, size_t limit,
                       std::vector<SymbolHistogram>* clusters, std::vector<uint32_t>* index) {
  const size_t prev = clusters->size();
  limit = std::min({limit, options.max_histograms, in.size()});
  if (options.clustering == 0) limit = std::min<size_t>(limit, 4);
  VOG_RETURN_IF_ERROR(SeedClusters(in, prev + limit, clusters, index));
  // Merging may join and renumber any cluster, which is allowed only when there are no earlier
  // ones whose indices must stay.
  if (prev == 0 && options.clustering == 2) VOG_RETURN_IF_ERROR(MergeClusters(clusters, index));
  // Renumber new clusters in order of first use.
  const size_t total = clusters->size();
  // UINT32_MAX means no number given yet; a new cluster still marked so after the scan would be
  // left out of the result. Example without earlier clusters: index {2, 0, 2, 1} gives new numbers
  // {1, 2, 0} and becomes {0, 1, 0, 2}.
  std::vector<uint32_t> new_number(total, UINT32_MAX);
  for (size_t i = 0; i < prev; ++i) new_number[i] = static_cast<uint32_t>(i);
  uint32_t next = static_cast<uint32_t>(prev);
  for (uint32_t i : *index) {
    if (i < total && new_number[i] == UINT32_MAX) new_number[i] = next++;
  }
  std::vector<SymbolHistogram> renumbered(next);
  for (size_t i = 0; i < total; ++i) {
    if (new_number[i] != UINT32_MAX) renumbered[new_number[i]] = std::move((*clusters)[i]);
  }
  *clusters = std::move(renumbered);
  for (uint32_t& i : *index) i = new_number[i];
  return STATUS_OK;
}

int64_t OnlySymbol(const SymbolHistogram& h) {
  int64_t symbol = -1;
  for (size_t s = 0; s < h.counts.size(); ++s) {
    if (h.counts[s] == 0) continue;
    if (symbol >= 0) return -2;
    symbol = static_cast<int64_t>(s);
  }
  return symbol;
}

bool GroupHistogramsBySymbol(const std::vector<SymbolHistogram>& in, size_t limit,
                             std::vector<SymbolHistogram>* clusters,
                             std::vector<uint32_t>* index) {
  const size_t prev = clusters->size();
  std::vector<int64_t> symbols;
  // Results are collected here and `clusters` is resized only after the last check, so that a
  // false return leaves both outputs untouched.
  std::vector<uint32_t> assigned(in.size(), UINT32_MAX);
  for (size_t i = 0; i < in.size(); ++i) {
    const int64_t symbol = OnlySymbol(in[i]);
    if (symbol == -2) return false;
    if (symbol == -1) continue;
    // The position in `symbols` is the order of first use and so the new cluster's offset from
    // prev.
    const size_t k = static_cast<size_t>(
        std::find(symbols.begin(), symbols.end(), symbol) - symbols.begin());
    if (k == symbols.size()) {
      if (symbols.size() == limit) return false;
      symbols.push_back(symbol);
    }
    assigned[i] = static_cast<uint32_t>(prev + k);
  }
  // At least one cluster is added even without a symbol, so that inputs without tokens have a
  // valid index.
  clusters->resize(prev + std::max<size_t>(symbols.size(), 1));
  for (size_t i = 0; i < in.size(); ++i) {
    if (assigned[i] == UINT32_MAX) assigned[i] = static_cast<uint32_t>(prev);
    (*clusters)[assigned[i]].AddHistogram(in[i]);
  }
  *index = std::move(assigned);
  return true;
}

}  // namespace vog
#endif  // HWY_ONCE
