// SPDX-License-Identifier: BSD-3-Clause
// XYB and YCbCr stages: per-target row kernels, their plain-loop twins and
// the stages that run them.
#include "render/xyb_ycbcr_stages.h"

#include <math.h>

#include <string.h>

#include <memory>
#include <new>

#include "core/image_headers.h"
#include "core/opsin_constants.h"
#include "render/stage_factories.h"
#include "render/transfer_stages.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each enabled target, so this path
// must keep naming this very file. The kernels up to HWY_AFTER_NAMESPACE are compiled each time in
// another HWY_NAMESPACE, while the part under HWY_ONCE is compiled a single time.
#define HWY_TARGET_INCLUDE "render/xyb_ycbcr_stages.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "render/transfer_functions-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::CappedTag<float, 4>;

// Calls step(d, i) for vectors of tag d from i = 0 on: whole vectors of the
// target while they fit in `count`, then 4-lane vectors up to the multiple
// of 4 at or past it, as the 4-lane loop alone does. Every lane computes the
// same whatever the width.
template <class Step>
HWY_INLINE void ForEachVector(size_t count, const Step& step) {
  const hn::ScalableTag<float> dw;
  const size_t lanes = hn::Lanes(dw);
  size_t i = 0;
  // With 8 lanes and a count of 13, one wide step covers samples 0 to 7, then 4-lane steps at 8
  // and 12 finish, touching samples 13 to 15 past the count. With 16 lanes the wide loop never
  // runs and four 4-lane steps do the work. A count of 0 calls nothing.
  if (lanes > 4) {
    for (; i + lanes <= count; i += lanes) step(dw, i);
  }
  const FloatTag d4;
  for (; i < count; i += hn::Lanes(d4)) step(d4, i);
}

// g·(g·g) + bias, one fused multiply-add.
template <class V>
HWY_INLINE V CubePlusBias(V g, V bias) {
  // The grouping matches fmaf(g, g * g, bias) in XybToLinearRowsScalar. Regrouping the product
  // would change the rounding and pull the two versions apart.
  return hn::MulAdd(g, hn::Mul(g, g), bias);
}

// m0·L + m1·M + m2·S: the first product, then two fused multiply-adds. The
// parameters come in 4-lane form: lane 0 of each entry is broadcast.
template <class D>
HWY_INLINE hn::Vec<D> MatrixRow(D d, const float* m, hn::Vec<D> l, hn::Vec<D> mm, hn::Vec<D> s) {
  // Coefficients sit at 0, 4 and 8 because each matrix entry fills four floats. The sum is built
  // in the order L, M, S, as in the plain loop.
  return hn::MulAdd(hn::Set(d, m[8]), s, hn::MulAdd(hn::Set(d, m[4]), mm, hn::Mul(hn::Set(d, m[0]), l)));
}

// Linear R, G, B of one vector of X, Y, B samples, each stored through
// store(channel, value).
template <class D, class Store>
HWY_INLINE void XybToLinearLanes(D d, const OpsinParams& p, hn::Vec<D> vx, hn::Vec<D> vy,
                                 hn::Vec<D> vb, const Store& store) {
  // X + Y and Y − X undo the mixing of the first two channels, and S depends on B alone. For an
  // all-zero sample each term is (−c)³ + b with c the cube root of b, so it cancels to about 0 and
  // black stays black.
  const auto l = CubePlusBias(hn::Sub(hn::Add(vx, vy), hn::Set(d, p.opsin_biases_cbrt[0])),
                              hn::Set(d, p.opsin_biases[0]));
  const auto m = CubePlusBias(hn::Sub(hn::Sub(vy, vx), hn::Set(d, p.opsin_biases_cbrt[1])),
                              hn::Set(d, p.opsin_biases[1]));
  const auto s = CubePlusBias(hn::Sub(vb, hn::Set(d, p.opsin_biases_cbrt[2])),
                              hn::Set(d, p.opsin_biases[2]));
  // A matrix row is 3 entries of 4 floats, hence the steps of 12 and 24. All three cone values are
  // complete before the first store, which lets the caller's store overwrite the input rows.
  store(0, MatrixRow(d, p.inverse_opsin_matrix, l, m, s));
  store(1, MatrixRow(d, p.inverse_opsin_matrix + 12, l, m, s));
  store(2, MatrixRow(d, p.inverse_opsin_matrix + 24, l, m, s));
}

