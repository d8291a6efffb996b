// SPDX-License-Identifier: BSD-3-Clause
// Band parameters for the quantization-table kinds whose library default
// this library does not know in full, designed from the 8x8 DCT's table so
// that every transform size quantizes a given spatial frequency about as
// coarsely as the 8x8 blocks beside it.
//
// The band weights of a kind are a radial function of the coefficient's
// frequency: band i sits at normalised radius i / (count - 1) of the
// block's corner. Radius r of an R x C block maps to the spatial frequency
// u = r x sqrt(2) x (C - 1) / C (in units of the Nyquist frequency, the
// same for every size but for the (C - 1) / C of the last coefficient).
// The designed weight of band i of a kind covering A pixels is
//
//   w(u) = W8(u) x (A / 64)^(exponent / 2) x L(u),
//
// W8 being the 8x8 DCT's weight at that frequency. (A / 64)^(1/2) is what
// the larger support buys: the library's transforms keep the DC at the
// block mean, so an orthonormal coefficient is sqrt(A) times the stored
// one, and equal steps of the orthonormal coefficients (equal error per
// pixel at each frequency) take weights sqrt(A / 64) times the 8x8's.
// L(u) fades the kind's known first band, which may lie above that line,
// into it: L(0) makes w(0) the first band exactly, and
// L(u) = L(0)^max(0, 1 - u / boost_reach) reaches 1 at `boost_reach`. The
// luma exponent grows with the distance (DesignAtDistance).
#ifndef ENCODE_LOSSY_QUANT_TABLE_DESIGN_H_
#define ENCODE_LOSSY_QUANT_TABLE_DESIGN_H_

#include <stddef.h>

#include "decode/dequant_tables.h"

namespace vog {

// The defaults are the tuned design (docs/quant_tables.md says how they were
// found): luma keeps equal error per pixel, the chroma channels of a large
// transform are quantized much coarser than that.
struct QuantTableDesign {
  // Per channel (X, Y, B): the exponent of the support's gain above; 1 is
  // equal error per pixel, lower quantizes the large transforms coarser.
  float support_exponent[3] = {0.4f, 1.0f, 0.4f};
  // Spatial frequency (1 = Nyquist) where the first band's lift is gone.
  float boost_reach = 0.4f;
  // Rise of the luma exponent per doubling of the distance above 2: far
  // from the source, large transforms that blur luma cost more than they
  // save.
  float luma_rise_per_octave = 0.1f;
};

// Band i's weight of channel c from the relative steps of a band list, as
// the decoder builds them; the ratio one relative step makes between two
// bands; and the relative step that takes a band's weight `from` to `to`.
double BandWeight(const DctBandParameters& bands, size_t c, size_t i);
double BandStepRatio(float step);
float RelativeStep(double from, double to);

// The design the encoder writes its tables with.
const QuantTableDesign& DefaultQuantTableDesign();

// `design` for a frame at `distance`: the luma exponent raised by
// luma_rise_per_octave x log2(distance / 2) above distance 2.
QuantTableDesign DesignAtDistance(const QuantTableDesign& design, float distance);

// The 8x8 DCT's weight of channel c at spatial frequency u (radial, 1 =
// Nyquist), from the library's kind-0 bands; past the block's corner the
// last band's slope goes on.
double Dct8WeightAtFrequency(size_t c, double u);

// Replaces bands 1 .. count - 1 of every channel of `bands`, laid over a
// block of `rows` x `columns` pixels, by the design's; band 0 and the
// count are kept.
void DesignBands(const QuantTableDesign& design, size_t rows, size_t columns,
                 DctBandParameters* bands);

}  // namespace vog

#endif  // ENCODE_LOSSY_QUANT_TABLE_DESIGN_H_
