// SPDX-License-Identifier: BSD-3-Clause
// Hash-chain match finder over one stream's token values, for the LZ77
// searches.
#ifndef ENCODE_ENTROPY_LZ77_MATCH_FINDER_H_
#define ENCODE_ENTROPY_LZ77_MATCH_FINDER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vog {

// Candidates a match search looks at, at most.
inline constexpr size_t kLz77MaxChainSteps = 256;

// Positions are inserted one by one; a search at an inserted position walks
// the earlier positions of the same hash (three values) from the nearest
// back, switching to the chain of positions with the same zero run inside
// runs of zeros, for at most kLz77MaxChainSteps candidates.
//
// The chains live in one of two equivalent forms. Linked lists over a ring of
// window slots take any insertion order and any stream length. When a stream
// fits the window and its positions are inserted in order from 0 (how the
// searches use the finder), every chain is instead a run of a table sorted by
// hash: a search then reads its candidates in sequence, each with a
// fingerprint of its next eight values that rules out most of them without
// touching the stream. The first insertion out of order rebuilds the linked
// form.
class Lz77MatchFinder {
 public:
  Lz77MatchFinder();
  ~Lz77MatchFinder();
  Lz77MatchFinder(Lz77MatchFinder&&) noexcept;
  Lz77MatchFinder& operator=(Lz77MatchFinder&&) noexcept;

  // `values` must outlive the finder's use. Matches are at least min_length
  // and at most max_length long; a non-zero multiplier (image width) enables
  // the special distances.
  void Init(const uint32_t* values, size_t length, size_t min_length, size_t max_length,
            size_t multiplier);
  void Insert(size_t position);
  // Calls report(length, distance symbol) for every candidate match at
  // `position` that is at least the minimum length and at most two shorter
  // than the longest reported before it.
  template <typename Report>
  void ForEachMatch(size_t position, Report&& report) const {
    using Fn = std::remove_reference_t<Report>;
    ForEachMatchThrough(
        position, const_cast<void*>(static_cast<const void*>(std::addressof(report))),
        [](void* opaque, size_t length, uint32_t symbol) {
          (*static_cast<Fn*>(opaque))(length, symbol);
        });
  }
  void FindMatches(size_t position, const std::function<void(size_t, uint32_t)>& report) const;
  // The longest reported match (ties: smaller symbol); (1, 0) without one.
  void FindLongest(size_t position, size_t* length, uint32_t* symbol) const;

  // Distance symbol of copy distance `distance` (≥ 1).
  uint32_t DistanceSymbol(size_t distance) const;

  // Keeps the linked form from Init on, whatever the insertion order: the
  // reference the sorted form is tested against.
  void UseLinkedChainsForTest();

 private:
  struct LinkedChains;
  struct SortedChains;
  using ReportFn = void (*)(void* opaque, size_t length, uint32_t symbol);

  void ForEachMatchThrough(size_t position, void* opaque, ReportFn report) const;
  uint32_t Hash(size_t position) const;
  // Match length of the candidate at `distance`, skipping the zeros that both
  // zero runs are known to share when the run here is longer than 3.
  size_t MatchLength(size_t position, size_t distance, size_t run_here, size_t candidate_run,
                     size_t end) const;
  // Walks the candidates of `position` in either form. visit(candidate
  // position or slot, distance) runs for every candidate with
  // 0 < distance <= position and returns the candidate's match length, which
  // must be exact whenever the zero run here is at least 3 (the walk follows
  // it then).
  template <typename Visit>
  void WalkLinked(size_t position, Visit&& visit) const;
  template <typename Visit>
  void WalkSorted(size_t position, Visit&& visit) const;
  template <typename OnMatch>
  void ScanHashGroup(size_t position, size_t needed, OnMatch&& on_match) const;
  // The zero run stored for an inserted position.
  size_t ZeroRunAt(size_t position) const;
  size_t CandidateZeroRun(size_t candidate) const;
  void BuildSorted();
  // Index of inserted position p in the sorted table.
  size_t HashIndex(size_t position) const;
  void SwitchToLinked();

  const uint32_t* values_ = nullptr;
  size_t length_ = 0;
  size_t window_ = 1;
  size_t mask_ = 0;
  size_t min_length_ = 3;
  size_t max_length_ = 0;
  size_t multiplier_ = 0;
  // Positions inserted so far, while they came in order from 0.
  size_t inserted_ = 0;
  bool linked_only_ = false;
  std::unique_ptr<LinkedChains> linked_;
  std::unique_ptr<SortedChains> sorted_;
  // (distance, special-distance index), sorted by distance; one entry per
  // distance, the smallest index.
  std::vector<std::pair<uint64_t, uint32_t>> special_;
};

}  // namespace vog

#endif  // ENCODE_ENTROPY_LZ77_MATCH_FINDER_H_
