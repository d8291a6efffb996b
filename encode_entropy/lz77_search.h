// SPDX-License-Identifier: BSD-3-Clause
// LZ77 searches over token streams: run-length copies, greedy hash-chain
// matches with one-step lazy matching, and the cost-optimal parse.
#ifndef ENCODE_ENTROPY_LZ77_SEARCH_H_
#define ENCODE_ENTROPY_LZ77_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/status.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/lz77_match_finder.h"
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

}  // namespace vog

#endif  // ENCODE_ENTROPY_LZ77_SEARCH_H_
