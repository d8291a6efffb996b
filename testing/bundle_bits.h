// SPDX-License-Identifier: BSD-3-Clause
// Test helpers for header bundles: hand-written bit streams and the bytes a
// bundle writes.
#ifndef TESTING_BUNDLE_BITS_H_
#define TESTING_BUNDLE_BITS_H_

#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/fields.h"

namespace vog {
namespace testing {

// The plain heap, for writers in tests.
const VogMemoryManager* Heap();

// The bytes of bits written by `write(BitWriter*)`, in stream order (at most
// `max_bits` bits). `bits_written` receives the bit count when given.
template <typename WriteFn>
std::vector<uint8_t> BitStream(WriteFn&& write, uint64_t* bits_written = nullptr,
                               uint64_t max_bits = 4096) {
  BitWriter writer(Heap());
  const Status status = writer.WriteBounded(max_bits, 0, nullptr, [&]() -> Status {
    write(&writer);
    return STATUS_OK;
  });
  if (bits_written != nullptr) *bits_written = status.ok() ? writer.BitsWritten() : 0;
  if (!status.ok()) return {};
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

// The bytes WriteBundle writes for `bundle` (empty on failure); `bits`
// receives the bit count.
std::vector<uint8_t> BundleBytes(HeaderBundle* bundle, uint64_t* bits);

// A codestream start written field by field: FF 0A, the size header of an
// 8×8 image, then image metadata with `channels` (0 to 4096) extra channels
// of type depth, 8-bit integer samples, each named by `name_length` (0 to
// 1071) bytes 'a', 'b', ... , then all-default colour encoding and no
// extensions. `bits` receives the bit count when given.
std::vector<uint8_t> DepthChannelHeaders(size_t channels, size_t name_length,
                                         uint64_t* bits = nullptr);

}  // namespace testing
}  // namespace vog

#endif  // TESTING_BUNDLE_BITS_H_
