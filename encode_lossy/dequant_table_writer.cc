// SPDX-License-Identifier: BSD-3-Clause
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
  // The free function of the same name works on a whole `QuantTableEncoding`, so the caller's raw
  // table is lent to a temporary one for the call.
  Status DecodeQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          BitReader* reader, RawQuantTable* raw, size_t index) override {
    QuantTableEncoding encoding;
    encoding.raw = std::move(*raw);
    const Status status =
        vog::DecodeQuantTable(manager, width, height, reader, &encoding, index, nullptr);
    *raw = std::move(encoding.raw);
    // The table has been moved back by now whatever the status is, so a failed read does not leave
    // the caller's `raw` in its moved-from state.
    return status;
  }
};

// Reads back what `writer` holds, padded to a byte, with `read`.
template <typename ReadFn>
Status ReadBack(BitWriter* writer, ReadFn&& read) {
  // Padding comes first so that `WrittenBytes()` covers the last partial byte; without it the
  // reader could miss up to 7 bits.
  VOG_RETURN_IF_ERROR(writer->ZeroPadToByte(0, nullptr));
  BitReader reader(writer->data(), writer->WrittenBytes());
  const Status status = read(&reader);
  // The reader is closed even after a failed read. The status of the read is reported first, since
  // it names the cause, and that of `Close` only when the read itself went well.
  const Status closed = reader.Close();
  VOG_RETURN_IF_ERROR(status);
  return closed;
}

// Half-float writers that refuse what the decoder would refuse to read:
// values outside the half-float range, and values it requires to be
// non-zero (or positive) that would be written as 0.
enum class F16Rule { kAny, kNonZero, kPositive };

// 2^-24, the smallest magnitude a half float holds; WriteF16 writes
// anything smaller as 0.
constexpr float kSmallestF16 = 5.9604644775390625e-8f;

// Every half float of this file passes through here. `kNonZero` still takes negative values, such
// as an AFV multiplier below 0 would need under it, while `kPositive` refuses both signs of zero
// and everything negative.
Status WriteCheckedF16(float value, F16Rule rule, BitWriter* writer) {
  if (!IsF16Codable(value)) return VOG_FAILURE("%g is no half float", value);
  // Negated so that NaN would count as zero too. 1e-7 / 64, about 1.6e-9, is below 2^-24 and
  // therefore zero here although the float is not.
  const bool zero = !(fabsf(value) >= kSmallestF16);
  if (rule == F16Rule::kNonZero && zero) return VOG_FAILURE("%g is written as 0", value);
  if (rule == F16Rule::kPositive && (zero || value < 0)) {
    return VOG_FAILURE("%g is not a positive half float", value);
  }
  return WriteF16(value, writer);
}

// Count - 1 in 4 bits, then per channel the bands, the first / 64.
Status WriteDctBandParameters(const DctBandParameters& bands, BitWriter* writer) {
  // 4 bits hold count - 1 from 0 to 15: a count of 17 would not fit, and 0 would wrap around in
  // the unsigned subtraction.
  if (bands.count == 0 || bands.count > 16) {
    return VOG_FAILURE("%llu DCT bands", static_cast<unsigned long long>(bands.count));
  }
  writer->Write(4, bands.count - 1);
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(
        WriteCheckedF16(bands.values[c][0] * (1.0f / 64), F16Rule::kPositive, writer));
    // Later bands are written unscaled and may be zero or negative; only the first must be
    // positive. A list takes 4 + 48 x count bits, so 6 bands take 292.
    for (size_t j = 1; j < bands.count; ++j) {
      VOG_RETURN_IF_ERROR(WriteCheckedF16(bands.values[c][j], F16Rule::kAny, writer));
    }
  }
  return STATUS_OK;
}

// The parameters of the modes other than library and raw, in the order
// the decoder reads them.
Status WriteParametricEncoding(const QuantTableEncoding& e, BitWriter* writer) {
  constexpr float kScale = 1.0f / 64;
  switch (e.mode) {
    case QUANT_MODE_IDENTITY:
      // 3 x 3 values, each divided by 64 before the range check, so what must fit a half float is
      // v / 64 and not v.
      for (const auto& channel : e.identity) {
        for (float v : channel) {
          VOG_RETURN_IF_ERROR(WriteCheckedF16(v * kScale, F16Rule::kNonZero, writer));
        }
      }
      return STATUS_OK;
    case QUANT_MODE_DCT2:
      for (const auto& channel : e.dct2) {
        for (float v : channel) {
          VOG_RETURN_IF_ERROR(WriteCheckedF16(v * kScale, F16Rule::kNonZero, writer));
        }
      }
      return STATUS_OK;
    case QUANT_MODE_DCT4:
      // Multipliers go out unscaled, unlike the identity and DCT2 values, and come before the
      // bands.
      for (const auto& channel : e.dct4_multipliers) {
        for (float v : channel) VOG_RETURN_IF_ERROR(WriteCheckedF16(v, F16Rule::kNonZero, writer));
      }
      return WriteDctBandParameters(e.bands, writer);
    case QUANT_MODE_DCT4X8:
      for (float v : e.dct4x8_multipliers) {
        VOG_RETURN_IF_ERROR(WriteCheckedF16(v, F16Rule::kNonZero, writer));
      }
      return WriteDctBandParameters(e.bands, writer);
    case QUANT_MODE_AFV:
      for (const auto& channel : e.afv) {
        // Only the first six of a channel's nine values are scaled by 1/64; the last three are
        // written as they are. Zeros are accepted in all nine.
        for (size_t i = 0; i < 9; ++i) {
          VOG_RETURN_IF_ERROR(
              WriteCheckedF16(i < 6 ? channel[i] * kScale : channel[i], F16Rule::kAny, writer));
        }
      }
      // The order of the two band lists is part of the format: both look alike in the bits, so
      // swapping them would still read back, but into the wrong lists.
      VOG_RETURN_IF_ERROR(WriteDctBandParameters(e.bands, writer));
      return WriteDctBandParameters(e.afv_bands_4x4, writer);
    case QUANT_MODE_DCT:
      return WriteDctBandParameters(e.bands, writer);
    default:
      return VOG_FAILURE("table mode %u", e.mode);
  }
}

