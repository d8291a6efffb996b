// SPDX-License-Identifier: BSD-3-Clause
/* Statistics of an encode: bits spent per bitstream layer and the number of
 * blocks per transform group. */
#ifndef VOG_ENCODER_STATS_H_
#define VOG_ENCODER_STATS_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/encode.h"
#include "vog/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A statistics record, made with VogEncoderStatsCreate. */
typedef struct VogEncoderStatsStruct VogEncoderStats;

/* What VogEncoderStatsGet returns. */
typedef enum {
  /* Total bits written into bitstream layers 0 to 14. Layer 0 holds the
   * codestream headers; the frame encoder's writers choose the others. */
  VOG_ENCODER_STATS_LAYER_0_BITS = 0,
  VOG_ENCODER_STATS_LAYER_1_BITS = 1,
  VOG_ENCODER_STATS_LAYER_2_BITS = 2,
  VOG_ENCODER_STATS_LAYER_3_BITS = 3,
  VOG_ENCODER_STATS_LAYER_4_BITS = 4,
  VOG_ENCODER_STATS_LAYER_5_BITS = 5,
  VOG_ENCODER_STATS_LAYER_6_BITS = 6,
  VOG_ENCODER_STATS_LAYER_7_BITS = 7,
  VOG_ENCODER_STATS_LAYER_8_BITS = 8,
  VOG_ENCODER_STATS_LAYER_9_BITS = 9,
  VOG_ENCODER_STATS_LAYER_10_BITS = 10,
  VOG_ENCODER_STATS_LAYER_11_BITS = 11,
  VOG_ENCODER_STATS_LAYER_12_BITS = 12,
  VOG_ENCODER_STATS_LAYER_13_BITS = 13,
  VOG_ENCODER_STATS_LAYER_14_BITS = 14,
  /* Blocks of the small transforms (identity, 2x2, 4x4). */
  VOG_ENCODER_STATS_NUM_SMALL_BLOCKS = 15,
  /* 4x8 and 8x4 blocks. */
  VOG_ENCODER_STATS_NUM_4X8_BLOCKS = 16,
  /* Blocks of the four AFV transforms. */
  VOG_ENCODER_STATS_NUM_AFV_BLOCKS = 17,
  VOG_ENCODER_STATS_NUM_8X8_BLOCKS = 18,
  VOG_ENCODER_STATS_NUM_16X16_BLOCKS = 19,
  /* 16x32 and 32x16 blocks. */
  VOG_ENCODER_STATS_NUM_16X32_BLOCKS = 20,
  VOG_ENCODER_STATS_NUM_32X32_BLOCKS = 21,
  /* 32x64 and 64x32 blocks; keys 22 and 23 give the same count. */
  VOG_ENCODER_STATS_NUM_32X64_BLOCKS = 22,
  VOG_ENCODER_STATS_NUM_64X32_BLOCKS = 23,
  VOG_ENCODER_STATS_NUM_64X64_BLOCKS = 24,
  /* Iterations of the quantisation refinement. */
  VOG_ENCODER_STATS_NUM_REFINEMENT_ITERATIONS = 25,
  /* Number of keys; this and higher values give 0. */
  VOG_ENCODER_STATS_NUM_KEYS = 26,
} VogEncoderStatsKey;

/* A new record with every counter 0, or NULL when memory runs out. Free it
 * with VogEncoderStatsDestroy. */
VOG_EXPORT VogEncoderStats* VogEncoderStatsCreate(void);

/* Frees a record; NULL does nothing. Frame settings that collect into it
 * must not encode afterwards. */
VOG_EXPORT void VogEncoderStatsDestroy(VogEncoderStats* stats);

/* Frames encoded with `frame_settings` from now on add their statistics to
 * `stats`, which must stay alive until they have been encoded. NULL leaves
 * the current target unchanged. */
VOG_EXPORT void VogEncoderCollectStats(VogEncoderFrameSettings* frame_settings,
                                       VogEncoderStats* stats);

/* The value of `key`, one of VogEncoderStatsKey (taken as a plain integer so
 * that any value can be passed); 0 for a NULL record or an unknown key. */
VOG_EXPORT uint64_t VogEncoderStatsGet(const VogEncoderStats* stats, int32_t key);

/* Adds every counter of `other` to `stats` (which may be the same record).
 * Nothing happens when either is NULL. */
VOG_EXPORT void VogEncoderStatsMerge(VogEncoderStats* stats, const VogEncoderStats* other);

#ifdef __cplusplus
}
#endif

#endif /* VOG_ENCODER_STATS_H_ */
