// Writing of the dequantization tables of VarDCT frames: the DC steps of the
// DC-global section and the per-kind table encodings of the AC-global
// section, each installed only after the decoder's readers gave it back.
#include "encode_lossy/dequant_table_writer.h"

#include <math.h>

#include <utility>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "decode/modular_image.h"
#include "decode/modular_stream_decoder.h"
#include "encode_entropy/modular_group_encode.h"

namespace vog {
namespace {

// Raw tables decoded on their own, as the frame decoder reads a stream
// with its own tree.
class StandaloneQuantTableReader : public QuantTableReader {
 public:
  Status DecodeQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          BitReader* reader, RawQuantTable* raw, size_t index) override {
    QuantTableEncoding encoding;
    encoding.raw = std::move(*raw);
    const Status status =
        vog::DecodeQuantTable(manager, width, height, reader, &encoding, index, nullptr);
    *raw = std::move(encoding.raw);
    return status;
  }
};

// Reads back what `writer` holds, padded to a byte, with `read`.
template <typename ReadFn>
Status ReadBack(BitWriter* writer, ReadFn&& read) {
  VOG_RETURN_IF_ERROR(writer->ZeroPadToByte(0, nullptr));
  BitReader reader(writer->data(), writer->WrittenBytes());
  const Status status = read(&reader);
  const Status closed = reader.Close();
  VOG_RETURN_IF_ERROR(status);
  return closed;
}

bool AllDefaultSteps(const DequantizationTables& tables) {
  for (size_t c = 0; c < 3; ++c) {
    if (tables.DcStep(c) != DequantizationTables::kDefaultDcSteps[c]) return false;
  }
  return true;
}

}  // namespace

QuantTableEncoding MakeJpegQuantEncoding(const std::vector<int32_t>& values, int shift) {
  QuantTableEncoding encoding;
  encoding.mode = QUANT_MODE_RAW;
  encoding.raw.values = values;
  encoding.raw.denominator = ldexpf(1.0f, shift) * 0.0004901961f;
  return encoding;
}

Status WriteDcQuantWeights(const DequantizationTables& tables, BitWriter* writer, size_t layer,
                           EncoderStats* stats) {
  return writer->WriteBounded(1 + 3 * 16, layer, stats, [&]() -> Status {
    const bool all_default = AllDefaultSteps(tables);
    writer->Write(1, all_default ? 1 : 0);
    if (all_default) return STATUS_OK;
    for (size_t c = 0; c < 3; ++c) {
      const float value = tables.DcStep(c) * 128.0f;
      if (!IsF16Codable(value)) return VOG_FAILURE("DC step %g cannot be written", value);
      VOG_RETURN_IF_ERROR(WriteF16(value, writer));
    }
    return STATUS_OK;
  });
}

Status SetDcQuantWeights(const VogMemoryManager* manager, const float weights[3],
                         DequantizationTables* tables) {
  float steps[3];
  for (size_t c = 0; c < 3; ++c) {
    if (!(weights[c] > 0.0f)) return VOG_FAILURE("DC weight %g", weights[c]);
    steps[c] = 1.0f / weights[c];
  }
  tables->SetDcSteps(steps);
  BitWriter scratch(manager);
  VOG_RETURN_IF_ERROR(WriteDcQuantWeights(*tables, &scratch, 0, nullptr));
  return ReadBack(&scratch,
                  [&](BitReader* reader) { return DecodeDcQuantization(tables, reader); });
}

