// SPDX-License-Identifier: BSD-3-Clause
// The patch search driver: which searches run, and the dictionary they end
// in.
#include "encode_lossy/patch_finder.h"

#include <utility>
#include <vector>

#include "core/rect.h"
#include "encode_lossy/dot_detection.h"
#include "encode_lossy/patch_search.h"

namespace vog {
namespace {

Status DumpColourImage(const DebugImageTarget& debug, const char* label,
                       const ThreePlaneImage& image, bool is_xyb) {
  return is_xyb ? DumpXybImage(debug, label, image) : DumpImage(debug, label, image);
}

ValueOrStatus<std::vector<PatchCandidate>> FindTextLikePatches(
    const ThreePlaneImage& image, bool is_xyb, const PatchSearchOptions& options,
    const ParallelRunnerHandle& runner) {
  std::vector<PatchCandidate> none;
  VOG_ASSIGN_OR_RETURN(ScreenshotCells cells, FindScreenshotCells(image, runner));
  const DebugImageTarget& debug = options.debug;
  // The map is dumped before the early return, so it can be seen even when it is what stops the
  // search.
  VOG_RETURN_IF_ERROR(DumpBytePlane(debug, "screenshot_like", cells.marks));
  // The caller has already ruled out 0, so 1 goes on regardless, and other values such as -1 need
  // at least one marked cell.
  if (options.patches != 1 && !cells.any) return none;
  VOG_ASSIGN_OR_RETURN(PatchBackground background,
                       FindPatchBackground(image, is_xyb, cells.marks));
  // The colour image is built for the dump alone; the search below works from the background
  // itself.
  if (debug.callback != nullptr) {
    VOG_RETURN_IF_ERROR(DumpBytePlane(debug, "is_background", background.is_background));
    VOG_ASSIGN_OR_RETURN(ThreePlaneImage colours, PatchBackgroundImage(image, background));
    VOG_RETURN_IF_ERROR(DumpColourImage(debug, "background", colours, is_xyb));
  }
  return FindTextLikeCandidates(image, is_xyb, background, debug);
}

// With dots at -1, speed tier 3 and distance 3.0 pass if the perceptual tools are on, while the
// default distance of 1.0 does not. Values other than 1 and -1 switch the dots off.
bool SearchesDots(const PatchSearchOptions& options) {
  return options.dots == 1 || (options.dots == -1 && options.speed_tier <= 3 &&
                               options.distance >= 3.0f && !options.perceptual_tools_off);
}

}  // namespace

// A true answer means only that a search would run; it may still end with nothing.
bool PatchSearchMayFind(const PatchSearchOptions& options) {
  return options.patches != 0 || SearchesDots(options);
}

ValueOrStatus<PatchDictionary> SearchPatchDictionary(const ThreePlaneImage& image, bool is_xyb,
                                                     size_t num_extra_channels,
                                                     const PatchSearchOptions& options,
                                                     const ParallelRunnerHandle& runner) {
  std::vector<PatchCandidate> candidates;
  if (options.patches != 0) {
    VOG_ASSIGN_OR_RETURN(candidates, FindTextLikePatches(image, is_xyb, options, runner));
  }
  // Dots are a fallback: one text-like candidate is enough to skip them, so a dictionary does not
  // mix the two kinds.
  if (candidates.empty() && SearchesDots(options)) {
    const Rect whole = {0, 0, image.xsize(), image.ysize()};
    VOG_ASSIGN_OR_RETURN(candidates,
                         DetectDots(options.dots, options.distance, image, whole, runner));
  }
  // This runs without candidates too, and then gives an empty dictionary that still has its
  // blending count set.
  VOG_ASSIGN_OR_RETURN(PatchDictionary dictionary,
                       BuildPatchDictionary(image.Plane(0).manager(), std::move(candidates),
                                            num_extra_channels));
  if (!dictionary.empty()) {
    VOG_RETURN_IF_ERROR(
        DumpColourImage(options.debug, "patch_reference", dictionary.reference, is_xyb));
  }
  return dictionary;
}

Status FindPatches(const ThreePlaneImage& image, bool is_xyb, size_t num_extra_channels,
                   const PatchSearchOptions& options, const ParallelRunnerHandle& runner,
                   const PatchReferenceEncoder& encode_reference, PatchSet* patches) {
  VOG_ASSIGN_OR_RETURN(PatchDictionary dictionary,
                       SearchPatchDictionary(image, is_xyb, num_extra_channels, options, runner));
  if (dictionary.empty()) return STATUS_OK;
  // The encoder runs before the set is filled, so its failure leaves the set untouched. It may
  // take the image, since FillPatchSet reads only the lists and the blending count.
  VOG_RETURN_IF_ERROR(encode_reference(&dictionary.reference));
  return FillPatchSet(dictionary, image.Plane(0).manager(), patches);
}

}  // namespace vog
