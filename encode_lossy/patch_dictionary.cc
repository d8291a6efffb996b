// SPDX-License-Identifier: BSD-3-Clause
// Packing patch candidates into the reference image and the dictionary that
// points at them.
#include "encode_lossy/patch_dictionary.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "core/image_pack.h"
#include "render/feature_list.h"

namespace vog {
namespace {

// One attempt at a reference of width × height: false when some candidate
// finds no place.
ValueOrStatus<bool> TryPacking(const VogMemoryManager* manager,
                               const std::vector<PatchCandidate>& candidates, uint64_t width,
                               uint64_t height, PatchPacking* packing) {
  // The sides are tested first, so the product of two values up to 2^31 stays within 2^62 and
  // cannot wrap in 64 bits. The limit also ends the caller's growth loop with an error.
  if (width > (uint64_t{1} << 31) || height > (uint64_t{1} << 31) ||
      width * height > (uint64_t{1} << 40)) {
    return VOG_FAILURE("patch reference of %llu x %llu", static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height));
  }
  // One byte per pixel, row-major, nonzero where taken. The scan reads it before anything is
  // written, so its elements must start at zero, as must the row counts below.
  FeatureList<uint8_t> occupied(manager);
  VOG_RETURN_IF_ERROR(occupied.Resize(width * height));
  // Filled columns per row: a window over a full row has no spot at any x0,
  // so such rows are stepped over at once.
  FeatureList<uint64_t> filled(manager);
  VOG_RETURN_IF_ERROR(filled.Resize(height));
  packing->width = width;
  packing->height = 0;
  packing->spots.assign(candidates.size(), PatchCandidatePosition());
  for (size_t k = 0; k < candidates.size(); ++k) {
    const uint64_t w = candidates[k].width, h = candidates[k].height;
    if (h > height) return false;
    bool placed = false;
    for (uint64_t y0 = 0; y0 + h <= height && !placed; ++y0) {
      // The lowest full row of the window rules out each start down to that row. With h = 4, y0 =
      // 10 and rows 10 and 12 full, y0 becomes 12 and the loop goes on at 13.
      uint64_t last_full = UINT64_MAX;
      for (uint64_t y = y0; y < y0 + h; ++y) {
        if (filled[y] == width) last_full = y;
      }
      if (last_full != UINT64_MAX) {
        y0 = last_full;  // the loop steps past it
        continue;
      }
      for (uint64_t x0 = 0; x0 + w <= width;) {
        bool hit = false;
        uint64_t x = x0;
        for (uint64_t y = y0; y < y0 + h; ++y) {
          const uint8_t* row = occupied.data() + y * width;
          // x stops at the first taken column, or at x0 + w when the row is free, and only the
          // last row's value outlives the loop over y. With x0 = 0 and w = 3, a last row taken at
          // column 1 moves x0 to 2, and a free one moves it to 4.
          for (x = x0; x < x0 + w && row[x] == 0; ++x) {
          }
          hit |= x < x0 + w;
        }
        if (!hit) {
          for (uint64_t y = y0; y < y0 + h; ++y) {
            memset(occupied.data() + y * width + x0, 1, w);
            // The window was free in each of its rows, so adding w keeps the count equal to the
            // taken columns.
            filled[y] += w;
          }
          packing->spots[k] = {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0)};
          packing->height = std::max(packing->height, y0 + h);
          placed = true;
          break;
        }
        // Resume one past where the scan of the last row stopped.
        x0 = x + 1;
      }
    }
    // A candidate wider than the reference ends here too, since the loop over x0 never runs for
    // it.
    if (!placed) return false;
  }
  return true;
}

}  // namespace

// Two candidates of 20 × 10 have a total area of 400, so both sides start at 20 and the first
// attempt is 22 × 22. The second candidate does not fit beside the first and lands at (0, 10),
// which gives a packing 22 wide and 20 high.
ValueOrStatus<PatchPacking> PackPatchCandidates(const VogMemoryManager* manager,
                                                const std::vector<PatchCandidate>& candidates) {
  if (candidates.empty()) return VOG_FAILURE("no patch candidates to pack");
  uint64_t max_width = 0, max_height = 0, total = 0;
  for (const PatchCandidate& candidate : candidates) {
    max_width = std::max(max_width, candidate.width);
    max_height = std::max(max_height, candidate.height);
    total += candidate.width * candidate.height;
  }
  const float side = sqrtf(static_cast<float>(total));
  float width = std::max(static_cast<float>(max_width), side);
  float height = std::max(static_cast<float>(max_height), side);
  width = truncf(width);
  height = truncf(height);
  PatchPacking packing;
  for (;;) {
    // The added 1 makes both sides grow in spite of the truncation: 10 × 1.05 alone would come
    // back to 10, and a size that does not fit would be tried for ever.
    width = truncf(width * 1.05f + 1.0f);
    height = truncf(height * 1.05f + 1.0f);
    VOG_ASSIGN_OR_RETURN(const bool fits,
                         TryPacking(manager, candidates, static_cast<uint64_t>(width),
                                    static_cast<uint64_t>(height), &packing));
    if (fits) return packing;
  }
}

