// SPDX-License-Identifier: BSD-3-Clause
// Splines on the encoder side: the frame's spline set (the caller's own
// splines; the encoder searches for none) and its coded form in the
// DC-global section.
#ifndef ENCODE_LOSSY_SPLINE_CODING_H_
#define ENCODE_LOSSY_SPLINE_CODING_H_

#include <stddef.h>

#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/token.h"
#include "render/spline_set.h"

namespace vog {

// The spline search: the encoder finds no splines, so `found` is emptied
// (no splines, adjustment 0) whatever the image holds.
void FindSplines(const ThreePlaneImage& image, const ChromaFromLumaMap& cmap, SplineSet* found);

// The frame's splines before its patches are searched. The caller's splines
// (`custom`, may be null or empty) are copied into `frame` in every mode,
// and their draw cache is built for the working image's size (the caller's
// cache may be for another size; the frame's trial renders draw from it).
// Unless streaming, and at speed tier 3 or below, a frame without the
// caller's splines gets the search's (none), and the splines are subtracted
// from the working image. Fails when the copy cannot be made or the splines
// cannot be drawn.
Status SetUpFrameSplines(const SplineSet* custom, bool streaming, int speed_tier,
                         const ChromaFromLumaMap& cmap, const VogMemoryManager* manager,
                         ThreePlaneImage* working, SplineSet* frame);

// The integers of the spline stream in coding order. Fails with no tokens
// on an empty set, a starting point that is not finite or lies outside
// ±(2^31 − 1), a negative first starting point (its coordinates are coded
// unsigned), and a delta of starting points or control points that does
// not fit 32 signed bits.
Status MakeSplineTokens(const SplineSet& splines, TokenStream* tokens);

// Codes the splines with one entropy code over their 6 contexts, charged to
// `layer`. Fails as MakeSplineTokens does, and when the entropy coder does.
Status WriteSplines(const SplineSet& splines, BitWriter* writer, size_t layer,
                    const EntropyEncodingOptions& options, EncoderStats* stats);

// The splines of a frame of `num_pixels` pixels as the frame's DC-global
// section carries them: WriteSplines with the default entropy options, read
// back with the decoder's reader before they are appended to `writer`, so
// that splines the decoder would refuse (more than the frame may hold, a
// coefficient of -2^31, points out of its range) fail the frame instead of
// reaching the file.
Status WriteFrameSplines(const SplineSet& splines, uint64_t num_pixels, BitWriter* writer,
                         size_t layer, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_SPLINE_CODING_H_
