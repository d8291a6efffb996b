// The encoder's dequantization table encodings, built from the library's.
#include "encode_lossy/encoder_quant_encodings.h"

namespace vog {

std::vector<QuantTableEncoding> EncoderQuantEncodings() {
  std::vector<QuantTableEncoding> encodings(kNumQuantKinds);
  const QuantTableEncoding& dct8 = LibraryQuantEncoding(0);
  const QuantTableEncoding& dct4 = LibraryQuantEncoding(3);
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    if (LibraryEncodingAvailable(k)) continue;  // Library mode.
    QuantTableEncoding e = LibraryQuantEncoding(k);
    // The default keeps its mode and its first bands (all it is known by).
    const DctBandParameters& rest = e.mode == QUANT_MODE_DCT ? dct8.bands : dct4.bands;
    e.bands.count = rest.count;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t j = 1; j < rest.count; ++j) e.bands.values[c][j] = rest.values[c][j];
    }
    encodings[k] = e;
  }
  return encodings;
}

std::vector<QuantTableEncoding> SingleBandQuantEncodings(const float weights[3]) {
  QuantTableEncoding e;
  e.mode = QUANT_MODE_DCT;
  e.bands.count = 1;
  for (size_t c = 0; c < 3; ++c) e.bands.values[c][0] = weights[c];
  return std::vector<QuantTableEncoding>(kNumQuantKinds, e);
}

}  // namespace vog