// The three rows are promised not to overlap one another, and up to 3 samples past count are
// rewritten when count is not a multiple of 4.
static void XybToLinearRows(const OpsinParams& p, float* HWY_RESTRICT x, float* HWY_RESTRICT y,
                            float* HWY_RESTRICT b, size_t count) {
  float* const rows[3] = {x, y, b};
  ForEachVector(count, [&](auto d, size_t i) {
    // The loads are arguments, so all three channels are in registers before the callback writes
    // anything. Storing R over X first would otherwise corrupt G and B, which also need X.
    XybToLinearLanes(d, p, hn::LoadU(d, x + i), hn::LoadU(d, y + i), hn::LoadU(d, b + i),
                     [&](size_t c, auto v) { hn::StoreU(v, d, rows[c] + i); });
  });
}

// XybToLinearRows, then the curve(d, v) of EncodeTransferRows on each
// sample while it is in a register.
template <class Curve>
HWY_INLINE void XybToEncodedRowsWith(const OpsinParams& p, float* HWY_RESTRICT x,
                                     float* HWY_RESTRICT y, float* HWY_RESTRICT b, size_t count,
                                     const Curve& curve) {
  float* const rows[3] = {x, y, b};
  ForEachVector(count, [&](auto d, size_t i) {
    XybToLinearLanes(d, p, hn::LoadU(d, x + i), hn::LoadU(d, y + i), hn::LoadU(d, b + i),
                     [&](size_t c, auto v) { hn::StoreU(curve(d, v), d, rows[c] + i); });
  });
}

static void XybToEncodedRows(const OpsinParams& p, const TransferParams& t, float* x, float* y,
                             float* b, size_t count) {
  // The curve is chosen once per row, and each case gets its own instance of the loop with the
  // curve inlined, so there is no branch per vector. The cases must stay in step with
  // XybToEncodedRowsTakes.
  switch (t.kind) {
    case TransferKind::kSrgb:
      XybToEncodedRowsWith(p, x, y, b, count, [](auto d, auto v) { return tf::EncodeSrgb(d, v); });
      break;
    case TransferKind::kPq:
      XybToEncodedRowsWith(p, x, y, b, count, [&t](auto d, auto v) {
        return tf::EncodePq(d, v, hn::Set(d, t.pq_scale));
      });
      break;
    case TransferKind::kBt709:
      XybToEncodedRowsWith(p, x, y, b, count, [](auto d, auto v) { return tf::EncodeBt709(d, v); });
      break;
    case TransferKind::kGamma:
      XybToEncodedRowsWith(p, x, y, b, count, [&t](auto d, auto v) {
        return tf::GammaCurve(d, v, hn::Set(d, t.gamma));
      });
      break;
    default:
      // The qualified name selects this target's kernel and not the dispatching function with the
      // same name and parameters that the header declares.
      HWY_NAMESPACE::XybToLinearRows(p, x, y, b, count);
      break;
  }
}

static void XybToScaledXybRows(float* HWY_RESTRICT x, float* HWY_RESTRICT y, float* HWY_RESTRICT b,
                               size_t count) {
  ForEachVector(count, [&](auto d, size_t i) {
    const auto vx = hn::LoadU(d, x + i), vy = hn::LoadU(d, y + i), vb = hn::LoadU(d, b + i);
    // An X of 0 becomes 0.015386134 · 22.995789, about 0.3538.
    hn::StoreU(hn::Mul(hn::Add(vx, hn::Set(d, 0.015386134f)), hn::Set(d, 22.995789f)), d, x + i);
    // Adding zero keeps the offset-then-scale form of the other channels and turns a negative zero
    // into a positive one; the plain loop does the same.
    hn::StoreU(hn::Mul(hn::Add(vy, hn::Zero(d)), hn::Set(d, 1.1830001f)), d, y + i);
    // The vy subtracted here is the original Y still held in its register, not the scaled one just
    // stored in the y row. Equal B and Y give 0.2777046 · 1.5021414, about 0.4172.
    hn::StoreU(hn::Mul(hn::Add(hn::Sub(vb, vy), hn::Set(d, 0.2777046f)), hn::Set(d, 1.5021414f)), d,
               b + i);
  });
}