ValueOrStatus<PatchDictionary> BuildPatchDictionary(const VogMemoryManager* manager,
                                                    std::vector<PatchCandidate> candidates,
                                                    size_t num_extra_channels) {
  PatchDictionary dictionary;
  dictionary.blendings_per_position = 1 + num_extra_channels;
  if (candidates.empty()) return dictionary;
  // Sorting must come before packing, because the spots, the reference positions and the index k
  // all follow this order. With the large shapes placed first, small ones can go into the gaps.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const PatchCandidate& a, const PatchCandidate& b) {
                     return a.width * a.height > b.width * b.height;
                   });
  VOG_ASSIGN_OR_RETURN(const PatchPacking packing, PackPatchCandidates(manager, candidates));
  VOG_ASSIGN_OR_RETURN(dictionary.reference,
                       CreateThreePlaneImage(manager, packing.width, packing.height));
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < packing.height; ++y) {
      std::fill_n(dictionary.reference.Row<float>(c, y), packing.width, 0.0f);
    }
  }
  // The float content is a difference from the background colour, so a copy is added to the frame
  // and does not replace it.
  const PatchBlending add = {PATCH_BLEND_ADD, 0, false};
  const PatchBlending none = {PATCH_BLEND_NONE, 0, false};
  for (size_t k = 0; k < candidates.size(); ++k) {
    const PatchCandidate& candidate = candidates[k];
    const PatchCandidatePosition spot = packing.spots[k];
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < candidate.height; ++y) {
        memcpy(dictionary.reference.Row<float>(c, spot.y + y) + spot.x,
               candidate.fpixels[c].data() + y * candidate.width,
               candidate.width * sizeof(float));
      }
    }
    for (const PatchCandidatePosition& position : candidate.positions) {
      // k is the index of the entry pushed to reference_positions below, one per candidate in the
      // same order. The blendings of position i start at i × blendings_per_position.
      dictionary.positions.push_back({position.x, position.y, k});
      dictionary.blendings.push_back(add);
      for (size_t i = 0; i < num_extra_channels; ++i) dictionary.blendings.push_back(none);
    }
    dictionary.reference_positions.push_back(
        {kPatchReferenceSlot, spot.x, spot.y, candidate.width, candidate.height});
  }
  return dictionary;
}

Status FillPatchSet(const PatchDictionary& dictionary, const VogMemoryManager* manager,
                    PatchSet* set) {
  set->StartDictionary(manager, dictionary.blendings_per_position);
  if (dictionary.blendings.size() !=
      dictionary.positions.size() * dictionary.blendings_per_position) {
    return VOG_FAILURE("%zu patch blendings for %zu positions", dictionary.blendings.size(),
                       dictionary.positions.size());
  }
  for (const PatchPosition& position : dictionary.positions) {
    VOG_RETURN_IF_ERROR(set->mutable_positions()->PushBack(position));
  }
  for (const PatchReferencePosition& reference : dictionary.reference_positions) {
    VOG_RETURN_IF_ERROR(set->mutable_reference_positions()->PushBack(reference));
  }
  for (const PatchBlending& blending : dictionary.blendings) {
    VOG_RETURN_IF_ERROR(set->mutable_blendings()->PushBack(blending));
  }
  return set->BuildRowIndex();
}

Status StorePatchReference(ThreePlaneImage* reference, const VogMemoryManager* manager,
                           const ImageMetadata* metadata, ReferenceSlot* slot) {
  // The size is read before the planes are moved into the pack, as the extra channels need it
  // afterwards.
  const uint32_t xsize = reference->xsize(), ysize = reference->ysize();
  std::unique_ptr<ImagePack> pack(new (std::nothrow) ImagePack(manager, metadata));
  if (pack == nullptr) return VOG_FAILURE("out of memory for a patch reference");
  VOG_RETURN_IF_ERROR(pack->SetColourImage(std::move(*reference), metadata->colour_encoding));
  std::vector<ImagePlane> extra;
  for (size_t i = 0; i < metadata->extra_channel_info.size(); ++i) {
    VOG_ASSIGN_OR_RETURN(ImagePlane plane, CreateFloatPlane(manager, xsize, ysize));
    for (size_t y = 0; y < ysize; ++y) std::fill_n(plane.Row<float>(y), xsize, 0.0f);
    extra.push_back(std::move(plane));
  }
  if (!extra.empty()) VOG_RETURN_IF_ERROR(pack->SetExtraChannels(std::move(extra)));
  // The slot is written only once everything else has succeeded, so a failure leaves it as it was.
  slot->image = std::move(pack);
  slot->saved_before_colour_transform = true;
  return STATUS_OK;
}

}  // namespace vog
