// SPDX-License-Identifier: BSD-3-Clause
// Constants of LZ77 copies in entropy-coded streams, shared by the symbol
// reader and the LZ77 search of the writer: the window, the defaults of the
// parameters and the table of special distances.
#ifndef DECODE_LZ77_PARAMS_H_
#define DECODE_LZ77_PARAMS_H_

#include <stdint.h>

#include "decode/hybrid_uint.h"

namespace vog {

// The last 2^20 decoded integers can be copied.
inline constexpr uint32_t kLz77WindowLog = 20;
inline constexpr uint32_t kLz77WindowSize = 1u << kLz77WindowLog;
inline constexpr uint32_t kLz77WindowMask = kLz77WindowSize - 1;

// Defaults of the LZ77 parameters as coded.
inline constexpr uint32_t kLz77DefaultMinSymbol = 224;
inline constexpr uint32_t kLz77DefaultMinLength = 3;
// The length configuration read for LZ77 uses log alphabet size 8; its
// default before reading is (0, 1, 0, 0).
inline constexpr uint32_t kLz77LengthConfigLogAlphaSize = 8;
inline constexpr HybridIntegerConfig kLz77DefaultLengthConfig = {0, 1, 0, 0};
// A reader without LZ77 uses this as its first length symbol, which no
// symbol reaches.
inline constexpr uint32_t kLz77NoMinSymbol = 1u << 20;

// Distance symbols below this index name the special distances when the
// stream has a distance multiplier (an image width); larger symbols d mean
// distance d - 119. Without a multiplier, symbol d means distance d + 1.
inline constexpr uint32_t kNumSpecialDistances = 120;

// (dx, dy) of each special distance: dy rows back and dx samples to the left
// (a negative dx is to the right). The distance is dx + dy * multiplier,
// raised to 1 when smaller.
inline constexpr int8_t kSpecialDistances[kNumSpecialDistances][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1},
    {2, 2},  {-2, 2}, {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3},
    {3, 2},  {-3, 2}, {0, 4},  {4, 0},  {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3},
    {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},  {-3, 4}, {4, 3},  {-4, 3}, {5, 0},
    {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2}, {4, 4},  {-4, 4},
    {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6},
    {6, 3},  {-6, 3}, {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1},
    {4, 6},  {-4, 6}, {6, 4},  {-6, 4}, {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7},
    {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5}, {8, 0},  {4, 7},  {-4, 7}, {7, 4},
    {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7}, {7, 5},  {-7, 5},
    {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7},
};

// The copy distance of special distance `index` for `multiplier`, computed
// in 64 bits: dx + dy * multiplier, at least 1.
inline uint64_t SpecialDistance(uint32_t index, uint64_t multiplier) {
  const int64_t dx = kSpecialDistances[index][0];
  const uint64_t dy = static_cast<uint64_t>(kSpecialDistances[index][1]);
  // dy * multiplier cannot wrap for any multiplier a caller can pass (image
  // widths are far below 2^60); the sum is at least -7.
  const int64_t distance = dx + static_cast<int64_t>(dy * multiplier);
  return distance < 1 ? 1 : static_cast<uint64_t>(distance);
}

}  // namespace vog

#endif  // DECODE_LZ77_PARAMS_H_
