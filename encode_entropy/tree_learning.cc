// SPDX-License-Identifier: BSD-3-Clause
// Greedy MA tree growth over de-duplicated samples, and tree tokens.
#include "encode_entropy/tree_learning.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <utility>

#include "core/zigzag.h"
#include "encode_entropy/split_cost.h"

namespace vog {
namespace {

constexpr size_t kMaxListedProperties = 64;
constexpr size_t kMaxTokens = 256;
// The decoder refuses trees deeper than 2048; learned trees stay below that
// with room for the splits that join the trees of several stream ranges.
constexpr uint32_t kMaxLearnedDepth = 2000;
constexpr uint32_t kMaxMultiplierExponent = 30;
// Nodes of at least this many samples search their properties on the
// runner's threads, one task per property; smaller ones on the calling
// thread, where a parallel loop would cost more than it saves.
constexpr size_t kMinSamplesForThreads = size_t{1} << 15;

struct WorkItem {
  uint32_t node;
  size_t begin, end;
  uint64_t used_properties;
  StaticPropertyRange range;
  uint32_t depth;
};

struct Candidate {
  float cost = std::numeric_limits<float>::infinity();
  bool valid = false;
  size_t property = 0;
  // Samples whose quantised value is at most this go right.
  uint32_t split_q = 0;
  uint32_t left_predictor = 0;
  uint32_t right_predictor = 0;

  void Offer(float c, size_t i, uint32_t q, uint32_t left, uint32_t right) {
    if (valid && !(c < cost)) return;
    cost = c;
    valid = true;
    property = i;
    split_q = q;
    left_predictor = left;
    right_predictor = right;
  }
  void OfferCandidate(const Candidate& other) {
    if (other.valid) {
      Offer(other.cost, other.property, other.split_q, other.left_predictor,
            other.right_predictor);
    }
  }
};

size_t RoundUp(size_t v, size_t m) { return (v + m - 1) / m * m; }

// Scratch buffers of one growth, reused across nodes.
// Tokens and property values that do not occur in a node are left out of
// its histograms: an absent token adds exactly 0 to every cost, and a value
// that does not occur gives no split of its own.
struct SplitScratch {
  std::vector<int32_t> node_counts;     // [predictor][token]
  std::vector<uint64_t> node_raw;       // [predictor]
  // Per predictor: the tokens present in the node, in increasing order, and
  // each token's dense index.
  std::vector<std::vector<int32_t>> present_counts;
  std::vector<std::array<uint16_t, 256>> token_index;
  std::vector<int32_t> counts;          // [dense token][dense value] of one predictor
  std::vector<int32_t> totals;          // [dense value]
  std::vector<uint64_t> raw;            // [dense value]
  std::vector<float> cost_right;        // [predictor][dense value]
  std::vector<float> cost_left;
  std::array<int32_t, 256> value_index;  // quantised value -> dense index, -1 absent
  std::vector<uint32_t> values;          // dense index -> quantised value
};

// The split search that grows a tree: a stack of nodes still to be
// decided, each taken through the same steps (its histograms and cost, the
// multiplier records, the split candidates by class, the choice and the
// split).
class TreeGrower {
 public:
  TreeGrower(const TreeSampleStore& store, const std::vector<MultiplierRecord>& records,
             float threshold, float fast_decode_multiplier, const TreeLimits& limits,
             const ParallelRunnerHandle* pool, MaTree* tree)
      : store_(store),
        records_(records),
        predictors_(store.predictors()),
        properties_(store.properties()),
        num_predictors_(predictors_.size()),
        threshold_(threshold),
        fast_decode_multiplier_(fast_decode_multiplier),
        switch_penalty_(800.0f / (threshold + 100.0f)),
        limits_(limits),
        pool_(pool),
        tree_(*tree),
        order_(store.NumSamples()) {
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
    s_.node_counts.resize(num_predictors_ * kMaxTokens);
    s_.node_raw.resize(num_predictors_);
    s_.present_counts.resize(num_predictors_);
    s_.token_index.resize(num_predictors_);
  }