// Exact comparison on purpose: the single default bit makes the decoder use exactly these
// constants, so a step that is merely close has to be written out.
bool AllDefaultSteps(const DequantizationTables& tables) {
  for (size_t c = 0; c < 3; ++c) {
    if (tables.DcStep(c) != DequantizationTables::kDefaultDcSteps[c]) return false;
  }
  return true;
}

}  // namespace

// The factor is 1 / 2040, so shift 0 gives about 0.00049 and shift 3 gives 8 / 2040, about 0.0039.
// Neither the number of values nor their signs are checked here; `WriteRawQuantTable` does that.
QuantTableEncoding MakeJpegQuantEncoding(const std::vector<int32_t>& values, int shift) {
  QuantTableEncoding encoding;
  encoding.mode = QUANT_MODE_RAW;
  encoding.raw.values = values;
  encoding.raw.denominator = ldexpf(1.0f, shift) * 0.0004901961f;
  return encoding;
}

Status WriteDcQuantWeights(const DequantizationTables& tables, BitWriter* writer, size_t layer,
                           EncoderStats* stats) {
  return writer->WriteBounded(kMaxDcQuantWeightBits, layer, stats, [&]() -> Status {
    const bool all_default = AllDefaultSteps(tables);
    writer->Write(1, all_default ? 1 : 0);
    if (all_default) return STATUS_OK;
    for (size_t c = 0; c < 3; ++c) {
      VOG_RETURN_IF_ERROR(WriteCheckedF16(tables.DcStep(c) * 128.0f, F16Rule::kPositive, writer));
    }
    return STATUS_OK;
  });
}

Status SetDcQuantWeights(const VogMemoryManager* manager, const float weights[3],
                         DequantizationTables* tables) {
  float steps[3];
  for (size_t c = 0; c < 3; ++c) {
    // The negated comparison refuses NaN along with 0 and negative weights. An infinite weight
    // passes, but its step of 0 is refused below.
    if (!(weights[c] > 0.0f)) return VOG_FAILURE("DC weight %g", weights[c]);
    steps[c] = 1.0f / weights[c];
    // Checked before the tables change, so that a refused weight leaves
    // them as they were.
    const float written = steps[c] * 128.0f;
    if (!IsF16Codable(written) || !(written >= kSmallestF16)) {
      return VOG_FAILURE("DC step %g x 128 is no half float", steps[c]);
    }
  }
  // The exact steps are installed only so that they can be written; reading them back then
  // replaces them by their half-float form. The trial goes to a scratch writer without statistics,
  // so it costs the frame no bits.
  tables->SetDcSteps(steps);
  BitWriter scratch(manager);
  VOG_RETURN_IF_ERROR(WriteDcQuantWeights(*tables, &scratch, 0, nullptr));
  return ReadBack(&scratch,
                  [&](BitReader* reader) { return DecodeDcQuantization(tables, reader); });
}

Status ScaleDcQuantWeights(const VogMemoryManager* manager, float ratio,
                           DequantizationTables* tables) {
  // An infinite ratio would pass the first test and turn every weight into 0, hence the second.
  if (!(ratio > 0.0f) || !isfinite(ratio)) return VOG_FAILURE("DC weight ratio %g", ratio);
  float weights[3];
  // With ratio 2 a step of 1/64 has weight 64, which becomes 32 and so a step of 1/32. The current
  // step is already rounded, so repeated scaling rounds again each time.
  for (size_t c = 0; c < 3; ++c) weights[c] = (1.0f / ratio) * tables->InverseDcStep(c);
  return SetDcQuantWeights(manager, weights, tables);
}

