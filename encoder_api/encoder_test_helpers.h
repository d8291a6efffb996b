// SPDX-License-Identifier: BSD-3-Clause
// Helpers shared by the encoder's tests; public functions only, so that both
// the library tests and the internal tests can use them.
#ifndef ENCODER_API_ENCODER_TEST_HELPERS_H_
#define ENCODER_API_ENCODER_TEST_HELPERS_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/encode.h>

#include <gtest/gtest.h>

namespace vog {
namespace testing {

struct EncoderDeleter {
  void operator()(VogEncoder* e) const { VogEncoderDestroy(e); }
};
using EncoderPtr = std::unique_ptr<VogEncoder, EncoderDeleter>;

inline EncoderPtr NewEncoder(const VogMemoryManager* memory_manager = nullptr) {
  EncoderPtr enc(VogEncoderCreate(memory_manager));
  EXPECT_NE(enc, nullptr);
  return enc;
}

// The default basic info for an image of the given size.
inline VogBasicInfo BasicInfo(uint32_t xsize, uint32_t ysize) {
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = xsize;
  info.ysize = ysize;
  return info;
}

// Pulls all output through VogEncoderProcessOutput with buffers of the sizes
// `chunk` gives.
template <typename ChunkFn>
VogEncoderStatus PullOutput(VogEncoder* enc, std::vector<uint8_t>* out, ChunkFn&& chunk) {
  out->clear();
  for (;;) {
    const size_t size = chunk();
    const size_t used = out->size();
    out->resize(used + size);
    uint8_t* next = out->data() + used;
    size_t avail = size;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    out->resize(out->size() - avail);
    if (status != VOG_ENCODER_NEED_MORE_OUTPUT) return status;
  }
}

inline VogEncoderStatus PullAll(VogEncoder* enc, std::vector<uint8_t>* out) {
  return PullOutput(enc, out, [] { return size_t{1} << 16; });
}

}  // namespace testing
}  // namespace vog

#endif  // ENCODER_API_ENCODER_TEST_HELPERS_H_