  void Run(const StaticPropertyRange& ranges) {
    stack_.push_back({0, 0, order_.size(), 0, ranges, 0});
    while (!stack_.empty()) {
      const WorkItem item = stack_.back();
      stack_.pop_back();
      if (item.begin == item.end) continue;
      const uint32_t node_predictor = tree_[item.node].predictor;
      const float node_cost = CountNodeTokens(item, PredictorIndex(node_predictor));
      const bool room = tree_.size() + 2 <= limits_.max_nodes && item.depth < kMaxLearnedDepth;
      if (ApplyMultiplierRecords(item, node_predictor, room)) continue;
      if (!(node_cost > threshold_) || properties_.empty() || !room) continue;
      const Candidate best = ChooseSplit(SearchProperties(item, node_predictor), node_cost);
      if (best.valid && node_cost > threshold_ + best.cost) {
        const int32_t value = store_.Thresholds(best.property)[best.split_q];
        Split(item, best.property, value, best.split_q, best.left_predictor,
              best.right_predictor);
      }
    }
  }

 private:
  // The best split of each class a split can compete in.
  struct SplitClasses {
    // On a static property (channel or stream) with a side that costs
    // nothing, and the other static ones.
    Candidate zero_static, other_static;
    // On the weighted predictor's error, or bringing the weighted predictor
    // in; and every other split.
    Candidate weighted, plain;
  };

  // The best split of each class over every listed property. On the
  // runner, each property is searched into classes of its own with a
  // thread's scratch; they are then offered in property order, which keeps
  // the same candidates as offering every split in turn (the first of
  // equal cost wins either way).
  SplitClasses SearchProperties(const WorkItem& item, uint32_t node_predictor) {
    SplitClasses classes;
    const size_t n = properties_.size();
    if (pool_ != nullptr && n > 1 && item.end - item.begin >= kMinSamplesForThreads) {
      std::vector<SplitClasses> per_property(n);
      const Status status = RunTasksOrInline(
          pool_, static_cast<uint32_t>(n),
          [&](size_t threads) -> Status {
            if (thread_scratch_.size() < threads) thread_scratch_.resize(threads);
            return STATUS_OK;
          },
          [&](uint32_t i, size_t thread) -> Status {
            OfferSplitsOnProperty(item, i, node_predictor, &thread_scratch_[thread],
                                  &per_property[i]);
            return STATUS_OK;
          });
      if (status.ok()) {
        for (const SplitClasses& found : per_property) {
          classes.zero_static.OfferCandidate(found.zero_static);
          classes.other_static.OfferCandidate(found.other_static);
          classes.weighted.OfferCandidate(found.weighted);
          classes.plain.OfferCandidate(found.plain);
        }
        return classes;
      }
      // A runner that failed: the same search on this thread.
    }
    for (size_t i = 0; i < n; ++i) OfferSplitsOnProperty(item, i, node_predictor, &s_, &classes);
    return classes;
  }

  size_t PredictorIndex(uint32_t predictor) const {
    return static_cast<size_t>(std::find(predictors_.begin(), predictors_.end(), predictor) -
                               predictors_.begin());
  }
  size_t ListedIndex(uint32_t property) const {
    return static_cast<size_t>(std::find(properties_.begin(), properties_.end(), property) -
                               properties_.begin());
  }

  // Token histograms of the node under every candidate predictor, with the
  // tokens present in each; the node's cost under its own predictor.
  float CountNodeTokens(const WorkItem& item, size_t node_k) {
    std::fill(s_.node_counts.begin(), s_.node_counts.end(), 0);
    std::fill(s_.node_raw.begin(), s_.node_raw.end(), 0);
    node_total_ = 0;
    for (size_t p = item.begin; p < item.end; ++p) {
      const uint32_t sample = order_[p];
      const int32_t weight = store_.Count(sample);
      node_total_ += weight;
      for (size_t k = 0; k < num_predictors_; ++k) {
        const uint16_t entry = store_.Residual(k, sample);
        s_.node_counts[k * kMaxTokens + (entry & 0xFF)] += weight;
        s_.node_raw[k] += static_cast<uint64_t>(weight) * (entry >> 8);
      }
    }
    for (size_t k = 0; k < num_predictors_; ++k) {
      std::vector<int32_t>& present = s_.present_counts[k];
      present.clear();
      for (size_t t = 0; t < kMaxTokens; ++t) {
        const int32_t count = s_.node_counts[k * kMaxTokens + t];
        if (count == 0) continue;
        s_.token_index[k][t] = static_cast<uint16_t>(present.size());
        present.push_back(count);
      }
    }
    float entropy = 0;
    for (int32_t count : s_.present_counts[node_k]) entropy += TokenCost(count, node_total_);
    return entropy + static_cast<float>(s_.node_raw[node_k]);
  }