Status WriteRawQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          const QuantTableEncoding& encoding, uint32_t stream_id,
                          BitWriter* writer, size_t layer, EncoderStats* stats,
                          ModularStreamEncoder* streams, uint32_t table) {
  const std::vector<int32_t>& values = encoding.raw.values;
  // An 8x8 table needs 3 x 64 = 192 values. Size and signs are checked before the first bit is
  // written.
  if (values.size() != 3 * width * height) {
    return VOG_FAILURE("raw table of %zu values for %zux%zu", values.size(), width, height);
  }
  for (int32_t v : values) {
    if (v <= 0) return VOG_FAILURE("raw table value %d", v);
  }
  // The denominator always precedes the values and is bounded on its own at 16 bits, apart from
  // the stream that follows.
  VOG_RETURN_IF_ERROR(writer->WriteBounded(16, layer, stats, [&]() -> Status {
    return WriteCheckedF16(encoding.raw.denominator, F16Rule::kPositive, writer);
  }));
  // Here the values come from the stream registered earlier under the same `table`; `encoding`
  // supplies only the denominator, and `stream_id` is not used.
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
    // The kind `k` is the key by which `WriteDequantMatrices` later asks for the stream. Kind
    // sizes are counted in blocks, hence the factor 8.
    VOG_RETURN_IF_ERROR(streams->AddRawQuantTableStream(
        8 * kQuantKindRows[k], 8 * kQuantKindColumns[k], e.raw.values, static_cast<uint32_t>(k)));
  }
  return STATUS_OK;
}

Status WriteDequantMatrices(const VogMemoryManager* manager, const DequantizationTables& tables,
                            const uint32_t stream_ids[kNumQuantKinds], BitWriter* writer,
                            size_t layer, EncoderStats* stats,
                            ModularStreamEncoder* streams) {
  return writer->WriteBounded(kMaxDequantMatrixBits, layer, stats, [&]() -> Status {
    bool all_default = true;
    for (size_t k = 0; k < kNumQuantKinds; ++k) {
      const QuantTableEncoding& e = tables.encoding(k);
      // A single kind that differs clears the flag, and then all kinds state their mode: 1 + 3 x
      // 17 = 52 bits before any parameters.
      all_default &= e.mode == QUANT_MODE_LIBRARY && e.library_index == 0;
    }
    writer->Write(1, all_default ? 1 : 0);
    if (all_default) return STATUS_OK;
    for (size_t k = 0; k < kNumQuantKinds; ++k) {
      const QuantTableEncoding& e = tables.encoding(k);
      // The mode is written in 3 bits, so a mode of 8 has no code.
      if (e.mode > QUANT_MODE_RAW) return VOG_FAILURE("table mode %u", e.mode);
      // The modes between library and DCT describe one 8x8 block.
      const bool single_block = kQuantKindRows[k] == 1 && kQuantKindColumns[k] == 1;
      // Relies on the enum order: identity to AFV must stay contiguous. DCT and raw lie outside
      // the range and are allowed for every kind.
      if (e.mode >= QUANT_MODE_IDENTITY && e.mode <= QUANT_MODE_AFV && !single_block) {
        return VOG_FAILURE("table mode %u for kind %zu", e.mode, k);
      }
      writer->Write(3, e.mode);
      switch (e.mode) {
        case QUANT_MODE_LIBRARY:
          // The library index takes no bits.
          if (e.library_index != 0) return VOG_FAILURE("library table %u", e.library_index);
          break;
        case QUANT_MODE_RAW:
          VOG_RETURN_IF_ERROR(WriteRawQuantTable(
              manager, 8 * kQuantKindRows[k], 8 * kQuantKindColumns[k], e, stream_ids[k], writer,
              layer, stats, streams, static_cast<uint32_t>(k)));
          break;
        default:
          VOG_RETURN_IF_ERROR(WriteParametricEncoding(e, writer));
          break;
      }
    }
    return STATUS_OK;
  });
}

Status SetCustomDequantMatrices(const VogMemoryManager* manager,
                                const std::vector<QuantTableEncoding>& encodings,
                                DequantizationTables* tables, ModularStreamEncoder* streams) {
  if (encodings.size() != kNumQuantKinds) {
    return VOG_FAILURE("%zu table encodings", encodings.size());
  }
  // Only the count is checked before the tables change, so after a later failure a caller cannot
  // count on the old encodings.
  for (size_t k = 0; k < kNumQuantKinds; ++k) *tables->mutable_encoding(k) = encodings[k];
  uint32_t stream_ids[kNumQuantKinds] = {};
  BitWriter scratch(manager);
  // The trial omits `streams`, which do not hold these tables yet, so raw tables are written
  // self-contained, as `StandaloneQuantTableReader` expects them. For that the zero stream ids
  // suffice.
  VOG_RETURN_IF_ERROR(WriteDequantMatrices(manager, *tables, stream_ids, &scratch, 0, nullptr));
  StandaloneQuantTableReader reader_of_tables;
  VOG_RETURN_IF_ERROR(ReadBack(&scratch, [&](BitReader* reader) {
    return DecodeDequantizationTables(tables, manager, reader, &reader_of_tables);
  }));
  // Comes after the read-back so that the streams receive the values the decoder returned.
  // Likewise a first band of 1000.3 is held as 1000 by now.
  if (streams != nullptr) VOG_RETURN_IF_ERROR(AddRawQuantTableStreams(*tables, streams));
  return STATUS_OK;
}

}  // namespace vog
