// SPDX-License-Identifier: BSD-3-Clause
// Explicit dequantization encodings for the quantization kinds whose library
// defaults this library does not know, so that tests and benchmarks can
// compute the tables of every transform type.
#ifndef TESTING_EXPLICIT_QUANT_TABLES_H_
#define TESTING_EXPLICIT_QUANT_TABLES_H_

#include <stddef.h>

#include "decode/dequant_tables.h"
#include "decode/transform_type.h"

namespace vog {

// Each unknown kind becomes a DCT-band encoding with its known first band
// and the remaining bands of the 8 x 8 DCT's default: plausible weights that
// fall off with frequency, not the format's defaults.
inline void InstallExplicitQuantEncodings(DequantizationTables* tables) {
  const QuantTableEncoding& dct8 = LibraryQuantEncoding(0);
  for (size_t kind = 0; kind < kNumQuantKinds; ++kind) {
    if (LibraryEncodingAvailable(kind)) continue;
    QuantTableEncoding encoding;
    encoding.mode = QUANT_MODE_DCT;
    encoding.bands = dct8.bands;
    for (size_t c = 0; c < 3; ++c) {
      encoding.bands.values[c][0] = LibraryQuantEncoding(kind).bands.values[c][0];
    }
    *tables->mutable_encoding(kind) = encoding;
  }
}

}  // namespace vog

#endif  // TESTING_EXPLICIT_QUANT_TABLES_H_