Status WriteRawQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          const QuantTableEncoding& encoding, uint32_t stream_id,
                          BitWriter* writer, size_t layer, EncoderStats* stats,
                          ModularStreamEncoder* streams, uint32_t table) {
  const std::vector<int32_t>& values = encoding.raw.values;
  if (values.size() != 3 * width * height) {
    return VOG_FAILURE("raw table of %zu values for %zux%zu", values.size(), width, height);
  }
  if (!IsF16Codable(encoding.raw.denominator)) {
    return VOG_FAILURE("raw table denominator %g", encoding.raw.denominator);
  }
  VOG_RETURN_IF_ERROR(writer->WriteBounded(16, layer, stats, [&]() -> Status {
    return WriteF16(encoding.raw.denominator, writer);
  }));
  if (streams != nullptr) {
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kQuantTable;
    number.table = table;
    return streams->WriteStream(writer, stats, layer, number);
  }
  VOG_ASSIGN_OR_RETURN(ModularImage image, MakeRawQuantTableImage(manager, width, height, values));
  ModularEncodingSettings settings;
  ModularGroupTargets targets;
  targets.writer = writer;
  targets.stats = stats;
  targets.layer = layer;
  targets.stream_id = stream_id;
  return CompressModularGroup(image, settings, targets);
}

Status AddRawQuantTableStreams(const DequantizationTables& tables, ModularStreamEncoder* streams) {
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    const QuantTableEncoding& e = tables.encoding(k);
    if (e.mode != QUANT_MODE_RAW) continue;
    VOG_RETURN_IF_ERROR(streams->AddRawQuantTableStream(
        8 * kQuantKindRows[k], 8 * kQuantKindColumns[k], e.raw.values, static_cast<uint32_t>(k)));
  }
  return STATUS_OK;
}

Status WriteDequantMatrices(const VogMemoryManager* manager, const DequantizationTables& tables,
                            const uint32_t stream_ids[kNumQuantKinds], BitWriter* writer,
                            size_t layer, EncoderStats* stats,
                            ModularStreamEncoder* streams) {
  bool all_default = true;
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    const QuantTableEncoding& e = tables.encoding(k);
    all_default &= e.mode == QUANT_MODE_LIBRARY && e.library_index == 0;
  }
  VOG_RETURN_IF_ERROR(writer->WriteBounded(1, layer, stats, [&]() -> Status {
    writer->Write(1, all_default ? 1 : 0);
    return STATUS_OK;
  }));
  if (all_default) return STATUS_OK;
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    const QuantTableEncoding& e = tables.encoding(k);
    VOG_RETURN_IF_ERROR(writer->WriteBounded(3, layer, stats, [&]() -> Status {
      writer->Write(3, e.mode);
      return STATUS_OK;
    }));
    switch (e.mode) {
      case QUANT_MODE_LIBRARY:
        // The library index takes no bits.
        if (e.library_index != 0) return VOG_FAILURE("library table %u", e.library_index);
        break;
      case QUANT_MODE_RAW:
        VOG_RETURN_IF_ERROR(WriteRawQuantTable(manager, 8 * kQuantKindRows[k],
                                               8 * kQuantKindColumns[k], e, stream_ids[k], writer,
                                               layer, stats, streams, static_cast<uint32_t>(k)));
        break;
      default:
        return VOG_FAILURE("table mode %u is not written by this encoder", e.mode);
    }
  }
  return STATUS_OK;
}

Status SetCustomDequantMatrices(const VogMemoryManager* manager,
                                const std::vector<QuantTableEncoding>& encodings,
                                DequantizationTables* tables) {
  if (encodings.size() != kNumQuantKinds) {
    return VOG_FAILURE("%zu table encodings", encodings.size());
  }
  for (size_t k = 0; k < kNumQuantKinds; ++k) *tables->mutable_encoding(k) = encodings[k];
  uint32_t stream_ids[kNumQuantKinds] = {};
  BitWriter scratch(manager);
  VOG_RETURN_IF_ERROR(WriteDequantMatrices(manager, *tables, stream_ids, &scratch, 0, nullptr));
  StandaloneQuantTableReader reader_of_tables;
  return ReadBack(&scratch, [&](BitReader* reader) {
    return DecodeDequantizationTables(tables, manager, reader, &reader_of_tables);
  });
}

}  // namespace vog
