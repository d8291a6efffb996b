// SPDX-License-Identifier: BSD-3-Clause
// The slowest lossless effort: the frame is encoded with fixed sets of
// modular settings and the smallest result's settings are kept.
#include "encoder_api/lossless_candidate_search.h"

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "encoder_api/output_processor_wrapper.h"

namespace vog {
namespace {

// Runs a two-stage search over complete trial encodes, 26 or 22 of them depending on which list
// the first stage leads to. Each table row is laid over a copy of the caller's parameters, and the
// encoding step turns a list of such parameter sets into a list of byte counts in the same order.
// That shared index is what ties a size back to its settings, so the two vectors must stay
// aligned. The encoded bytes are not handed on: the caller receives only parameters.
struct Candidate {
  int32_t group_shift;
  int32_t predictor;
  int32_t tree_mode;
  int8_t patches;
  float tree_fraction;
  float palette_global_percent;
  float palette_group_percent;
  int32_t palette_colours;
};

// Rows are positional, so they depend on the field order of the struct. The second row, for
// instance, means predictor 0, tree mode 2, patches 0 and a tree fraction of 0.01. The order of
// the two rows matters as well: index 0 leads to kListA and index 1 to kListB.
constexpr Candidate kStageOne[2] = {
    {3, 15, 3, -1, 1.0f, 95, 80, 0},
    {3, 0, 2, 0, 0.01f, 95, 80, 70000},
};

// Tried after the first stage-one candidate wins.
constexpr Candidate kListA[24] = {
    {0, 15, 3, -1, 1.0f, 95, 0, 1024},    {1, 15, 3, -1, 1.0f, 0, 80, 0},
    {2, 15, 3, -1, 1.0f, 95, 80, 0},      {3, 15, 2, 0, 1.0f, 95, 80, 0},
    {3, 15, 3, 0, 1.0f, 95, 80, 1024},    {3, 15, 2, -1, 1.0f, 95, 80, 1024},
    {3, 15, 3, -1, 1.0f, 0, 80, 1024},    {2, 15, 3, -1, 0.9f, 95, 80, 1024},
    {3, 15, 2, -1, 0.9f, 95, 80, 0},      {3, 15, 3, -1, 0.9f, 0, 80, 0},
    {1, 15, 3, -1, 0.95f, 0, 0, 1024},    {2, 15, 3, -1, 0.95f, 0, 0, 0},
    {2, 15, 2, -1, 0.95f, 0, 80, 0},      {3, 15, 3, -1, 0.95f, 95, 80, 1024},
    {3, 15, 3, 0, 0.95f, 95, 80, 0},      {3, 15, 2, -1, 0.95f, 95, 80, 0},
    {3, 15, 2, 0, 0.95f, 95, 80, 1024},   {3, 15, 3, -1, 0.5f, 95, 80, 1024},
    {3, 0, 3, 0, 0.0f, 0, 0, 1024},       {3, 0, 3, 0, 1.0f, 95, 80, 0},
    {3, 14, 3, -1, 1.0f, 95, 80, 0},      {3, 14, 3, 0, 0.9f, 95, 80, 0},
    {3, 6, 3, -1, 1.0f, 95, 80, 1024},    {2, 6, 3, -1, 0.95f, 0, 80, 0},
};

// Tried after the second stage-one candidate wins.
constexpr Candidate kListB[20] = {
    {0, 15, 3, -1, 1.0f, 95, 80, 70000},  {2, 15, 2, 0, 1.0f, 95, 0, 70000},
    {3, 15, 3, 0, 1.0f, 95, 80, 70000},   {3, 15, 3, 0, 0.9f, 95, 80, 70000},
    {0, 15, 3, -1, 0.95f, 95, 80, 70000}, {3, 15, 3, -1, 0.95f, 95, 80, 70000},
    {3, 15, 2, 0, 0.95f, 95, 80, 70000},  {3, 15, 2, 0, 0.5f, 95, 80, 70000},
    {3, 0, 3, 0, 0.0f, 95, 80, 70000},    {3, 0, 3, -1, 0.0f, 0, 80, 70000},
    {3, 0, 2, 0, 0.01f, 0, 80, 0},        {3, 0, 3, 0, 0.01f, 95, 80, 70000},
    {0, 0, 2, 0, 1.0f, 0, 0, 70000},      {1, 0, 2, 0, 1.0f, 95, 0, 70000},
    {2, 0, 2, 0, 1.0f, 95, 0, 70000},     {3, 0, 3, 0, 1.0f, 95, 80, 70000},
    {1, 0, 2, 0, 0.5f, 95, 0, 70000},     {2, 0, 3, 0, 0.5f, 95, 0, 70000},
    {3, 0, 2, 0, 0.5f, 95, 80, 70000},    {3, 4, 3, 0, 1.0f, 95, 80, 70000},
};

// Fields not assigned here keep the caller's values, so a candidate differs from the request only
// in what is listed below.
CompressionParams WithCandidate(const CompressionParams& params, const Candidate& c) {
  CompressionParams p = params;
  // The search is wanted only at tier -1, so parameters produced here do not ask for it again.
  p.speed_tier = 0;
  p.modular_group_size_shift = c.group_shift;
  p.modular_settings.predictor = c.predictor;
  p.modular_settings.tree_mode = c.tree_mode;
  p.patches = c.patches;
  p.modular_settings.tree_learning_fraction = c.tree_fraction;
  p.modular_settings.max_previous_channels = 4;
  p.channel_palette_global_percent = c.palette_global_percent;
  p.channel_palette_group_percent = c.palette_group_percent;
  p.palette_colours = c.palette_colours;
  return p;
}

// Encodes every candidate into memory and stores each one's byte count.
Status EncodeCandidates(const VogMemoryManager* manager, const std::vector<CompressionParams>& all,
                        const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                        const PixelBufferSource& source, const ParallelRunnerHandle* runner,
                        std::vector<uint64_t>* sizes) {
  // Sized before the tasks start, so that each task writes its own element and the vector never
  // reallocates while tasks may be running in parallel.
  sizes->assign(all.size(), 0);
  std::atomic<bool> failed{false};
  // The caller's callbacks are only ever called from the encoding thread.
  const ParallelRunnerHandle* pool = source.use_callbacks ? nullptr : runner;
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(all.size()), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        // Once one candidate has failed the whole call fails, so tasks that start later skip their
        // encode; those already past this check still run to their end.
        if (failed.load()) return VOG_FAILURE("an earlier candidate failed");
        // One output per task, so its final position is the byte count of that candidate alone.
        OutputProcessorWrapper output(manager);
        const Status status =
            EncodeFrame(manager, all[i], info, metadata, source, nullptr, nullptr, &output,
                        nullptr);
        if (!status.ok()) {
          failed.store(true);
          return status;
        }
        (*sizes)[i] = output.position();
        return STATUS_OK;
      });
}

