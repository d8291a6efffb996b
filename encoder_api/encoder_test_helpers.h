// Helpers shared by the encoder's tests; public functions only, so that both
// the library tests and the internal tests can use them.
#ifndef ENCODER_API_ENCODER_TEST_HELPERS_H_
#define ENCODER_API_ENCODER_TEST_HELPERS_H_

#include <stdint.h>

#include <memory>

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

}  // namespace testing
}  // namespace vog

#endif  // ENCODER_API_ENCODER_TEST_HELPERS_H_
