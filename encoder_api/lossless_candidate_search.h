// SPDX-License-Identifier: BSD-3-Clause
// The slowest lossless effort: the frame is encoded with fixed sets of
// modular settings and the smallest result's settings are kept.
#ifndef ENCODER_API_LOSSLESS_CANDIDATE_SEARCH_H_
#define ENCODER_API_LOSSLESS_CANDIDATE_SEARCH_H_

#include <vog/memory_manager.h>

#include "core/image_headers.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/pixel_input.h"

namespace vog {

// Whether `params` (speed tier −1) ask for the search: a lossless modular
// frame without XYB and with no lossy extra channel.
bool WantsLosslessCandidateSearch(const CompressionParams& params);

// Encodes the frame in memory with two candidates, then with the list the
// better of them leads to, and stores the settings of the smallest encode
// in `chosen` (speed tier 0). The candidates share no statistics record and
// run in parallel on `runner` unless the pixels come from the caller's
// callbacks, which are then called from this thread only.
Status ChooseLosslessCandidate(const VogMemoryManager* manager, const CompressionParams& params,
                               const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                               const PixelBufferSource& source,
                               const ParallelRunnerHandle* runner, CompressionParams* chosen);

}  // namespace vog

#endif  // ENCODER_API_LOSSLESS_CANDIDATE_SEARCH_H_