static void YCbCrToRgbRows(float* HWY_RESTRICT cb, float* HWY_RESTRICT y, float* HWY_RESTRICT cr,
                           size_t count) {
  ForEachVector(count, [&](auto d, size_t i) {
    const auto vcb = hn::LoadU(d, cb + i), vcr = hn::LoadU(d, cr + i);
    // Y arrives centred on zero, so Y = 0 with no chroma gives 0.5019608 in all three outputs, and
    // Y = −0.5019608 gives black.
    const auto c = hn::Add(hn::LoadU(d, y + i), hn::Set(d, 0.5019608f));
    const auto r = hn::MulAdd(hn::Set(d, 1.402f), vcr, c);
    // G takes a share of both chroma channels, R only of Cr and B only of Cb. For Y = 0, Cb = 0
    // and Cr = 0.1 the results are R ≈ 0.6422, G ≈ 0.4305 and B ≈ 0.5020. Nothing is clamped, so
    // results may leave 0 to 1.
    const auto g =
        hn::MulAdd(hn::Set(d, -0.71413624f), vcr, hn::MulAdd(hn::Set(d, -0.34413627f), vcb, c));
    const auto bl = hn::MulAdd(hn::Set(d, 1.772f), vcb, c);
    // The channel order changes in place: R lands in the row that held Cb, G in that of Y and B in
    // that of Cr. The stores come last because all three results need the old samples.
    hn::StoreU(r, d, cb + i);
    hn::StoreU(g, d, y + i);
    hn::StoreU(bl, d, cr + i);
  });
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Each export builds a table of the per-target versions of one kernel, from which
// HWY_DYNAMIC_DISPATCH picks at run time one that the CPU supports. A new kernel needs its own
// export before a wrapper can call it.
HWY_EXPORT(XybToLinearRows);
HWY_EXPORT(XybToEncodedRows);
HWY_EXPORT(XybToScaledXybRows);
HWY_EXPORT(YCbCrToRgbRows);

void XybToLinearRows(const OpsinParams& params, float* x, float* y, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(XybToLinearRows)(params, x, y, b, count);
}
// A kind accepted here without a case in the switch of XybToEncodedRows would come out linear with
// no error, since CreateXybFromLinearStage relies on this answer alone.
bool XybToEncodedRowsTakes(TransferKind kind) {
  return kind == TransferKind::kSrgb || kind == TransferKind::kPq ||
         kind == TransferKind::kBt709 || kind == TransferKind::kGamma;
}
void XybToEncodedRows(const OpsinParams& params, const TransferParams& transfer, float* x,
                      float* y, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(XybToEncodedRows)(params, transfer, x, y, b, count);
}
void XybToScaledXybRows(float* x, float* y, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(XybToScaledXybRows)(x, y, b, count);
}
void YCbCrToRgbRows(float* cb, float* y, float* cr, size_t count) {
  HWY_DYNAMIC_DISPATCH(YCbCrToRgbRows)(cb, y, cr, count);
}

void InitOpsinParams(OpsinParams* params, float intensity_target) {
  ScaleOpsinInverseMatrix(kDefaultInverseOpsinMatrix, params->inverse_opsin_matrix,
                          intensity_target);
  for (size_t i = 0; i < 3; ++i) {
    params->opsin_biases[i] = kDefaultInverseOpsinBiases[i];
    // The kernels subtract the root before cubing and add the bias after, so the two arrays must
    // be changed together or zero input would no longer give zero light.
    params->opsin_biases_cbrt[i] = cbrtf(kDefaultInverseOpsinBiases[i]);
  }
  // The conversions here read only the first three entries of the bias arrays; the fourth just
  // fills the 4-lane form.
  params->opsin_biases[3] = 1.0f;
  params->opsin_biases_cbrt[3] = 1.0f;
  for (size_t i = 0; i < 4; ++i) params->quant_biases[i] = kDefaultQuantBiases[i];
}

Status ConvertXybToLinear(const ThreePlaneImage& xyb, const Rect& rect,
                          const ParallelRunnerHandle& runner, ThreePlaneImage* out,
                          const OpsinParams& params) {
  if (rect.xsize != out->xsize() || rect.ysize != out->ysize()) {
    return VOG_FAILURE("XYB rectangle %llux%llu for an output of %ux%u",
                       static_cast<unsigned long long>(rect.xsize),
                       static_cast<unsigned long long>(rect.ysize), out->xsize(), out->ysize());
  }
  for (size_t c = 0; c < 3; ++c) {
    // Every plane is checked by itself, since the loop below addresses planes directly. The
    // element size must be 4 because rows are read and written as float.
    if (!rect.FitsIn(xyb.Plane(c).xsize(), xyb.Plane(c).ysize()) ||
        out->Plane(c).xsize() != rect.xsize || out->Plane(c).ysize() != rect.ysize ||
        xyb.Plane(c).element_size() != 4 || out->Plane(c).element_size() != 4) {
      return VOG_FAILURE("XYB plane %zu does not match the rectangle", c);
    }
  }
  const size_t xsize = rect.xsize;
  // The vector kernel runs over whole groups of 4 in place in the output
  // rows, the few samples after the last group through the plain loop, so
  // no row is read or written past its width.
  const size_t whole = xsize / 4 * 4;
  return RunTasks(runner, static_cast<uint32_t>(rect.ysize), [&](uint32_t y, size_t) -> Status {
    float* rows[3];
    for (size_t c = 0; c < 3; ++c) {
      rows[c] = out->Row<float>(c, y);
      // Copying first lets the in-place kernel work on the output while the source stays
      // untouched. The rectangle's offset applies to the source only; output rows start at column
      // 0.
      memcpy(rows[c], xyb.Row<float>(c, rect.y0 + y) + rect.x0, xsize * sizeof(float));
    }
    // For a width of 10, whole is 8: the kernel converts samples 0 to 7 and the plain loop 8 and
    // 9. As whole is a multiple of 4, the kernel's last step ends exactly there. Widths below 4
    // use the plain loop alone.
    if (whole != 0) XybToLinearRows(params, rows[0], rows[1], rows[2], whole);
    XybToLinearRowsScalar(params, rows[0] + whole, rows[1] + whole, rows[2] + whole,
                          xsize - whole);
    return STATUS_OK;
  });
}

void XybToLinearRowsScalar(const OpsinParams& p, float* x, float* y, float* b, size_t count) {
  const float* m = p.inverse_opsin_matrix;
  for (size_t i = 0; i < count; ++i) {
    const float gl = (x[i] + y[i]) - p.opsin_biases_cbrt[0];
    const float gm = (y[i] - x[i]) - p.opsin_biases_cbrt[1];
    const float gs = b[i] - p.opsin_biases_cbrt[2];
    // All three values are derived before x[i], y[i] and b[i] are overwritten at the end of the
    // pass.
    const float lms[3] = {fmaf(gl, gl * gl, p.opsin_biases[0]),
                          fmaf(gm, gm * gm, p.opsin_biases[1]),
                          fmaf(gs, gs * gs, p.opsin_biases[2])};
    float rgb[3];
    for (size_t row = 0; row < 3; ++row) {
      // Lane 0 of entry (row, k) of the 4-lane matrix.
      const float* e = m + 12 * row;
      rgb[row] = fmaf(e[8], lms[2], fmaf(e[4], lms[1], e[0] * lms[0]));
    }
    x[i] = rgb[0];
    y[i] = rgb[1];
    b[i] = rgb[2];
  }
}

void XybToScaledXybRowsScalar(float* x, float* y, float* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The copies matter because the B line needs Y as it was before the line above it scaled y[i].
    const float vx = x[i], vy = y[i], vb = b[i];
    x[i] = (vx + 0.015386134f) * 22.995789f;
    y[i] = (vy + 0.0f) * 1.1830001f;
    b[i] = ((vb - vy) + 0.2777046f) * 1.5021414f;
  }
}

