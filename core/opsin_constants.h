// SPDX-License-Identifier: BSD-3-Clause
// The constants of the XYB colour transform, one table for both directions:
// the encoder's forward conversion and the decoder's inverse (whose defaults
// the image headers code).
#ifndef CORE_OPSIN_CONSTANTS_H_
#define CORE_OPSIN_CONSTANTS_H_

namespace vog {

// Linear RGB to LMS absorbance, row-major: rows L, M, S; columns R, G, B.
// Every row sums to 1 (within float rounding), so grey stays grey.
inline constexpr float kOpsinAbsorbanceMatrix[9] = {
    0.3f,  0.622f, 0.078f,  //
    0.23f, 0.692f, 0.078f,  //
    0.24342268705368042f, 0.20476745069026947f, 0.5518098473548889f};

// Added to each LMS mix before the cube root, so that the root has no
// infinite slope at black. The inverse transform's default biases are its
// negation.
inline constexpr float kOpsinAbsorbanceBias = 0.0037930734f;

// The inverse of the absorbance matrix as the image headers code it
// (their default), row-major: rows R, G, B; columns L, M, S.
inline constexpr float kDefaultInverseOpsinMatrix[9] = {
    11.031566619873047f,  -9.866944313049316f, -0.16462299227714539f,
    -3.2541472911834717f, 4.4187703132629395f, -0.16462299227714539f,
    -3.658851385116577f,  2.712923049926758f,  1.9459282159805298f};

// The default opsin biases of the inverse transform.
inline constexpr float kDefaultInverseOpsinBiases[3] = {
    -kOpsinAbsorbanceBias, -kOpsinAbsorbanceBias, -kOpsinAbsorbanceBias};

// The default quantization biases that go with the default inverse matrix.
inline constexpr float kDefaultQuantBiases[4] = {0.945349931716919f, 0.9299454689025879f,
                                                 0.9500648975372314f, 0.14499999582767487f};

}  // namespace vog

#endif  // CORE_OPSIN_CONSTANTS_H_
