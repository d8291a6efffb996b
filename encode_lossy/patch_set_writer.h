// SPDX-License-Identifier: BSD-3-Clause
// The patch dictionary on the encoder side: its coded form in the DC-global
// section, and the removal of the patches from the image that is coded
// beneath them.
#ifndef ENCODE_LOSSY_PATCH_SET_WRITER_H_
#define ENCODE_LOSSY_PATCH_SET_WRITER_H_

#include <stddef.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "core/status.h"
#include "encode_entropy/token.h"
#include "render/patch_set.h"

namespace vog {

// The integers of the dictionary in coding order: positions in runs of one
// reference each, every run with its reference rectangle, first position,
// offsets to the others and each position's blendings. Fails on an empty
// set, a position whose reference is not in the set, a value past 32 bits, an
// offset past 32 signed bits and a blend mode above 7.
Status MakePatchSetTokens(const PatchSet& patches, TokenStream* tokens);

// Codes the dictionary with one entropy code over its 10 contexts, charged
// to `layer`. Fails as MakePatchSetTokens does, and when the entropy coder
// does.
Status WritePatchSet(const PatchSet& patches, BitWriter* writer, size_t layer,
                     EncoderStats* stats);

// Removes what the decoder will add: for each patch by its colour blending,
// replace clears the covered samples, add subtracts the reference samples
// and none leaves them. Fails on other blend modes, on a reference outside
// its slot or a patch outside `image`, and on a row index that lists a patch
// on a row it does not cover.
Status SubtractPatches(const PatchSet& patches, ThreePlaneImage* image);

}  // namespace vog

#endif  // ENCODE_LOSSY_PATCH_SET_WRITER_H_
