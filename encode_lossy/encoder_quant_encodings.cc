// SPDX-License-Identifier: BSD-3-Clause
// The encoder's dequantization table encodings, built from the library's.
#include "encode_lossy/encoder_quant_encodings.h"

namespace vog {

std::vector<QuantTableEncoding> EncoderQuantEncodings(const QuantTableDesign& design) {
  std::vector<QuantTableEncoding> encodings(kNumQuantKinds);
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    if (LibraryEncodingAvailable(k)) continue;  // Library mode.
    // The default's mode, band count, first bands and other parameters,
    // with designed bands behind the first.
    QuantTableEncoding e = LibraryQuantEncoding(k);
    if (e.mode == QUANT_MODE_DCT) {
      DesignBands(design, 8 * size_t{kQuantKindRows[k]}, 8 * size_t{kQuantKindColumns[k]},
                  &e.bands);
    } else {
      // The 4x8 kind and AFV: bands over a 4 x 8 transform, AFV's the same
      // as the 4x8 kind's (as their defaults are).
      DesignBands(design, 4, 8, &e.bands);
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
