// SPDX-License-Identifier: BSD-3-Clause
// The patch search of a frame from end to end: text-like shapes that repeat
// on flat backgrounds or, when there are none, dots; their packing into a
// reference image; the coding of that image as a reference frame, which the
// frame encoder does for it; and the frame's patch dictionary.
#ifndef ENCODE_LOSSY_PATCH_FINDER_H_
#define ENCODE_LOSSY_PATCH_FINDER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/debug_images.h"
#include "encode_lossy/patch_dictionary.h"
#include "render/patch_set.h"

namespace vog {

// What the search reads of the frame's compression parameters.
struct PatchSearchOptions {
  // The patches option: 0 skips the text-like search (dots may still be
  // found), 1 runs it even without screenshot-like cells, -1 runs it only
  // when some cell is screenshot-like.
  int32_t patches = -1;
  // The dots option: 0 none, 1 always, -1 only at speed tier 3 or below,
  // distance 3 or more and with the perceptual tools on.
  int32_t dots = -1;
  bool perceptual_tools_off = false;
  int32_t speed_tier = 3;
  float distance = 1.0f;
  DebugImageTarget debug;
};

// Whether the search can find anything with `options`: the text-like
// search is not off, or the dots are searched.
bool PatchSearchMayFind(const PatchSearchOptions& options);

// Everything up to the reference frame: the candidates of `image` (XYB when
// `is_xyb`, else the modular frame's colour space) packed into a dictionary
// for a frame of `num_extra_channels` extra channels, empty when nothing was
// found. Dumps "screenshot_like", "is_background", "background", "ccs" and
// "patch_reference" to the debug callback.
ValueOrStatus<PatchDictionary> SearchPatchDictionary(const ThreePlaneImage& image, bool is_xyb,
                                                     size_t num_extra_channels,
                                                     const PatchSearchOptions& options,
                                                     const ParallelRunnerHandle& runner);

// Codes the reference image as a reference-only frame saved in slot 3 and
// puts what a decoder gets back from it into that slot (the frame encoder's
// EncodePatchReferenceFrame with decode-back). It may take the image.
using PatchReferenceEncoder = std::function<Status(ThreePlaneImage* reference)>;

// SearchPatchDictionary, then, when something was found, `encode_reference`
// and the dictionary into `patches` (with growth from the image's memory
// manager). When the search or the encoder fails `patches` is unchanged;
// with nothing found it is left as it is.
Status FindPatches(const ThreePlaneImage& image, bool is_xyb, size_t num_extra_channels,
                   const PatchSearchOptions& options, const ParallelRunnerHandle& runner,
                   const PatchReferenceEncoder& encode_reference, PatchSet* patches);

}  // namespace vog

#endif  // ENCODE_LOSSY_PATCH_FINDER_H_
