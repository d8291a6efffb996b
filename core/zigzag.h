// SPDX-License-Identifier: BSD-3-Clause
// The zig-zag mapping between signed values and the unsigned form in which
// they are coded: 0, -1, 1, -2, 2 ... become 0, 1, 2, 3, 4 ...
#ifndef CORE_ZIGZAG_H_
#define CORE_ZIGZAG_H_

#include <stdint.h>

namespace vog {

constexpr uint32_t PackSigned(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
constexpr int32_t UnpackSigned(uint32_t u) {
  return static_cast<int32_t>((0u - (u & 1)) ^ (u >> 1));
}

}  // namespace vog

#endif  // CORE_ZIGZAG_H_