void YCbCrToRgbRowsScalar(float* cb, float* y, float* cr, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const float c = y[i] + 0.5019608f;
    // Both chroma samples are saved before cb[i] receives R, as G and B are still to be computed
    // from them.
    const float vcb = cb[i], vcr = cr[i];
    cb[i] = fmaf(1.402f, vcr, c);
    y[i] = fmaf(-0.71413624f, vcr, fmaf(-0.34413627f, vcb, c));
    cr[i] = fmaf(1.772f, vcb, c);
  }
}

namespace {

// Runs one of two row kernels in place on the first three channels, fixed at construction by
// whether the output itself is to be XYB. It keeps its own copy of the parameters and has no state
// that changes between rows.
class XybStage : public RenderStage {
 public:
  XybStage(const OpsinParams& params, bool xyb_output)
      : RenderStage(0, 0, 0, 0), params_(params), xyb_output_(xyb_output) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    // Channels from 3 on, where there are any, pass by this stage unchanged.
    return c < 3 ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }

  // Converts columns 0 … xsize − 1 only: placed where a later stage needs
  // border columns it refuses the row rather than convert a wider span.
  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize, size_t,
                    size_t, size_t) override {
    if (xextra != 0) return VOG_FAILURE("XYB stage asked for %zu extra columns", xextra);
    // Column 0 of a row lies kRowXOffset samples after the pointer Row returns. The kernel may
    // write up to 3 samples past xsize, so the row buffer must have room there.
    float* x = input.Row(0, 0) + kRowXOffset;
    float* y = input.Row(1, 0) + kRowXOffset;
    float* b = input.Row(2, 0) + kRowXOffset;
    if (xyb_output_) {
      XybToScaledXybRows(x, y, b, xsize);
    } else {
      XybToLinearRows(params_, x, y, b, xsize);
    }
    return STATUS_OK;
  }

  const char* GetName() const override { return "XYB"; }

 private:
  const OpsinParams params_;
  const bool xyb_output_;
};

