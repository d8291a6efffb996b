// Test helpers for header bundles.
#include "testing/bundle_bits.h"

#include "core/allocator.h"

namespace vog {
namespace testing {

const VogMemoryManager* Heap() {
  static const VogMemoryManager manager = [] {
    VogMemoryManager m;
    InitMemoryManager(&m, nullptr).IgnoreError();
    return m;
  }();
  return &manager;
}

std::vector<uint8_t> BundleBytes(HeaderBundle* bundle, uint64_t* bits) {
  BitWriter writer(Heap());
  *bits = 0;
  if (!WriteBundle(bundle, &writer, 0, nullptr).ok()) return {};
  *bits = writer.BitsWritten();
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

}  // namespace testing
}  // namespace vog
