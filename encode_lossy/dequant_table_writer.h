// SPDX-License-Identifier: BSD-3-Clause
// Writing of the dequantization tables of VarDCT frames: the DC steps of the
// DC-global section and the per-kind table encodings of the AC-global
// section, each installed only after the decoder's readers gave it back.
#ifndef ENCODE_LOSSY_DEQUANT_TABLE_WRITER_H_
#define ENCODE_LOSSY_DEQUANT_TABLE_WRITER_H_

#include <stddef.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"
#include "decode/dequant_tables.h"
#include "encode_entropy/modular_stream_encoder.h"

namespace vog {

// A raw-mode encoding of 3 × `values.size() / 3` values (channel by
// channel) with the denominator 2^shift / 2040: the form of tables taken
// over from JPEG files.
QuantTableEncoding MakeJpegQuantEncoding(const std::vector<int32_t>& values, int shift);

// Largest number of bits WriteDequantMatrices writes itself (raw tables'
// streams come on top); and of WriteDcQuantWeights.
inline constexpr uint64_t kMaxDequantMatrixBits = 524288;
inline constexpr uint64_t kMaxDcQuantWeightBits = 1 + 3 * 16;

// One all-default bit, or the three DC steps x 128 as half floats. Fails
// for a step that the decoder could not read back (outside the half-float
// range, or so small that it would be written as 0).
Status WriteDcQuantWeights(const DequantizationTables& tables, BitWriter* writer, size_t layer,
                           EncoderStats* stats);

// Takes DC weights, the inverses of DC steps: step c becomes
// 1 / weights[c], and then what the decoder reads back from its written
// form (half-float precision). A weight of 2040 / 8 gives the step 8 / 2040
// (a JPEG DC table entry of 8); the decoder's DC value of a quantized
// sample s is s x step x the quantizer's inverse DC quantizer. Fails, with
// the tables unchanged, when a step x 128 is no half float.
Status SetDcQuantWeights(const VogMemoryManager* manager, const float weights[3],
                         DequantizationTables* tables);

// SetDcQuantWeights with weight c = (1 / ratio) x the current weight c
// (1 / step c): after the global scale grew by `ratio`, the DC steps grow by
// it too, so the DC multipliers stay where they were.
Status ScaleDcQuantWeights(const VogMemoryManager* manager, float ratio,
                           DequantizationTables* tables);

// One all-default bit, or for every kind its mode and parameters, as the
// decoder reads them; at most kMaxDequantMatrixBits of its own. Fails for
// anything the decoder would refuse to read back (a parametric mode on a
// kind of more than one block, a band count outside 1..16, a half float
// out of range, a value that must not be 0 written as 0). `stream_ids[k]`
// is the modular stream index of a raw table of kind k (its tree may split
// on it). With `streams`, raw tables are written as the streams
// `AddRawQuantTableStreams` gave it.
Status WriteDequantMatrices(const VogMemoryManager* manager, const DequantizationTables& tables,
                            const uint32_t stream_ids[kNumQuantKinds], BitWriter* writer,
                            size_t layer, EncoderStats* stats,
                            ModularStreamEncoder* streams = nullptr);

// Every raw-mode table of `tables` as a stream of `streams`, to be coded
// under the frame-wide tree.
Status AddRawQuantTableStreams(const DequantizationTables& tables, ModularStreamEncoder* streams);

// Installs `encodings` (one per kind) and replaces them by what the
// decoder reads back from their written form; the weights are computed
// afresh on demand. With `streams`, the raw tables among them become its
// streams (AddRawQuantTableStreams).
Status SetCustomDequantMatrices(const VogMemoryManager* manager,
                                const std::vector<QuantTableEncoding>& encodings,
                                DequantizationTables* tables,
                                ModularStreamEncoder* streams = nullptr);

// A raw table: its denominator as a half float, then its values as a
// self-contained modular stream of 3 channels of `width` × `height`, or,
// with `streams`, as the stream of kind `table` that it holds.
Status WriteRawQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          const QuantTableEncoding& encoding, uint32_t stream_id,
                          BitWriter* writer, size_t layer, EncoderStats* stats,
                          ModularStreamEncoder* streams = nullptr, uint32_t table = 0);

}  // namespace vog

#endif  // ENCODE_LOSSY_DEQUANT_TABLE_WRITER_H_
