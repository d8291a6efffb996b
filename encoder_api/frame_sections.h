// SPDX-License-Identifier: BSD-3-Clause
// The sections of a frame encoded from its pass state and modular streams:
// DC global, DC groups, AC global and the groups of every pass, one writer
// each, zero-padded to whole bytes.
#ifndef ENCODER_API_FRAME_SECTIONS_H_
#define ENCODER_API_FRAME_SECTIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/frame_header.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/encoder_pass_state.h"

namespace vog {

// The entropy-code options of the AC tokens of a VarDCT frame by speed tier
// (the slowest tiers search hybrid-integer configurations and run-length
// matches), with at most 6 histograms at any decoding speed above 0.
EntropyEncodingOptions AcEntropyOptions(int32_t speed_tier, uint64_t decoding_speed);

// The number of sections of the pass state's frame (or chunk, in streaming
// mode): DC global, DC groups, AC global, then the groups of every pass;
// a whole frame of one group and one pass is one section.
size_t NumFrameSections(const FrameHeader& header, const EncoderPassState& state);

// Fills `writers` (which must be empty) with the frame's sections in
// canonical order, from the pass state (VarDCT side data and AC tokens) and
// `encoder` (modular streams, whose trees and tokens are ready). The DC
// global section is written only by a state that initializes the global
// state. DC groups and groups run as tasks, each charging the statistics
// of its thread, which are merged into `stats` at the end.
Status WriteFrameSections(const FrameHeader& header, EncoderPassState* state,
                          ModularStreamEncoder* encoder, const ParallelRunnerHandle& pool,
                          std::vector<BitWriter>* writers, EncoderStats* stats);

// The AC global section of a frame encoded one DC group at a time, once
// every chunk's sections are written: the frame's dequantization tables,
// the number of histogram sets (one per chunk), and per pass the custom
// orders and the entropy code the chunks built, its histograms renumbered
// in the order the context map first names them.
Status WriteChunkedAcGlobal(EncoderPassState* state, ModularStreamEncoder* encoder,
                            uint64_t num_groups, BitWriter* writer, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODER_API_FRAME_SECTIONS_H_
