// SPDX-License-Identifier: BSD-3-Clause
// What VarDCT frames coded in the image's own colours (colour transform
// none or YCbCr) code with: the YCbCr conversion, and, since their channels
// are not XYB's, tables, DC steps, chroma-from-luma bases and error weights
// of their own.
#ifndef ENCODE_LOSSY_OWN_COLOUR_CODING_H_
#define ENCODE_LOSSY_OWN_COLOUR_CODING_H_

#include <stddef.h>

#include <vector>

#include <vog/cms_interface.h>

#include "core/colour_encoding.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/dequant_tables.h"
#include "encode_lossy/quant_table_design.h"
#include "render/noise.h"

namespace vog {

// RGB to the YCbCr of these frames, the inverse of the decoder's YCbCr
// stage (render/xyb_ycbcr_stages.h), in place on `count` samples of three
// rows: R, G, B in; Cb, Y − 128/255, Cr out (channels 0, 1, 2). Equal R, G
// and B give Cb and Cr of exactly 0.
void RgbToYCbCrRows(float* r, float* g, float* b, size_t count);

// RgbToYCbCrRows over every row of `image` (three planes of one size), one
// task per row.
Status ConvertRgbToYCbCr(ThreePlaneImage* image, const ParallelRunnerHandle& runner);

// One explicit encoding per quantization-table kind for a frame of colour
// transform `transform` (none or YCbCr) at `distance`: every kind is
// stated, since the library defaults are XYB's. Each kind keeps the mode
// and band count of the XYB encoding (the library's for the kinds it
// knows, the designed ones, EncoderQuantEncodings(design), for the others);
// each coded channel's weights blend the shapes of two XYB channels and
// are scaled to the coded channel's range and visibility. Below distance 1
// every channel's shape moves toward luma's, wholly at 0.1.
std::vector<QuantTableEncoding> OwnColourQuantEncodings(ColourTransform transform,
                                                        const QuantTableDesign& design,
                                                        float distance);

// The factor on the adaptive quant field (speed tiers up to 5) of a frame
// of `transform` (none or YCbCr), which the field computes for XYB tables.
float OwnColourAdaptiveFieldScale(ColourTransform transform);

// The DC weights (inverse steps, for SetDcQuantWeights) of the three coded
// channels of `transform` (none or YCbCr).
void OwnColourDcWeights(ColourTransform transform, float weights[3]);

// How much an error of each coded channel of `transform` (none or YCbCr)
// counts against one of XYB's Y of the same size: the heuristics that score
// errors in the coded channels weigh them so.
void OwnColourErrorScales(ColourTransform transform, float scales[3]);

// The base correlations of channels 0 and 2 with channel 1 for the
// chroma-from-luma map of a frame of `transform` (none or YCbCr).
void OwnColourCorrelations(ColourTransform transform, float* base_x, float* base_b);

// A noise curve over XYB intensities (the photon-noise one) for a frame of
// `transform` (none or YCbCr) in `encoding`: a decoder reads a curve at the
// sum of channels 0 and 1 (R + G, or Cb + Y − 128/255) and adds its grain
// to channel 1 in that channel's units, so each entry takes the XYB curve
// at the grey level read there, scaled by how far that level moves per
// step of XYB's Y. A YCbCr frame reads every grey up to 128/255 at the first
// entry, which takes the curve at 128/255. Fails when the colour
// conversion fails.
ValueOrStatus<NoiseCurve> OwnColourNoiseCurve(const NoiseCurve& xyb, ColourTransform transform,
                                              const ColourEncoding& encoding,
                                              const VogCmsInterface& cms, float intensity_target,
                                              const VogMemoryManager* manager);

}  // namespace vog

#endif  // ENCODE_LOSSY_OWN_COLOUR_CODING_H_
