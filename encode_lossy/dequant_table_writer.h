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

// One all-default bit, or the three DC steps × 128 as half floats.
Status WriteDcQuantWeights(const DequantizationTables& tables, BitWriter* writer, size_t layer,
                           EncoderStats* stats);

// Sets the DC steps to 1 / weights[c] and replaces them by what the decoder
// reads back from their written form (half-float precision).
Status SetDcQuantWeights(const VogMemoryManager* manager, const float weights[3],
                         DequantizationTables* tables);

// One all-default bit, or for every kind its mode and parameters. Library
// and raw modes are written; the parametric modes are not needed by any
// caller yet and fail. `stream_ids[k]` is the modular stream index of a raw
// table of kind k (its tree may split on it). With `streams`, raw tables
// are written as the streams `AddRawQuantTableStreams` gave it.
Status WriteDequantMatrices(const VogMemoryManager* manager, const DequantizationTables& tables,
                            const uint32_t stream_ids[kNumQuantKinds], BitWriter* writer,
                            size_t layer, EncoderStats* stats,
                            ModularStreamEncoder* streams = nullptr);

// Every raw-mode table of `tables` as a stream of `streams`, to be coded
// under the frame-wide tree.
Status AddRawQuantTableStreams(const DequantizationTables& tables, ModularStreamEncoder* streams);

// Installs `encodings` (one per kind) and replaces them by what the
// decoder reads back from their written form.
Status SetCustomDequantMatrices(const VogMemoryManager* manager,
                                const std::vector<QuantTableEncoding>& encodings,
                                DequantizationTables* tables);

// A raw table: its denominator as a half float, then its values as a
// self-contained modular stream of 3 channels of `width` × `height`, or,
// with `streams`, as the stream of kind `table` that it holds.
Status WriteRawQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          const QuantTableEncoding& encoding, uint32_t stream_id,
                          BitWriter* writer, size_t layer, EncoderStats* stats,
                          ModularStreamEncoder* streams = nullptr, uint32_t table = 0);

}  // namespace vog

#endif  // ENCODE_LOSSY_DEQUANT_TABLE_WRITER_H_