  // A record that cuts the node's static ranges forces a split at its
  // bound (when the threshold allows splits and there is room); one that
  // contains the node sets its multiplier. True when a record decided the
  // node, which is then not searched.
  bool ApplyMultiplierRecords(const WorkItem& item, uint32_t node_predictor, bool room) {
    for (const MultiplierRecord& record : records_) {
      const StaticPropertyRange& r = item.range;
      const uint32_t lo[2] = {record.channel_begin, record.stream_begin};
      const uint32_t hi[2] = {record.channel_end, record.stream_end};
      if (hi[0] <= r.lower[0] || lo[0] >= r.upper[0] || hi[1] <= r.lower[1] ||
          lo[1] >= r.upper[1]) {
        continue;
      }
      int64_t cut[2] = {-1, -1};
      for (size_t p = 0; p < 2; ++p) {
        if (lo[p] > r.lower[p]) {
          cut[p] = lo[p];
        } else if (hi[p] < r.upper[p]) {
          cut[p] = hi[p];
        }
      }
      if (cut[0] < 0 && cut[1] < 0) {
        tree_[item.node].multiplier = record.multiplier;
        return false;
      }
      const uint32_t property = cut[1] >= 0 ? 1 : 0;
      const size_t i = ListedIndex(property);
      // Without a column for the property the node cannot be cut; its
      // leaf keeps multiplier 1, which codes any residual.
      if (i >= properties_.size()) continue;
      if (threshold_ > 0 && room) {
        const int32_t value = static_cast<int32_t>(cut[property] - 1);
        Split(item, i, value, store_.Quantize(i, value), node_predictor, node_predictor);
      }
      return true;
    }
    return false;
  }

  // Every split on listed property `i` between the quantised values present
  // in the node, each side with its cheapest predictor, offered to its
  // class.
  // The node's token histograms come from s_; the per-property buffers
  // from `w` (s_ itself on the calling thread).
  void OfferSplitsOnProperty(const WorkItem& item, size_t i, uint32_t node_predictor,
                             SplitScratch* w, SplitClasses* classes) {
    // The quantised values present, in increasing order.
    w->value_index.fill(-1);
    for (size_t p = item.begin; p < item.end; ++p) w->value_index[store_.Property(i, order_[p])] = 0;
    w->values.clear();
    for (uint32_t q = 0; q < 256; ++q) {
      if (w->value_index[q] < 0) continue;
      w->value_index[q] = static_cast<int32_t>(w->values.size());
      w->values.push_back(q);
    }
    const size_t values = w->values.size();
    if (values < 2) return;
    const size_t splits = values - 1;
    const size_t stride = RoundUp(values, kSplitCostPadding);
    w->cost_right.assign(num_predictors_ * stride, 0.0f);
    w->cost_left.assign(num_predictors_ * stride, 0.0f);
    for (size_t k = 0; k < num_predictors_; ++k) {
      AccumulateSideCosts(item, i, k, values, stride, w);
    }
    const uint32_t property = properties_[i];
    for (size_t q = 0; q < splits; ++q) {
      // Each side takes its cheapest predictor; leaving the node's
      // predictor costs a penalty, the weighted one a hair more.
      size_t best_r = 0, best_l = 0;
      float score_r = std::numeric_limits<float>::infinity(), score_l = score_r;
      for (size_t k = 0; k < num_predictors_; ++k) {
        float penalty =
            node_predictor == kPredictWeighted || node_predictor == predictors_[k] ? 0.0f
                                                                                   : switch_penalty_;
        if (predictors_[k] == kPredictWeighted) penalty += 1e-8f;
        if (predictors_[k] == kPredictZero) penalty -= 1e-8f;
        const float r = w->cost_right[k * stride + q] + penalty;
        const float l = w->cost_left[k * stride + q] + penalty;
        if (r < score_r) {
          score_r = r;
          best_r = k;
        }
        if (l < score_l) {
          score_l = l;
          best_l = k;
        }
      }
      const float cost_r = w->cost_right[best_r * stride + q];
      const float cost_l = w->cost_left[best_l * stride + q];
      const float cost = cost_l + cost_r;
      const uint32_t split_q = w->values[q];
      const uint32_t pl = predictors_[best_l], pr = predictors_[best_r];
      if (property < 2) {
        (cost_l == 0 || cost_r == 0 ? classes->zero_static : classes->other_static)
            .Offer(cost, i, split_q, pl, pr);
      } else if ((property == static_cast<uint32_t>(kWeightedErrorProperty) &&
                  !((item.used_properties >> i) & 1)) ||
                 ((pl == kPredictWeighted || pr == kPredictWeighted) &&
                  node_predictor != kPredictWeighted)) {
        classes->weighted.Offer(cost, i, split_q, pl, pr);
      } else {
        classes->plain.Offer(cost, i, split_q, pl, pr);
      }
    }
  }

