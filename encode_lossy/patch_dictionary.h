// SPDX-License-Identifier: BSD-3-Clause
// The patch dictionary the search ends with: the candidates packed into one
// reference image, and the positions, reference rectangles and blendings
// that add each copy back.
#ifndef ENCODE_LOSSY_PATCH_DICTIONARY_H_
#define ENCODE_LOSSY_PATCH_DICTIONARY_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "encode_lossy/patch_candidate.h"
#include "render/patch_set.h"

namespace vog {

// The reference slot that holds patch content.
inline constexpr size_t kPatchReferenceSlot = 3;

struct PatchDictionary {
  // reference width × used height; empty when there are no patches.
  ThreePlaneImage reference;
  std::vector<PatchPosition> positions;
  std::vector<PatchReferencePosition> reference_positions;
  // blendings_per_position entries per position: the colour's (add), then
  // one per extra channel (none).
  std::vector<PatchBlending> blendings;
  size_t blendings_per_position = 1;

  bool empty() const { return positions.empty(); }
};

// Where each candidate goes in the reference image.
struct PatchPacking {
  uint64_t width = 0;
  // The rows in use: the largest y0 + height.
  uint64_t height = 0;
  // Per candidate, in the order given.
  std::vector<PatchCandidatePosition> spots;
};

// First-fit packing of `candidates` in their order into the smallest
// reference that the growing sizes reach; the size starts from the largest
// candidate sides and the square root of their total area, each attempt 5%
// (and one pixel) larger than the last. The occupancy planes come from
// `manager`. Fails on an empty list.
ValueOrStatus<PatchPacking> PackPatchCandidates(const VogMemoryManager* manager,
                                                const std::vector<PatchCandidate>& candidates);

// Sorts `candidates` by area, largest first (stable), packs them and fills
// the dictionary: the reference image holds each candidate's float content
// at its spot, and every position of candidate k adds reference k from slot
// 3. No candidates give an empty dictionary.
ValueOrStatus<PatchDictionary> BuildPatchDictionary(const VogMemoryManager* manager,
                                                    std::vector<PatchCandidate> candidates,
                                                    size_t num_extra_channels);

// Makes `set` hold the dictionary's lists, with growth from `manager`, and
// builds its row index. The set's reference slots must be those the
// reference frame is stored in.
Status FillPatchSet(const PatchDictionary& dictionary, const VogMemoryManager* manager,
                    PatchSet* set);

// The reference image as the slot of a reference frame that was kept
// without coding it: a pack on `metadata` with the metadata's colour
// encoding, one zeroed plane per extra channel of the metadata, saved before
// the colour transform. `reference` is moved into the pack.
Status StorePatchReference(ThreePlaneImage* reference, const VogMemoryManager* manager,
                           const ImageMetadata* metadata, ReferenceSlot* slot);

}  // namespace vog

#endif  // ENCODE_LOSSY_PATCH_DICTIONARY_H_
