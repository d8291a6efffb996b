// LZ77 searches over token streams: run-length copies, greedy hash-chain
// matches with one-step lazy matching, and the cost-optimal parse.
#ifndef ENCODE_ENTROPY_LZ77_SEARCH_H_
#define ENCODE_ENTROPY_LZ77_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <unordered_map>
#include <vector>

#include "core/status.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/token.h"

namespace vog {

// Runs the options' LZ77 method over `streams` (contexts 0..n-1) into
// `lz77_streams` and enables LZ77 in `lz77` when it pays. The input streams
// are not changed.
Status RunLz77Search(const EntropyEncodingOptions& options, size_t n,
                     const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                     std::vector<TokenStream>* lz77_streams);

void ApplyRunLengthLz77(const EntropyEncodingOptions& options, size_t n,
                        const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                        std::vector<TokenStream>* lz77_streams);
void ParseLz77ByCost(const EntropyEncodingOptions& options, size_t n,
                     const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                     std::vector<TokenStream>* lz77_streams);
void ApplyOptimalLz77(const EntropyEncodingOptions& options, size_t n,
                      const std::vector<TokenStream>& streams, Lz77Parameters* lz77,
                      std::vector<TokenStream>* lz77_streams);

// Hash-chain match finder over one stream's token values.
class Lz77MatchFinder {
 public:
  void Init(const uint32_t* values, size_t length, size_t min_length, size_t max_length,
            size_t multiplier);
  void Insert(size_t position);
  // Reports (length, distance symbol) of every candidate match at `position`
  // that is at least the minimum length and not much shorter than the best.
  void FindMatches(size_t position, const std::function<void(size_t, uint32_t)>& report) const;
  // The longest reported match (ties: smaller symbol); (1, 0) without one.
  void FindLongest(size_t position, size_t* length, uint32_t* symbol) const;

  // Distance symbol of copy distance `distance` (≥ 1).
  uint32_t DistanceSymbol(size_t distance) const;

 private:
  uint32_t Hash(size_t position) const;

  const uint32_t* values_ = nullptr;
  size_t length_ = 0;
  size_t window_ = 1;
  size_t mask_ = 0;
  size_t min_length_ = 3;
  size_t max_length_ = 0;
  size_t multiplier_ = 0;
  std::vector<int32_t> head_;
  std::vector<uint32_t> chain_;
  std::vector<int32_t> stored_hash_;
  std::vector<uint32_t> zero_run_;
  std::vector<int32_t> zero_head_;
  std::vector<uint32_t> zero_chain_;
  size_t current_zero_run_ = 0;
  std::unordered_map<size_t, uint32_t> special_;
};

}  // namespace vog

#endif  // ENCODE_ENTROPY_LZ77_SEARCH_H_
