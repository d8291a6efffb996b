// SPDX-License-Identifier: BSD-3-Clause
// The quantizer: the frame's global scale and DC quantizer turned into the
// multipliers of DC and AC dequantization, and the encoder's conversion of a
// float quantization field into integer per-block values.
#ifndef DECODE_QUANTIZER_H_
#define DECODE_QUANTIZER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/dequant_tables.h"

namespace vog {

class Quantizer;

// The two integers of the DC-global section.
class QuantizerParameters : public HeaderBundle {
 public:
  QuantizerParameters() { InitBundleDefaults(this).IgnoreError(); }
  Status VisitFields(FieldVisitor* visitor) override;
  static QuantizerParameters FromQuantizer(const Quantizer& quantizer);

  uint32_t global_scale = 1;
  uint32_t dc_quantizer = 1;
};

class Quantizer {
 public:
  static constexpr int32_t kDefaultGlobalScale = 1024;
  static constexpr int32_t kDefaultDcQuantizer = 64;

  explicit Quantizer(const DequantizationTables* tables)
      : Quantizer(tables, kDefaultDcQuantizer, kDefaultGlobalScale) {}
  Quantizer(const DequantizationTables* tables, int32_t dc_quantizer, int32_t global_scale);

  // Recomputes every derived value from the two integers and the tables'
  // DC steps.
  void Rescale();
  Status Decode(BitReader* reader);

  // Encoder: global scale and DC quantizer from a DC quantization and the
  // quantization field's median and median absolute deviation.
  void SetScales(float dc_quantization, float median, float median_absolute_deviation);
  // Encoder: replaces the global scale (at least 1) and recomputes the
  // derived values.
  void SetGlobalScale(int32_t global_scale);
  // Encoder: the integer field (1..256) of `rect` of the float field.
  void SetQuantField(const ImagePlane& field, const Rect& rect, ImagePlane* raw_quant_field) const;
  Status ComputeFromField(const ImagePlane& field, ImagePlane* raw_quant_field,
                          float dc_quantization);

  // JPEG reconstruction keeps the DC undequantized.
  void SetUnitDcMultipliers();

  int32_t global_scale() const { return global_scale_; }
  int32_t dc_quantizer() const { return dc_quantizer_; }
  float inverse_global_scale() const { return inverse_global_scale_; }
  float scale() const { return scale_; }
  float inverse_quant_dc() const { return inverse_quant_dc_; }
  const float* dc_multipliers() const { return dc_multipliers_; }
  const float* inverse_dc_multipliers() const { return inverse_dc_multipliers_; }
  const float* zero_bias() const { return zero_bias_; }
  const DequantizationTables* tables() const { return tables_; }
  void set_tables(const DequantizationTables* tables) { tables_ = tables; }

 private:
  float dc_multipliers_[4] = {0, 0, 0, 1};
  float inverse_dc_multipliers_[4] = {0, 0, 0, 1};
  int32_t global_scale_;
  int32_t dc_quantizer_;
  float inverse_global_scale_ = 0;
  float scale_ = 0;
  float inverse_quant_dc_ = 0;
  float zero_bias_[3] = {0.5f, 0.5f, 0.5f};
  const DequantizationTables* tables_;
};

}  // namespace vog

#endif  // DECODE_QUANTIZER_H_