  // The costs of both sides of every split on property `i` under predictor
  // k: the token histograms by quantised value, made cumulative, give the
  // right side's (values up to the split) and the left side's entropy;
  // the raw bits are added.
  void AccumulateSideCosts(const WorkItem& item, size_t i, size_t k, size_t values,
                           size_t stride, SplitScratch* w) {
    const size_t tokens = s_.present_counts[k].size();
    w->counts.assign(tokens * stride, 0);
    w->totals.assign(stride, 0);
    w->raw.assign(stride, 0);
    for (size_t p = item.begin; p < item.end; ++p) {
      const uint32_t sample = order_[p];
      const size_t q = static_cast<size_t>(w->value_index[store_.Property(i, sample)]);
      const int32_t weight = store_.Count(sample);
      const uint16_t entry = store_.Residual(k, sample);
      w->counts[s_.token_index[k][entry & 0xFF] * stride + q] += weight;
      w->totals[q] += weight;
      w->raw[q] += static_cast<uint64_t>(weight) * (entry >> 8);
    }
    // Cumulative: entry q then covers every value up to values[q].
    for (size_t t = 0; t < tokens; ++t) {
      int32_t* row = &w->counts[t * stride];
      for (size_t q = 1; q < values; ++q) row[q] += row[q - 1];
    }
    for (size_t q = 1; q < values; ++q) {
      w->totals[q] += w->totals[q - 1];
      w->raw[q] += w->raw[q - 1];
    }
    const size_t splits = values - 1;
    float* right = &w->cost_right[k * stride];
    float* left = &w->cost_left[k * stride];
    AccumulateSplitCosts(w->counts.data(), stride, s_.present_counts[k].data(), tokens,
                         w->totals.data(), node_total_, splits, right, left);
    for (size_t q = 0; q < splits; ++q) {
      right[q] = right[q] + static_cast<float>(w->raw[q]);
      left[q] = left[q] + static_cast<float>(s_.node_raw[k] - w->raw[q]);
    }
  }

  // The weighted class first; a plain split, then a static one, win when
  // they save enough and cost at most the fast-decode multiplier times
  // more; a static split with a free side wins whenever it saves enough.
  Candidate ChooseSplit(const SplitClasses& classes, float node_cost) const {
    const float m = fast_decode_multiplier_;
    Candidate best = classes.weighted;
    if (classes.plain.valid && node_cost > threshold_ + classes.plain.cost &&
        classes.plain.cost <= m * best.cost) {
      best = classes.plain;
    }
    if (classes.other_static.valid && node_cost > threshold_ + classes.other_static.cost &&
        classes.other_static.cost <= m * best.cost) {
      best = classes.other_static;
    }
    if (classes.zero_static.valid && threshold_ + classes.zero_static.cost < node_cost) {
      best = classes.zero_static;
    }
    return best;
  }