// The index of the first smallest size.
size_t Smallest(const std::vector<uint64_t>& sizes) {
  // Needs a non-empty vector to give a usable index, as both lists ensure. The strict comparison
  // keeps the earlier entry on a tie: sizes {50, 40, 40} give 1.
  size_t best = 0;
  for (size_t i = 1; i < sizes.size(); ++i) {
    if (sizes[i] < sizes[best]) best = i;
  }
  return best;
}

}  // namespace

bool WantsLosslessCandidateSearch(const CompressionParams& params) {
  if (params.speed_tier != -1 || !params.modular || params.distance != 0 ||
      params.colour_transform == 0) {
    return false;
  }
  // No extra channels at all also passes.
  for (float d : params.ec_distances) {
    if (d > 0) return false;
  }
  return true;
}

Status ChooseLosslessCandidate(const VogMemoryManager* manager, const CompressionParams& params,
                               const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                               const PixelBufferSource& source,
                               const ParallelRunnerHandle* runner, CompressionParams* chosen) {
  std::vector<CompressionParams> stage_one;
  for (const Candidate& c : kStageOne) stage_one.push_back(WithCandidate(params, c));
  std::vector<uint64_t> one_sizes;
  // An error in either stage returns before `chosen` is written.
  VOG_RETURN_IF_ERROR(
      EncodeCandidates(manager, stage_one, info, metadata, source, runner, &one_sizes));
  // A tie goes to the first candidate, and so to kListA.
  const bool first_wins = one_sizes[0] <= one_sizes[1];
  const size_t winner = first_wins ? 0 : 1;
  std::vector<CompressionParams> stage_two;
  if (first_wins) {
    for (const Candidate& c : kListA) stage_two.push_back(WithCandidate(params, c));
  } else {
    for (const Candidate& c : kListB) stage_two.push_back(WithCandidate(params, c));
  }
  std::vector<uint64_t> two_sizes;
  VOG_RETURN_IF_ERROR(
      EncodeCandidates(manager, stage_two, info, metadata, source, runner, &two_sizes));
  // The second stage must be strictly smaller to replace the first stage's winner. With
  // first-stage sizes {900, 870}, kListB is tried: a best of 869 is taken, while 870 keeps
  // stage_one[1].
  const size_t best = Smallest(two_sizes);
  *chosen = two_sizes[best] < one_sizes[winner] ? stage_two[best] : stage_one[winner];
  return STATUS_OK;
}

}  // namespace vog
