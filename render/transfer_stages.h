// SPDX-License-Identifier: BSD-3-Clause
// The choice of curve and parameters of the stages that apply the output's
// transfer function to linear colour ("FromLinear") and remove it again
// ("ToLinear"); the stages themselves are made by CreateFromLinearStage and
// CreateToLinearStage (render/stage_factories.h).
#ifndef RENDER_TRANSFER_STAGES_H_
#define RENDER_TRANSFER_STAGES_H_

#include "render/output_colour_info.h"
#include "render/transfer_functions.h"

namespace vog {

// The curve that encodes linear samples into the output encoding, from its
// transfer description, intensity targets, inverse gamma and luminances:
// kUnsupported for a transfer function other than linear, sRGB, PQ, HLG,
// BT.709, DCI or a gamma value.
TransferParams FromLinearParams(const OutputColourInfo& info);
// The curve that decodes them again; kUnsupported as above.
TransferParams ToLinearParams(const OutputColourInfo& info);

}  // namespace vog

#endif  // RENDER_TRANSFER_STAGES_H_