// XYB to linear and the output's transfer curve, one pass (XybToEncodedRows).
class XybEncodedStage : public RenderStage {
 public:
  XybEncodedStage(const OpsinParams& params, const TransferParams& transfer)
      : RenderStage(0, 0, 0, 0), params_(params), transfer_(transfer) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < 3 ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }

  // As the XYB stage: columns 0 … xsize − 1 only.
  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize, size_t,
                    size_t, size_t) override {
    if (xextra != 0) return VOG_FAILURE("XYB stage asked for %zu extra columns", xextra);
    // One call does the work of the XYB stage and the transfer curve, so a pipeline using this
    // stage must not encode the samples again.
    XybToEncodedRows(params_, transfer_, input.Row(0, 0) + kRowXOffset,
                     input.Row(1, 0) + kRowXOffset, input.Row(2, 0) + kRowXOffset, xsize);
    return STATUS_OK;
  }

  const char* GetName() const override { return "XYB+FromLinear"; }

 private:
  const OpsinParams params_;
  const TransferParams transfer_;
};

// Needs no parameters: the conversion constants are fixed in the kernel, and the first three
// channels must hold Cb, Y and Cr in that order.
class YCbCrStage : public RenderStage {
 public:
  YCbCrStage() : RenderStage(0, 0, 0, 0) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < 3 ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }

  Status ProcessRow(const StageRows& input, const StageRows&, size_t, size_t xsize, size_t, size_t,
                    size_t) override {
    if (xsize == 0) return STATUS_OK;
    YCbCrToRgbRows(input.Row(0, 0) + kRowXOffset, input.Row(1, 0) + kRowXOffset,
                   input.Row(2, 0) + kRowXOffset, xsize);
    return STATUS_OK;
  }

  const char* GetName() const override { return "YCbCr"; }
};

}  // namespace

StageOrStatus CreateXybStage(const OutputColourInfo& info) {
  // The non-throwing new turns a failed allocation into a null pointer, which is reported as a
  // status and not as an exception.
  std::unique_ptr<RenderStage> stage(new (std::nothrow)
                                         XybStage(info.opsin_params, info.output_encoding.IsXyb()));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the XYB stage");
  return stage;
}

StageOrStatus CreateXybFromLinearStage(const OutputColourInfo& info) {
  const TransferParams transfer = FromLinearParams(info);
  if (info.output_encoding.IsXyb() || !XybToEncodedRowsTakes(transfer.kind)) {
    // A null stage here is a success, not an error: it says that the combined pass does not apply
    // to this output. Callers must test the pointer as well as the status, and then add the
    // separate stages.
    return std::unique_ptr<RenderStage>();
  }
  std::unique_ptr<RenderStage> stage(new (std::nothrow)
                                         XybEncodedStage(info.opsin_params, transfer));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the XYB stage");
  return stage;
}

StageOrStatus CreateYCbCrStage() {
  std::unique_ptr<RenderStage> stage(new (std::nothrow) YCbCrStage());
  if (stage == nullptr) return VOG_FAILURE("out of memory for the YCbCr stage");
  return stage;
}

}  // namespace vog
#endif  // HWY_ONCE
