// SPDX-License-Identifier: BSD-3-Clause
// What the JPEG writer's marker handlers and scan writers share during one
// WriteJpeg call.
#ifndef DECODER_API_JPEG_WRITER_STATE_H_
#define DECODER_API_JPEG_WRITER_STATE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/jpeg_data.h"
#include "core/status.h"
#include "decoder_api/jpeg_bit_writer.h"
#include "decoder_api/jpeg_writer.h"

namespace vog {

// What an end-of-band run keeps pending in a progressive scan.
struct ProgressiveCodingState {
  // Blocks whose band ended early and whose EOBn symbol is not yet written.
  uint32_t eob_run = 0;
  // The AC table in use when the run began.
  const JpegHuffmanTable* run_table = nullptr;
  // Correction bits waiting behind the run, 16 per word, most significant
  // first; the last word holds (bit count mod 16) bits right-aligned.
  std::vector<uint16_t> refinement_words;
  uint64_t refinement_bit_count = 0;
};

struct ScanWriterState {
  JpegBitWriter bit_writer;
  int16_t last_dc[4] = {0, 0, 0, 0};
  uint32_t restarts_to_go = 0;
  uint32_t next_restart = 0;
  // Blocks coded so far in this scan, over all its components.
  uint32_t block_index = 0;
  ProgressiveCodingState coding;
  size_t extra_zero_run_cursor = 0;
  int64_t next_extra_zero_run_block = -1;
  size_t reset_point_cursor = 0;
  int64_t next_reset_point = -1;
};

struct JpegWriterState {
  explicit JpegWriterState(const JpegData& jpeg) : jpeg(jpeg) {}

  const JpegData& jpeg;
  OutputQueue output;
  size_t next_huffman_code = 0;
  size_t next_quant_table = 0;
  size_t next_app = 0;
  size_t next_com = 0;
  size_t next_inter_marker = 0;
  size_t next_scan = 0;
  // DC slots 0..3 and AC slots 16..19.
  JpegHuffmanTable dc_tables[4];
  JpegHuffmanTable ac_tables[4];
  // The next stored padding bit and the end of the list; null when the
  // padding bits are all ones.
  const uint8_t* padding_cursor = nullptr;
  const uint8_t* padding_end = nullptr;
  bool restart_interval_seen = false;
  bool progressive = false;
  ScanWriterState scan;
  // Per component, the zig-zag masks of its blocks' non-zero coefficients
  // (JpegZigzagNonZeroMask), made by the first progressive scan that codes
  // it: every later scan of the component reads them.
  std::vector<uint64_t> zigzag_masks[4];
};

// Queues the SOS segment and the entropy-coded data of the next scan.
Status WriteJpegScan(JpegWriterState* state);

}  // namespace vog

#endif  // DECODER_API_JPEG_WRITER_STATE_H_