  // The node splits on listed property `i` at `value` (quantised
  // `split_q`): the samples at or below it go right. Two leaves are
  // appended, left first, and pushed to be decided, the left one next.
  void Split(const WorkItem& item, size_t i, int32_t value, uint32_t split_q,
             uint32_t left_predictor, uint32_t right_predictor) {
    const uint32_t property = properties_[i];
    auto middle = std::partition(order_.begin() + item.begin, order_.begin() + item.end,
                                 [&](uint32_t sample) { return store_.Property(i, sample) <= split_q; });
    const size_t split_at = static_cast<size_t>(middle - order_.begin());
    MaTreeNode& node = tree_[item.node];
    node.property = static_cast<int16_t>(property);
    node.splitval = value;
    node.lchild = static_cast<uint32_t>(tree_.size());
    node.rchild = node.lchild + 1;
    node.predictor = 0;
    node.offset = 0;
    node.multiplier = 1;
    MaTreeNode left, right;
    left.predictor = left_predictor;
    right.predictor = right_predictor;
    const uint32_t left_index = static_cast<uint32_t>(tree_.size());
    tree_.push_back(left);
    tree_.push_back(right);
    WorkItem left_item{left_index, split_at, item.end, item.used_properties, item.range,
                       item.depth + 1};
    WorkItem right_item{left_index + 1, item.begin, split_at, item.used_properties, item.range,
                        item.depth + 1};
    if (property < 2) {
      // A static split narrows the children's ranges of that property.
      const uint32_t bound = static_cast<uint32_t>(static_cast<int64_t>(value) + 1);
      right_item.range.upper[property] = bound;
      left_item.range.lower[property] = bound;
    } else {
      left_item.used_properties |= uint64_t{1} << i;
      right_item.used_properties |= uint64_t{1} << i;
    }
    stack_.push_back(right_item);
    stack_.push_back(left_item);
  }

