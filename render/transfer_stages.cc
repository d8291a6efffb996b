// SPDX-License-Identifier: BSD-3-Clause
// From-linear and to-linear stages: the curve chosen from the output colour,
// applied in place to the three colour channels.
#include "render/transfer_stages.h"

#include <math.h>

#include <memory>
#include <new>

#include "render/colour_row_stage.h"
#include "render/stage_factories.h"

namespace vog {
namespace {

// The curve of an output encoding, before its parameters are set.
TransferKind KindOf(const ColourEncoding& c) {
  if (c.tf.have_gamma) return TransferKind::kGamma;
  switch (c.tf.transfer_function) {
    case TransferFunctionType::kLinear:
      return TransferKind::kLinear;
    case TransferFunctionType::kSrgb:
      return TransferKind::kSrgb;
    case TransferFunctionType::kPq:
      return TransferKind::kPq;
    case TransferFunctionType::kHlg:
      return TransferKind::kHlg;
    case TransferFunctionType::k709:
      return TransferKind::kBt709;
    case TransferFunctionType::kDci:
      return TransferKind::kGamma;
    default:
      return TransferKind::kUnsupported;
  }
}

TransferParams ParamsOf(const OutputColourInfo& info) {
  TransferParams p;
  p.kind = KindOf(info.output_encoding);
  for (size_t c = 0; c < 3; ++c) p.luminances[c] = info.luminances[c];
  return p;
}

using FromLinearStage = ColourRowStage<TransferParams, EncodeTransferRows>;

// Reports itself uninitialised for a transfer function it cannot undo, so
// the pipeline that holds it is refused.
class ToLinearStage : public ColourRowStage<TransferParams, DecodeTransferRows> {
 public:
  explicit ToLinearStage(const TransferParams& params) : ColourRowStage(params, "ToLinear") {}

  Status IsInitialized() const override {
    if (params().kind == TransferKind::kUnsupported) {
      return VOG_FAILURE("no way to undo the output's transfer function");
    }
    return STATUS_OK;
  }
};

}  // namespace

TransferParams FromLinearParams(const OutputColourInfo& info) {
  TransferParams p = ParamsOf(info);
  switch (p.kind) {
    case TransferKind::kPq:
      p.pq_scale = info.own_intensity_target * 1e-4f;
      break;
    case TransferKind::kHlg:
      // The system gamma for the display peak asked for, relative to the
      // 1000 cd/m² reference display.
      p.hlg_exponent =
          powf(1.111f, -log2f(info.desired_intensity_target / 1000.0f)) * 0.8333333f - 1.0f;
      p.hlg_apply_ootf = fabsf(p.hlg_exponent) > 0.01f;
      break;
    case TransferKind::kGamma:
      p.gamma = info.inverse_gamma;
      break;
    default:
      break;
  }
  return p;
}

TransferParams ToLinearParams(const OutputColourInfo& info) {
  TransferParams p = ParamsOf(info);
  switch (p.kind) {
    case TransferKind::kPq:
      p.pq_scale = 10000.0f / info.own_intensity_target;
      break;
    case TransferKind::kHlg:
      p.hlg_exponent = powf(1.111f, log2f(info.own_intensity_target / 1000.0f)) * 1.2f - 1.0f;
      p.hlg_apply_ootf = fabsf(p.hlg_exponent) > 0.01f;
      break;
    case TransferKind::kGamma:
      p.gamma = 1.0f / info.inverse_gamma;
      break;
    default:
      break;
  }
  return p;
}

StageOrStatus CreateFromLinearStage(const OutputColourInfo& info) {
  const TransferParams params = FromLinearParams(info);
  if (params.kind == TransferKind::kUnsupported) return std::unique_ptr<RenderStage>();
  std::unique_ptr<RenderStage> stage(new (std::nothrow) FromLinearStage(params, "FromLinear"));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the from-linear stage");
  return stage;
}

StageOrStatus CreateToLinearStage(const OutputColourInfo& info) {
  std::unique_ptr<RenderStage> stage(new (std::nothrow) ToLinearStage(ToLinearParams(info)));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the to-linear stage");
  return stage;
}

}  // namespace vog
