// SPDX-License-Identifier: BSD-3-Clause
// MD5 message digest (RFC 1321), used for the ID of the ICC profiles we write.
#ifndef CORE_MD5_H_
#define CORE_MD5_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Writes the 16-byte digest of `size` bytes at `data` to `digest`.
void Md5(const uint8_t* data, size_t size, uint8_t digest[16]);

}  // namespace vog

#endif  // CORE_MD5_H_
