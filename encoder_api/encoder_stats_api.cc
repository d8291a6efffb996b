// SPDX-License-Identifier: BSD-3-Clause
// The exported statistics functions over EncoderStats records.
#include <vog/encoder_stats.h>

#include <new>

#include "core/encoder_statistics.h"
#include "encoder_api/frame_settings.h"

// The handle owns one record on the plain heap.
struct VogEncoderStatsStruct {
  vog::EncoderStats stats;
};

// The nothrow form makes a failed allocation come back as null, so no exception leaves this C
// interface.
VogEncoderStats* VogEncoderStatsCreate(void) { return new (std::nothrow) VogEncoderStats(); }

void VogEncoderStatsDestroy(VogEncoderStats* stats) { delete stats; }

void VogEncoderCollectStats(VogEncoderFrameSettings* frame_settings, VogEncoderStats* stats) {
  if (frame_settings == nullptr || stats == nullptr) return;
  // The settings keep a pointer into the handle, not a copy of the record, so the handle has to
  // stay alive for as long as these settings may be used to write statistics.
  frame_settings->values.stats = &stats->stats;
}

uint64_t VogEncoderStatsGet(const VogEncoderStats* stats, int32_t key) {
  if (stats == nullptr) return 0;
  return stats->stats.ValueForKey(key);
}

void VogEncoderStatsMerge(VogEncoderStats* stats, const VogEncoderStats* other) {
  if (stats == nullptr || other == nullptr) return;
  stats->stats.Merge(other->stats);
}
