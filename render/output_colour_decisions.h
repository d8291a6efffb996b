// SPDX-License-Identifier: BSD-3-Clause
// Choosing the colour encoding a decoder delivers pixels in, and deriving
// everything that follows from that choice into an OutputColourInfo.
#ifndef RENDER_OUTPUT_COLOUR_DECISIONS_H_
#define RENDER_OUTPUT_COLOUR_DECISIONS_H_

#include "core/colour_encoding.h"
#include "core/image_headers.h"
#include "core/status.h"
#include "render/output_colour_info.h"

namespace vog {

// The encoding has fields; its transfer function is a gamma or one of
// BT.709, linear, sRGB, PQ, DCI and HLG; a grey encoding has a D65 white.
bool CanOutputToEncoding(const ColourEncoding& encoding);

// Takes the image's own colour description from `metadata` (encoding,
// intensity target, inverse XYB matrix and biases) and chooses the first
// output encoding: the image's own when it can be output or the samples are
// already in it (not XYB), else linear sRGB (grey for a grey image). The
// colour-management module and the desired intensity target are set apart
// and kept.
Status SetOutputColourFromMetadata(OutputColourInfo* info, const CodestreamMetadata& metadata);

// A caller's request for another output encoding. Refused, with `info`
// unchanged:
// - an XYB output when the current output has primaries other than sRGB or
//   a PQ curve;
// - for a non-XYB image, an encoding that cannot be output, or one other
//   than the image's own that no stage would convert the samples to (only
//   a colour-management stage can, so a module must be installed and the
//   stage available).
Status SetRequestedOutputColour(OutputColourInfo* info, const ColourEncoding& requested);

// Makes `encoding` the output and derives the linear twin, the XYB-to-linear
// matrix adapted to its primaries and white, the luminances and the inverse
// gamma. All or nothing: on a failure `info` is left as it was.
Status SetOutputColourEncoding(OutputColourInfo* info, const ColourEncoding& encoding);

}  // namespace vog

#endif  // RENDER_OUTPUT_COLOUR_DECISIONS_H_
