// Rational-polynomial approximation of log2 used by the encoder's bit-cost
// estimates (histogram costs, clustering, LZ77 decisions).
#ifndef ENCODE_ENTROPY_FAST_LOG2_H_
#define ENCODE_ENTROPY_FAST_LOG2_H_

#include <stdint.h>
#include <string.h>

namespace vog {

// log2(x) for x > 0 with an absolute error below 1e-4; splits x into an
// exponent and a mantissa in [2/3, 4/3) and fits the logarithm of the latter.
inline float FastLog2(float x) {
  int32_t bits;
  memcpy(&bits, &x, 4);
  const int32_t exponent = (bits - 0x3f2aaaab) >> 23;
  const int32_t mantissa_bits = bits - static_cast<int32_t>(static_cast<uint32_t>(exponent) << 23);
  float mantissa;
  memcpy(&mantissa, &mantissa_bits, 4);
  const float t = mantissa - 1.0f;
  return (t * (0.74245876f * t + 1.4287161f) - 1.8503833e-6f) /
             (t * (0.17409343f * t + 1.0096718f) + 0.99032813f) +
         static_cast<float>(exponent);
}

}  // namespace vog

#endif  // ENCODE_ENTROPY_FAST_LOG2_H_
