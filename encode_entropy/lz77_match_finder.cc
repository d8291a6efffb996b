// SPDX-License-Identifier: BSD-3-Clause
// Hash-chain match finder: linked chains over a ring of window slots, and
// the equivalent chains of positions sorted by hash for in-order insertion.
#include "encode_entropy/lz77_match_finder.h"

#include <algorithm>

#include "decode/lz77_params.h"

namespace vog {
namespace {

constexpr size_t kHashSize = 1 << 15;

// Chains of runs of zeros are only followed for runs of at least this many.
constexpr size_t kMinFollowedZeroRun = 3;

}  // namespace

// Chains as linked lists over window slots: every slot links to the previous
// slot of the same hash and to the previous slot of the same zero run; a slot
// that links to itself ends its chain.
struct Lz77MatchFinder::LinkedChains {
  struct ChainLink {
    uint32_t next;
    int32_t hash;
  };
  struct ZeroRunLink {
    uint32_t next;
    uint32_t run;
  };
  std::vector<int32_t> head;
  std::vector<ChainLink> chain;
  std::vector<ZeroRunLink> zero_chain;
  std::vector<int32_t> zero_head;
  size_t current_zero_run = 0;
};

// Chains as runs of sorted tables, valid while positions 0, 1, 2, ... are
// inserted in order and the stream fits the window (no slot is reused). The
// hash chain of an inserted position p is then every earlier position of p's
// hash, nearest first; the zero-run chain likewise for p's zero run.
struct Lz77MatchFinder::SortedChains {
  // Every position, grouped by hash (group h is [hash_start[h],
  // hash_start[h + 1])), in increasing order within a group.
  std::vector<uint32_t> hash_start;
  std::unique_ptr<uint32_t[]> positions;
  // Of positions[k]: the low byte of each of its next eight values (0 past
  // the end), lowest first. Two positions whose fingerprints first differ in
  // byte i cannot match for more than i values.
  std::unique_ptr<uint64_t[]> fingerprints;
  // Positions of each hash inserted so far: the last inserted position of
  // hash h sits at hash_start[h] + inserted_of_hash[h] - 1.
  std::vector<uint32_t> inserted_of_hash;
  // Per position: the zero run that insertion stores for it.
  std::unique_ptr<uint32_t[]> zero_run;
  // Positions whose zero run is at least kMinFollowedZeroRun, grouped by run
  // like the hash groups, and the index of each in `positions`.
  std::vector<uint32_t> run_start;
  std::vector<uint32_t> run_positions;
  std::vector<uint32_t> run_hash_index;
};

namespace {

// Index of `position` in the group [first, last) of the sorted `positions`.
size_t IndexInGroup(const uint32_t* positions, size_t first, size_t last, size_t position) {
  return static_cast<size_t>(std::lower_bound(positions + first, positions + last,
                                              static_cast<uint32_t>(position)) -
                             positions);
}

}  // namespace

Lz77MatchFinder::Lz77MatchFinder() = default;
Lz77MatchFinder::~Lz77MatchFinder() = default;
Lz77MatchFinder::Lz77MatchFinder(Lz77MatchFinder&&) noexcept = default;
Lz77MatchFinder& Lz77MatchFinder::operator=(Lz77MatchFinder&&) noexcept = default;

void Lz77MatchFinder::Init(const uint32_t* values, size_t length, size_t min_length,
                           size_t max_length, size_t multiplier) {
  values_ = values;
  length_ = length;
  window_ = 1;
  while (window_ < std::min<size_t>(length, kLz77WindowSize)) window_ <<= 1;
  mask_ = window_ - 1;
  min_length_ = min_length;
  max_length_ = max_length;
  multiplier_ = multiplier;
  inserted_ = 0;
  linked_.reset();
  sorted_.reset();
  special_.clear();
  if (multiplier != 0) {
    for (uint32_t i = 0; i < kNumSpecialDistances; ++i) {
      special_.emplace_back(SpecialDistance(i, multiplier), i);
    }
    // Where several entries give one distance, the smallest index stands.
    std::sort(special_.begin(), special_.end());
    special_.erase(std::unique(special_.begin(), special_.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   special_.end());
  }
  if (linked_only_ || length > window_) {
    SwitchToLinked();
  } else {
    BuildSorted();
  }
}

void Lz77MatchFinder::UseLinkedChainsForTest() {
  linked_only_ = true;
  if (sorted_ != nullptr) SwitchToLinked();
}

uint32_t Lz77MatchFinder::Hash(size_t p) const {
  if (p + 2 >= length_) return 0;
  return (values_[p] ^ (values_[p + 1] << 5) ^ (values_[p + 2] << 10)) & (kHashSize - 1);
}

uint32_t Lz77MatchFinder::DistanceSymbol(size_t distance) const {
  if (multiplier_ == 0) return static_cast<uint32_t>(distance - 1);
  const auto it = std::lower_bound(
      special_.begin(), special_.end(), uint64_t{distance},
      [](const std::pair<uint64_t, uint32_t>& entry, uint64_t d) { return entry.first < d; });
  if (it != special_.end() && it->first == distance) return it->second;
  return static_cast<uint32_t>(kNumSpecialDistances + distance - 1);
}

void Lz77MatchFinder::BuildSorted() {
  auto sorted = std::make_unique<SortedChains>();
  SortedChains& s = *sorted;
  const size_t n = length_;
  // The zero runs that Insert stores, position by position.
  s.zero_run.reset(new uint32_t[n]);
  size_t current = 0;
  size_t max_run = 0;
  for (size_t p = 0; p < n; ++p) {
    if (p > 0 && values_[p] != values_[p - 1]) current = 0;
    const size_t end = std::min(p + window_, n);
    if (current > 0) {
      if (!(current >= mask_ && values_[end - 1] == 0 && end == p + window_)) --current;
    } else {
      size_t run = 0;
      while (p + run < end && values_[p + run] == 0) ++run;
      current = run;
    }
    s.zero_run[p] = static_cast<uint32_t>(current);
    max_run = std::max(max_run, current);
  }
  // Hash groups and zero-run groups by counting sort. The tables are written
  // in full below, so they are left uninitialised here.
  s.hash_start.assign(kHashSize + 1, 0);
  s.run_start.assign(max_run + 2, 0);
  for (size_t p = 0; p < n; ++p) {
    ++s.hash_start[Hash(p) + 1];
    if (s.zero_run[p] >= kMinFollowedZeroRun) ++s.run_start[s.zero_run[p] + 1];
  }
  for (size_t h = 0; h < kHashSize; ++h) s.hash_start[h + 1] += s.hash_start[h];
  for (size_t r = 0; r <= max_run; ++r) s.run_start[r + 1] += s.run_start[r];
  s.positions.reset(new uint32_t[n]);
  s.fingerprints.reset(new uint64_t[n]);
  s.inserted_of_hash.assign(kHashSize, 0);
  s.run_positions.resize(s.run_start[max_run + 1]);
  s.run_hash_index.resize(s.run_positions.size());
  std::vector<uint32_t> hash_fill(s.hash_start.begin(), s.hash_start.end() - 1);
  std::vector<uint32_t> run_fill(s.run_start.begin(), s.run_start.end() - 1);
  for (size_t p = 0; p < n; ++p) {
    const uint32_t k = hash_fill[Hash(p)]++;
    s.positions[k] = static_cast<uint32_t>(p);
    uint64_t fingerprint = 0;
    for (size_t i = 0; i < 8 && p + i < n; ++i) {
      fingerprint |= uint64_t{values_[p + i] & 0xFF} << (8 * i);
    }
    s.fingerprints[k] = fingerprint;
    if (s.zero_run[p] >= kMinFollowedZeroRun) {
      const uint32_t j = run_fill[s.zero_run[p]]++;
      s.run_positions[j] = static_cast<uint32_t>(p);
      s.run_hash_index[j] = k;
    }
  }
  sorted_ = std::move(sorted);
}

size_t Lz77MatchFinder::HashIndex(size_t p) const {
  const SortedChains& s = *sorted_;
  const uint32_t h = Hash(p);
  // The position inserted last is its group's last inserted entry; any other
  // inserted one is found by search.
  if (p + 1 == inserted_) return s.hash_start[h] + s.inserted_of_hash[h] - 1;
  return IndexInGroup(s.positions.get(), s.hash_start[h], s.hash_start[h + 1], p);
}

void Lz77MatchFinder::SwitchToLinked() {
  auto linked = std::make_unique<LinkedChains>();
  linked->head.assign(kHashSize, -1);
  linked->chain.resize(window_);
  linked->zero_chain.resize(window_);
  for (size_t i = 0; i < window_; ++i) {
    linked->chain[i] = {static_cast<uint32_t>(i), -1};
    linked->zero_chain[i] = {static_cast<uint32_t>(i), 0};
  }
  linked->zero_head.assign(window_ + 1, -1);
  linked_ = std::move(linked);
  sorted_.reset();
  // The positions inserted in order so far, again.
  const size_t inserted = inserted_;
  for (size_t p = 0; p < inserted; ++p) Insert(p);
}

void Lz77MatchFinder::Insert(size_t p) {
  if (sorted_ != nullptr) {
    if (p == inserted_) {
      ++inserted_;
      ++sorted_->inserted_of_hash[Hash(p)];
      return;
    }
    SwitchToLinked();
  }
  LinkedChains& l = *linked_;
  const size_t slot = p & mask_;
  const uint32_t hash = Hash(p);
  l.chain[slot].hash = static_cast<int32_t>(hash);
  if (l.head[hash] != -1) l.chain[slot].next = static_cast<uint32_t>(l.head[hash]);
  l.head[hash] = static_cast<int32_t>(slot);
  if (p > 0 && values_[p] != values_[p - 1]) l.current_zero_run = 0;
  const size_t end = std::min(p + window_, length_);
  if (l.current_zero_run > 0) {
    if (!(l.current_zero_run >= mask_ && values_[end - 1] == 0 && end == p + window_)) {
      --l.current_zero_run;
    }
  } else {
    size_t run = 0;
    while (p + run < end && values_[p + run] == 0) ++run;
    l.current_zero_run = run;
  }
  l.zero_chain[slot].run = static_cast<uint32_t>(l.current_zero_run);
  if (l.zero_head[l.current_zero_run] != -1) {
    l.zero_chain[slot].next = static_cast<uint32_t>(l.zero_head[l.current_zero_run]);
  }
  l.zero_head[l.current_zero_run] = static_cast<int32_t>(slot);
}

size_t Lz77MatchFinder::ZeroRunAt(size_t p) const {
  if (sorted_ != nullptr) return p < inserted_ ? sorted_->zero_run[p] : 0;
  return linked_->zero_chain[p & mask_].run;
}

size_t Lz77MatchFinder::CandidateZeroRun(size_t candidate) const {
  if (sorted_ != nullptr) return sorted_->zero_run[candidate];
  return linked_->zero_chain[candidate].run;
}

size_t Lz77MatchFinder::MatchLength(size_t p, size_t distance, size_t run_here,
                                    size_t candidate_run, size_t end) const {
  size_t i = 0;
  if (run_here > 3) {
    i = std::min(run_here - 1, candidate_run);
    if (p + i >= end) i = end > p ? end - p - 1 : 0;
  }
  const uint32_t* here = values_ + p;
  const uint32_t* there = here - distance;
  const size_t limit = end - p;
  while (i < limit && here[i] == there[i]) ++i;
  return i;
}

template <typename Visit>
void Lz77MatchFinder::WalkLinked(size_t p, Visit&& visit) const {
  const LinkedChains& l = *linked_;
  const size_t slot = p & mask_;
  const size_t run_here = l.zero_chain[slot].run;
  const int32_t hash_here = l.chain[slot].hash;
  size_t candidate = l.chain[slot].next;
  size_t distance = candidate > slot ? slot + window_ - candidate : slot - candidate;
  size_t previous_distance = 0;
  for (size_t step = 0; step < kLz77MaxChainSteps; ++step) {
    if (distance < previous_distance) break;
    size_t length = 0;
    if (distance > 0 && distance <= p) length = visit(candidate, distance);
    previous_distance = distance;
    size_t next;
    if (run_here >= kMinFollowedZeroRun && run_here < length) {
      next = l.zero_chain[candidate].next;
      if (next == candidate || l.zero_chain[next].run != run_here) break;
    } else {
      next = l.chain[candidate].next;
      if (next == candidate || l.chain[next].hash != hash_here) break;
    }
    candidate = next;
    distance = candidate > slot ? slot + window_ - candidate : slot - candidate;
  }
}

// The linked walk restated over the sorted tables. Distances grow along it
// and every candidate lies before p, so only the chain ends stop it: a hash
// step needs a predecessor of the same hash as here, a zero-run step one of
// the same zero run as here (a linked step into another chain stops at once).
template <typename Visit>
void Lz77MatchFinder::WalkSorted(size_t p, Visit&& visit) const {
  const SortedChains& s = *sorted_;
  if (p >= inserted_) return;  // Not inserted: no chain yet.
  const size_t run_here = s.zero_run[p];
  const uint32_t hash_here = Hash(p);
  const size_t first = s.hash_start[hash_here];
  size_t hash_index = HashIndex(p);
  if (hash_index == first) return;
  --hash_index;
  size_t candidate = s.positions[hash_index];
  // The candidate's index in the group it was reached through. Turning from
  // the hash group to the zero-run group searches that (small) group; the
  // way back is a table lookup.
  bool in_hash_group = true;
  size_t run_index = 0;
  for (size_t step = 0; step < kLz77MaxChainSteps; ++step) {
    const size_t length = visit(candidate, p - candidate);
    if (run_here >= kMinFollowedZeroRun && run_here < length) {
      if (s.zero_run[candidate] != run_here) break;
      const size_t run_first = s.run_start[run_here];
      if (in_hash_group) {
        run_index = IndexInGroup(s.run_positions.data(), run_first, s.run_start[run_here + 1],
                                 candidate);
      }
      if (run_index == run_first) break;
      candidate = s.run_positions[--run_index];
      in_hash_group = false;
    } else {
      if (!in_hash_group) {
        // Reached through its zero run: its place among the hash groups is
        // known, and it must lie in the group of this hash.
        hash_index = s.run_hash_index[run_index];
        if (hash_index < first || hash_index >= s.hash_start[hash_here + 1]) break;
      }
      if (hash_index == first) break;
      candidate = s.positions[--hash_index];
      in_hash_group = true;
    }
  }
}

// Outside runs of zeros the sorted walk is p's hash group read backwards.
// on_match(candidate, length) runs for every candidate at least `needed`
// long and returns the length that matters from then on; a shorter
// candidate is ruled out by its fingerprint (or, past eight values, by its
// value at needed - 1) without the full compare.
template <typename OnMatch>
void Lz77MatchFinder::ScanHashGroup(size_t p, size_t needed, OnMatch&& on_match) const {
  const SortedChains& s = *sorted_;
  const size_t end = std::min(p + max_length_, length_);
  const size_t room = end - p;
  const size_t first = s.hash_start[Hash(p)];
  size_t k = HashIndex(p);
  const size_t stop = k - std::min(k - first, kLz77MaxChainSteps);
  const uint64_t fingerprint_here = s.fingerprints[k];
  // The fingerprint bytes of the first `needed` values.
  auto mask_of = [](size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; };
  uint64_t mask = mask_of(needed);
  // Once `needed` exceeds the values left, no later candidate counts.
  while (k > stop && needed <= room) {
    --k;
    if (((s.fingerprints[k] ^ fingerprint_here) & mask) != 0) continue;
    const size_t candidate = s.positions[k];
    if (needed > 8 && values_[p + needed - 1] != values_[candidate + needed - 1]) continue;
    const size_t length = MatchLength(p, p - candidate, 0, 0, end);
    if (length < needed) continue;
    const size_t next = on_match(candidate, length);
    if (next != needed) {
      needed = next;
      mask = mask_of(needed);
    }
  }
}

void Lz77MatchFinder::ForEachMatchThrough(size_t p, void* opaque, ReportFn report) const {
  const size_t run_here = ZeroRunAt(p);
  if (sorted_ != nullptr && run_here < kMinFollowedZeroRun && p < inserted_) {
    // A candidate is reported when it is at least the minimum length and at
    // most two shorter than the best so far.
    size_t best = 0;
    ScanHashGroup(p, min_length_, [&](size_t candidate, size_t length) {
      report(opaque, length, DistanceSymbol(p - candidate));
      best = std::max(best, length);
      return std::max(min_length_, best >= 2 ? best - 2 : 0);
    });
    return;
  }
  const size_t end = std::min(p + max_length_, length_);
  size_t best = 0;
  auto visit = [&](size_t candidate, size_t distance) {
    const size_t length =
        MatchLength(p, distance, run_here, CandidateZeroRun(candidate), end);
    if (length >= min_length_ && length + 2 >= best) {
      report(opaque, length, DistanceSymbol(distance));
      best = std::max(best, length);
    }
    return length;
  };
  if (sorted_ == nullptr) {
    WalkLinked(p, visit);
  } else {
    WalkSorted(p, visit);
  }
}

void Lz77MatchFinder::FindMatches(size_t p,
                                  const std::function<void(size_t, uint32_t)>& report) const {
  ForEachMatch(p, report);
}

void Lz77MatchFinder::FindLongest(size_t p, size_t* length, uint32_t* symbol) const {
  *length = 1;
  *symbol = 0;
  bool found = false;
  const size_t run_here = ZeroRunAt(p);
  if (sorted_ == nullptr || run_here >= kMinFollowedZeroRun || p >= inserted_) {
    ForEachMatch(p, [&](size_t len, uint32_t sym) {
      if (!found || len > *length || (len == *length && sym < *symbol)) {
        *length = len;
        *symbol = sym;
        found = true;
      }
    });
    return;
  }
  // Every candidate at least as long as the longest so far is reported, so
  // the result is the longest candidate of at least the minimum length, the
  // smaller symbol on ties. Without a multiplier the symbol is the distance
  // less one, and distances grow along the walk: a later candidate then wins
  // only by being longer.
  const bool ties_can_win = multiplier_ != 0;
  ScanHashGroup(p, min_length_, [&](size_t candidate, size_t match) {
    if (!found || match > *length) {
      *length = match;
      *symbol = DistanceSymbol(p - candidate);
      found = true;
    } else {
      // An equal length, which only counts with a multiplier.
      *symbol = std::min(*symbol, DistanceSymbol(p - candidate));
    }
    return ties_can_win ? *length : *length + 1;
  });
}

}  // namespace vog
