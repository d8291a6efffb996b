// SPDX-License-Identifier: BSD-3-Clause
// Quantizer parameters and the derived dequantization multipliers.
#include "decode/quantizer.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "core/aligned_buffer.h"

namespace vog {

// Turns two integers, a global scale and a DC quantizer, into the float multipliers of
// dequantization. Decode reads the integers from the stream, while SetScales and ComputeFromField
// derive them from a quantization field. Both ways end in Rescale, which refreshes the derived
// floats, so a change of an integer or of the tables' DC steps takes effect only once it has run.
Status QuantizerParameters::VisitFields(FieldVisitor* visitor) {
  // The four ranges join without gaps: 1..2048, 2049..4096, 4097..8192 and 8193..73728. Zero
  // cannot be coded, which the divisions in Rescale rely on.
  VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(BitsOffset(11, 1), BitsOffset(11, 2049),
                                                    BitsOffset(12, 4097), BitsOffset(16, 8193)),
                                   1, &global_scale));
  VOG_RETURN_IF_ERROR(visitor->U32(
      U32Distributions(Val(16), BitsOffset(5, 1), BitsOffset(8, 1), BitsOffset(16, 1)), 1,
      &dc_quantizer));
  return STATUS_OK;
}

QuantizerParameters QuantizerParameters::FromQuantizer(const Quantizer& quantizer) {
  QuantizerParameters parameters;
  parameters.global_scale = static_cast<uint32_t>(quantizer.global_scale());
  parameters.dc_quantizer = static_cast<uint32_t>(quantizer.dc_quantizer());
  return parameters;
}

Quantizer::Quantizer(const DequantizationTables* tables, int32_t dc_quantizer,
                     int32_t global_scale)
    : global_scale_(global_scale), dc_quantizer_(dc_quantizer), tables_(tables) {
  Rescale();
}

void Quantizer::Rescale() {
  // With the defaults 1024 and 64 the inverse scale is 64, the scale 1/64 and inverse_quant_dc_ 1,
  // so the DC multipliers equal the tables' steps. Both integers must be non-zero.
  inverse_global_scale_ = static_cast<float>(65536.0 / global_scale_);
  scale_ = static_cast<float>(global_scale_) / 65536.0f;
  inverse_quant_dc_ = inverse_global_scale_ / static_cast<float>(dc_quantizer_);
  // The fourth multiplier is not derived here and keeps its value.
  for (size_t c = 0; c < 3; ++c) {
    dc_multipliers_[c] = inverse_quant_dc_ * tables_->DcStep(c);
    inverse_dc_multipliers_[c] =
        tables_->InverseDcStep(c) * (scale_ * static_cast<float>(dc_quantizer_));
  }
}

Status Quantizer::Decode(BitReader* reader) {
  QuantizerParameters parameters;
  // A failed read returns before either integer has changed.
  VOG_RETURN_IF_ERROR(ReadBundle(reader, &parameters));
  global_scale_ = static_cast<int32_t>(parameters.global_scale);
  dc_quantizer_ = static_cast<int32_t>(parameters.dc_quantizer);
  Rescale();
  return STATUS_OK;
}

// Rescale overwrites the first three entries, so this must follow the last change of the scales.
void Quantizer::SetUnitDcMultipliers() {
  for (size_t c = 0; c < 4; ++c) dc_multipliers_[c] = inverse_dc_multipliers_[c] = 1.0f;
}

namespace {

// v clamped to [lo, hi]; NaN becomes `nan_value`. Keeps the float-to-int
// conversions below defined whatever the field holds.
float ClampOrDefault(float v, float lo, float hi, float nan_value) {
  // NaN would pass through std::max and std::min unchanged, so it is caught first.
  if (!(v == v)) return nan_value;
  return std::min(std::max(v, lo), hi);
}

}  // namespace