  const TreeSampleStore& store_;
  const std::vector<MultiplierRecord>& records_;
  const std::vector<uint32_t>& predictors_;
  const std::vector<uint32_t>& properties_;
  const size_t num_predictors_;
  const float threshold_;
  const float fast_decode_multiplier_;
  const float switch_penalty_;
  const TreeLimits& limits_;
  const ParallelRunnerHandle* pool_;
  MaTree& tree_;
  // Sample indices, partitioned node by node.
  std::vector<uint32_t> order_;
  std::vector<WorkItem> stack_;
  SplitScratch s_;
  // Per-property buffers of the runner's threads, made on first use.
  std::vector<SplitScratch> thread_scratch_;
  // The weighted sample count of the node being decided.
  int32_t node_total_ = 0;
};

}  // namespace

ValueOrStatus<MaTree> LearnMaTree(TreeSampleStore* store, uint64_t pixel_total,
                                  const ModularEncodingSettings& settings,
                                  const std::vector<MultiplierRecord>& records,
                                  const StaticPropertyRange& ranges, const TreeLimits& limits,
                                  const ParallelRunnerHandle* pool) {
  if (store->predictors().empty()) return VOG_FAILURE("no candidate predictor");
  MaTree tree;
  if (store->NumSamples() == 0) {
    MaTreeNode leaf;
    leaf.predictor = store->predictors()[0];
    tree.push_back(leaf);
    return tree;
  }
  store->ReleaseHashTable();
  const float share = static_cast<float>(store->AddedCount()) /
                      static_cast<float>(std::max<uint64_t>(pixel_total, 1));
  const float threshold =
      settings.split_threshold * static_cast<float>(0.9 * static_cast<double>(share) + 0.1);
  VOG_RETURN_IF_ERROR(GrowMaTree(*store, records, ranges, threshold,
                                 settings.fast_decode_multiplier, limits, &tree, pool));
  return tree;
}

Status GrowMaTree(const TreeSampleStore& store, const std::vector<MultiplierRecord>& records,
                  const StaticPropertyRange& ranges, float threshold,
                  float fast_decode_multiplier, const TreeLimits& limits, MaTree* tree,
                  const ParallelRunnerHandle* pool) {
  const std::vector<uint32_t>& predictors = store.predictors();
  const std::vector<uint32_t>& properties = store.properties();
  if (predictors.empty()) return VOG_FAILURE("no candidate predictor");
  tree->clear();
  MaTreeNode root;
  root.predictor = predictors[0];
  tree->push_back(root);
  if (properties.size() >= kMaxListedProperties) {
    return VOG_FAILURE("%zu properties to split on", properties.size());
  }
  // Histogram counts are 32-bit: the weighted total must fit.
  if (store.NumSamples() > UINT32_MAX || store.AddedCount() > static_cast<uint64_t>(INT32_MAX)) {
    return VOG_FAILURE("too many samples");
  }
  if (store.NumSamples() == 0) return STATUS_OK;
  TreeGrower grower(store, records, threshold, fast_decode_multiplier, limits, pool, tree);
  grower.Run(ranges);
  return STATUS_OK;
}

Status MakeTreeTokens(const MaTree& tree, size_t max_nodes, TokenStream* tokens,
                      MaTree* decoded) {
  const size_t limit = std::min(max_nodes, size_t{1} << 22);
  if (tree.empty()) return VOG_FAILURE("empty tree");
  if (tree.size() > limit) return VOG_FAILURE("tree of %zu nodes above %zu", tree.size(), limit);
  decoded->clear();
  std::deque<size_t> queue = {0};
  uint32_t leaves = 0;
  while (!queue.empty()) {
    const size_t index = queue.front();
    queue.pop_front();
    if (index >= tree.size()) return VOG_FAILURE("child index %zu", index);
    const MaTreeNode& node = tree[index];
    MaTreeNode out;
    if (node.property < 0) {
      if (node.property != -1) return VOG_FAILURE("property %d", node.property);
      if (node.predictor >= kNumModularPredictors) return VOG_FAILURE("predictor %u", node.predictor);
      if (node.multiplier == 0) return VOG_FAILURE("multiplier 0");
      if (node.offset < INT32_MIN || node.offset > INT32_MAX) return VOG_FAILURE("leaf offset");
      const uint32_t shift = static_cast<uint32_t>(__builtin_ctz(node.multiplier));
      const uint32_t mantissa = (node.multiplier >> shift) - 1;
      if (shift > kMaxMultiplierExponent || mantissa >= (0x80000000u >> shift) - 1) {
        return VOG_FAILURE("multiplier %u", node.multiplier);
      }
      tokens->emplace_back(1, 0);
      tokens->emplace_back(2, node.predictor);
      tokens->emplace_back(3, PackSigned(static_cast<int32_t>(node.offset)));
      tokens->emplace_back(4, shift);
      tokens->emplace_back(5, mantissa);
      out.property = -1;
      out.predictor = node.predictor;
      out.offset = node.offset;
      out.multiplier = node.multiplier;
      out.lchild = leaves++;
      out.rchild = 0;
    } else {
      if (node.property > 255) return VOG_FAILURE("property %d", node.property);
      tokens->emplace_back(1, static_cast<uint32_t>(node.property) + 1);
      tokens->emplace_back(0, PackSigned(node.splitval));
      out.property = node.property;
      out.splitval = node.splitval;
      out.lchild = static_cast<uint32_t>(decoded->size() + queue.size() + 1);
      out.rchild = out.lchild + 1;
      out.predictor = 0;
      queue.push_back(node.lchild);
      queue.push_back(node.rchild);
      if (decoded->size() + queue.size() > limit) return VOG_FAILURE("tree above %zu nodes", limit);
    }
    decoded->push_back(out);
  }
  if (decoded->size() != tree.size()) return VOG_FAILURE("tree nodes shared or unreachable");
  return ValidateMaTree(*decoded);
}

}  // namespace vog
