// SPDX-License-Identifier: BSD-3-Clause
// Dot detection: small isolated blobs of the XYB image, each fitted with an
// elliptic Gaussian and, when the fit is good, turned into a patch candidate
// whose content is the blob less its smooth surroundings.
#ifndef ENCODE_LOSSY_DOT_DETECTION_H_
#define ENCODE_LOSSY_DOT_DETECTION_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encode_lossy/patch_candidate.h"

namespace vog {

// Eigenvalues and unit eigenvectors of the symmetric matrix [[a, b], [b', c]].
struct Eigen2x2 {
  double values[2] = {};
  // vectors[i] belongs to values[i].
  double vectors[2][2] = {};
};
Eigen2x2 EigenSymmetric2x2(double a, double b, double b_transposed, double c);

// The dots of `rect` of the XYB `image` as candidates of one position each
// (frame coordinates), their float content image − background over their
// box, their quantised content 0. `dots` is the frame option: 0 finds none,
// 1 searches, -1 searches only at `distance` 3 or more. At most 100 dots,
// the highest-scoring ones. A blob whose fit gives no number (NaN or
// infinite content) is dropped. Fails on allocation and runner failures.
// Besides the image it reads, it holds 2 bits per pixel of the rectangle
// and the energy of a few strips of kDotStripRows rows, never an image of
// the rectangle's size.
ValueOrStatus<std::vector<PatchCandidate>> DetectDots(int32_t dots, float distance,
                                                      const ThreePlaneImage& image,
                                                      const Rect& rect,
                                                      const ParallelRunnerHandle& runner);

// Rows of the energy DetectDots makes at a time.
constexpr uint64_t kDotStripRows = 64;

// DetectDots with strips of `strip_rows` rows (at least 1): every height
// gives the same candidates, bit for bit.
ValueOrStatus<std::vector<PatchCandidate>> DetectDotsInStrips(
    int32_t dots, float distance, const ThreePlaneImage& image, const Rect& rect,
    const ParallelRunnerHandle& runner, uint64_t strip_rows);

}  // namespace vog

#endif  // ENCODE_LOSSY_DOT_DETECTION_H_