void Quantizer::SetScales(float dc_quantization, float median, float median_absolute_deviation) {
  // The smaller of two candidates becomes the global scale. A median of 1.0, a deviation of 0.25
  // and a DC quantization of 1.0 give 9830 from the field and 6553 from the DC, so 6553 is taken,
  // and the DC quantizer becomes 10.
  const float spread = (median - median_absolute_deviation) * 65536.0f / 5.0f;
  const int32_t from_field = static_cast<int32_t>(ClampOrDefault(spread, 1.0f, 32768.0f, 1.0f));
  const double from_dc_value = static_cast<double>(dc_quantization * 4096.0f) * 1.6;
  const int32_t from_dc = static_cast<int32_t>(
      from_dc_value == from_dc_value ? std::min(std::max(from_dc_value, 1.0), 2147483520.0) : 1.0);
  global_scale_ = from_field > from_dc ? std::max(from_dc, 1) : from_field;
  // The DC quantizer below needs the new inverse scale; the second call then brings the DC
  // multipliers in line with it.
  Rescale();
  dc_quantizer_ = static_cast<int32_t>(
      ClampOrDefault(fmaf(dc_quantization, inverse_global_scale_, 0.5f), 1.0f, 65536.0f, 1.0f));
  Rescale();
}

void Quantizer::SetGlobalScale(int32_t global_scale) {
  global_scale_ = std::max(global_scale, 1);
  Rescale();
}

void Quantizer::SetQuantField(const ImagePlane& field, const Rect& rect,
                              ImagePlane* raw_quant_field) const {
  // The rectangle addresses the same positions in both planes. At global scale 1024 a value of
  // 0.25 gives 0.25 * 64 + 0.5 = 16.5, stored as 16.
  for (size_t y = rect.y0; y < rect.y0 + rect.ysize; ++y) {
    const float* in = field.Row<float>(y);
    int32_t* out = raw_quant_field->Row<int32_t>(y);
    for (size_t x = rect.x0; x < rect.x0 + rect.xsize; ++x) {
      // A NaN value quantizes as coarsely as the field allows.
      out[x] = static_cast<int32_t>(
          ClampOrDefault(fmaf(in[x], inverse_global_scale_, 0.5f), 1.0f, 256.0f, 1.0f));
    }
  }
}

Status Quantizer::ComputeFromField(const ImagePlane& field, ImagePlane* raw_quant_field,
                                   float dc_quantization) {
  const size_t xsize = field.xsize();
  const size_t count = xsize * field.ysize();
  if (count == 0) return VOG_FAILURE("empty quantization field");
  // One value per block of the frame: a frame-sized copy, taken from the
  // field's own memory manager.
  VOG_ASSIGN_OR_RETURN(AlignedBuffer buffer,
                       AllocateAlignedBuffer(field.manager(), count * sizeof(float), 0));
  float* samples = buffer.As<float>();
  // NaN has no place in the ordering the medians need: it counts as 0, the
  // coarsest quantization.
  for (size_t y = 0; y < field.ysize(); ++y) {
    const float* row = field.Row<float>(y);
    for (size_t x = 0; x < xsize; ++x) samples[y * xsize + x] = row[x] == row[x] ? row[x] : 0.0f;
  }
  // With an even count this is the upper of the two middle positions: index 2 of 4.
  const size_t middle = count / 2;
  std::nth_element(samples, samples + middle, samples + count);
  const float median = samples[middle];
  // The deviations replace the samples in place, as the median is already copied out and their
  // order no longer matters.
  for (size_t i = 0; i < count; ++i) {
    // Infinite samples give inf - inf = NaN here.
    const float deviation = fabsf(samples[i] - median);
    samples[i] = deviation == deviation ? deviation : 0.0f;
  }
  std::nth_element(samples, samples + middle, samples + count);
  SetScales(dc_quantization, median, samples[middle]);
  if (raw_quant_field != nullptr) {
    if (raw_quant_field->xsize() != field.xsize() || raw_quant_field->ysize() != field.ysize()) {
      return VOG_FAILURE("quantization fields of different sizes");
    }
    // Runs after SetScales because it divides by the new global scale.
    SetQuantField(field, Rect{0, 0, field.xsize(), field.ysize()}, raw_quant_field);
  }
  return STATUS_OK;
}

}  // namespace vog
