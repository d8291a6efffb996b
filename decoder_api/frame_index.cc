// SPDX-License-Identifier: BSD-3-Clause
// The frame index: frame tables and the dependency walk behind frame
// skipping.
#include "decoder_api/frame_index.h"

namespace vog {

namespace {

constexpr size_t kNumSlots = 8;
constexpr size_t kNone = SIZE_MAX;

}  // namespace

Status FrameIndex::NoteFrame(size_t internal, size_t external_before, uint32_t slots_written) {
  if (external_to_internal.size() == external_before) external_to_internal.push_back(internal);
  if (references.size() == internal) {
    references.push_back(FrameReferenceEntry{kAllSlotsRead, slots_written});
  }
  if (references.size() <= internal || external_to_internal.size() <= external_before) {
    return VOG_FAILURE("frame tables out of step at frame %zu", internal);
  }
  return STATUS_OK;
}

void FrameIndex::MarkFramesRequired(uint64_t target_external) {
  frames_required.clear();
  if (target_external >= external_to_internal.size()) return;
  const size_t target = external_to_internal[target_external];
  if (target >= references.size()) return;
  // last[s][j]: the latest frame i <= j that wrote slot s.
  std::vector<size_t> last[kNumSlots];
  for (size_t s = 0; s < kNumSlots; ++s) {
    last[s].resize(target + 1);
    size_t latest = kNone;
    for (size_t j = 0; j <= target; ++j) {
      if ((references[j].slots_written >> s) & 1) latest = j;
      last[s][j] = latest;
    }
  }
  std::vector<uint8_t> seen(target + 1, 0);
  std::vector<size_t> stack;
  std::vector<size_t> required;
  stack.push_back(target);
  seen[target] = 1;
  // What is in the slots when the target starts, whatever it reads.
  for (size_t s = 0; s < kNumSlots; ++s) {
    const size_t f = last[s][target];
    if (f == kNone || seen[f]) continue;
    stack.push_back(f);
    seen[f] = 1;
    required.push_back(f);
  }
  while (!stack.empty()) {
    const size_t f = stack.back();
    stack.pop_back();
    // A frame reads what frames before it left in the slots; the first
    // frame reads nothing earlier.
    if (f == 0) continue;
    for (size_t s = 0; s < kNumSlots; ++s) {
      if (((references[f].references_read >> s) & 1) == 0) continue;
      const size_t g = last[s][f - 1];
      if (g == kNone || seen[g]) continue;
      stack.push_back(g);
      seen[g] = 1;
      required.push_back(g);
    }
  }
  frames_required.assign(target + 1, 0);
  for (size_t f : required) frames_required[f] = 1;
}

}  // namespace vog
