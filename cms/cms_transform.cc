// SPDX-License-Identifier: BSD-3-Clause
// Colour transforms of the default module over Little CMS.
#include "cms/cms_transform.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "cms/cms_run_step.h"
#include "core/colour_encoding.h"

namespace vog {
namespace {

// One side of the transform as the module sees it.
struct Side {
  ColourEncoding encoding;
  // The same, by public fields.
  VogColorEncoding fields;
  bool cmyk = false;
  CmsProfile profile;
};

bool IsGrey(const Side& side) { return side.encoding.IsGrey(); }

// Whether the side is described by fields with this named transfer function.
bool HasTransfer(const Side& side, TransferFunctionType tf) {
  return side.encoding.have_fields && !side.cmyk && !side.encoding.tf.have_gamma &&
         side.encoding.tf.transfer_function == tf;
}

Status DescribeSide(const VogCmsInterface& cms, cmsContext context, const VogColorProfile& given,
                    Side* side) {
  if (given.icc_data == nullptr || given.icc_size == 0) return VOG_FAILURE("empty profile");
  const std::vector<uint8_t> bytes(given.icc_data, given.icc_data + given.icc_size);
  VOG_RETURN_IF_ERROR(side->encoding.SetFieldsFromIcc(bytes, &cms));
  side->fields = ColourEncodingToPublic(side->encoding);
  side->cmyk = side->encoding.cmyk;
  return OpenIccProfile(context, given.icc_data, given.icc_size, &side->profile);
}

// The curve step that replaces a side's transfer function by a linear one:
// PQ and HLG always (Little CMS knows neither as the codec does), sRGB when the
// other side is its linear twin, so that the whole conversion is the exact
// curve.
int32_t CurveStepFor(const Side& side, const Side& other) {
  // CMYK profiles are not described by their fields (HasTransfer is false
  // for them): they are never replaced.
  if (HasTransfer(side, TransferFunctionType::kPq)) return CMS_STEP_PQ;
  if (HasTransfer(side, TransferFunctionType::kHlg)) return CMS_STEP_HLG;
  if (HasTransfer(side, TransferFunctionType::kSrgb) &&
      HasTransfer(other, TransferFunctionType::kLinear) &&
      SameColourSpaceAndPrimaries(side.encoding, other.encoding)) {
    return CMS_STEP_SRGB;
  }
  return CMS_STEP_NONE;
}

// Replaces the side's profile by the synthesised profile of its linear twin.
Status MakeSideLinear(cmsContext context, Side* side) {
  VogColorEncoding linear = side->fields;
  linear.transfer_function = VOG_TRANSFER_FUNCTION_LINEAR;
  linear.gamma = 0.0;
  ColourEncoding encoding;
  VOG_RETURN_IF_ERROR(ColourEncodingFromPublic(&encoding, linear));
  VOG_RETURN_IF_ERROR(CreateIccProfile(&encoding));
  CmsProfile profile;
  VOG_RETURN_IF_ERROR(OpenIccProfile(context, encoding.icc.data(), encoding.icc.size(), &profile));
  side->encoding = std::move(encoding);
  side->fields = ColourEncodingToPublic(side->encoding);
  side->profile = std::move(profile);
  return STATUS_OK;
}

// Decides and applies the curve step of one side. A side that cannot be
// replaced keeps its profile, unless the OOTF depends on the step.
Status ReplaceCurve(cmsContext context, const Side& other, bool apply_hlg_ootf, Side* side,
                    int32_t* step) {
  *step = CMS_STEP_NONE;
  const int32_t wanted = CurveStepFor(*side, other);
  if (wanted == CMS_STEP_NONE) return STATUS_OK;
  if (!MakeSideLinear(context, side).ok()) {
    if (apply_hlg_ootf) return VOG_FAILURE("no linear profile for the HLG side");
    return STATUS_OK;
  }
  *step = wanted;
  return STATUS_OK;
}

// Row length (floats, a multiple of 32) and buffers of `threads` rows of
// `floats_per_thread`, the first on a 128-byte boundary.
Status AllocateThreadBuffers(size_t floats_per_thread, size_t threads,
                             std::unique_ptr<float[], FloatArrayDeleter>* storage,
                             std::unique_ptr<float*[]>* buffers) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max() / sizeof(float);
  if (floats_per_thread > kMax - 31) return VOG_FAILURE("row too long");
  const size_t row = (floats_per_thread + 31) / 32 * 32;
  if (row != 0 && threads > (kMax - 32) / row) return VOG_FAILURE("buffers too large");
  const size_t total = row * threads + 32;
  storage->reset(new (std::nothrow) float[total]);
  buffers->reset(new (std::nothrow) float*[threads]);
  if (!*storage || !*buffers) return VOG_FAILURE("out of memory for %zu floats", total);
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage->get());
  float* first = storage->get() + ((128 - address % 128) % 128) / sizeof(float);
  for (size_t i = 0; i < threads; ++i) (*buffers)[i] = first + i * row;
  return STATUS_OK;
}

Status CreateState(const VogCmsInterface& cms, size_t threads, size_t pixels,
                   const VogColorProfile& in_profile, const VogColorProfile& out_profile,
                   float intensity, CmsTransformState* state) {
  if (threads == 0) return VOG_FAILURE("no threads");
  // Little CMS counts pixels in 32 bits.
  if (pixels > std::numeric_limits<cmsUInt32Number>::max()) {
    return VOG_FAILURE("%zu pixels per row", pixels);
  }
  state->context = CmsContextReference::ForThisThread();
  const cmsContext context = state->context.get();
  if (context == nullptr) return VOG_FAILURE("no Little CMS context");

  Side in, out;
  VOG_RETURN_IF_ERROR(DescribeSide(cms, context, in_profile, &in));
  VOG_RETURN_IF_ERROR(DescribeSide(cms, context, out_profile, &out));
  if (out.cmyk) return VOG_FAILURE("CMYK output");
  state->channels_in = in.cmyk ? 4 : IsGrey(in) ? 1 : 3;
  state->channels_out = IsGrey(out) ? 1 : 3;
  // The caller lays out its rows by the counts it gave: they must be ours.
  if (in_profile.num_channels != state->channels_in ||
      out_profile.num_channels != state->channels_out) {
    return VOG_FAILURE("channel counts %zu, %zu do not fit the profiles", in_profile.num_channels,
                       out_profile.num_channels);
  }

  const bool in_hlg = HasTransfer(in, TransferFunctionType::kHlg);
  const bool out_hlg = HasTransfer(out, TransferFunctionType::kHlg);
  state->apply_hlg_ootf = in_hlg != out_hlg;
  if (state->apply_hlg_ootf) {
    const Side& hlg_side = in_hlg ? in : out;
    if (IsGrey(hlg_side)) {
      state->hlg_channels = 1;
    } else {
      state->hlg_channels = 3;
      VOG_RETURN_IF_ERROR(ComputePrimaryLuminances(hlg_side.fields, state->hlg_luminances));
    }
  }

  VOG_RETURN_IF_ERROR(ReplaceCurve(context, out, state->apply_hlg_ootf, &in, &state->pre_step));
  VOG_RETURN_IF_ERROR(ReplaceCurve(context, in, state->apply_hlg_ootf, &out, &state->post_step));
  // The PQ scaling and the OOTF divide by the target; other conversions do
  // not look at it.
  const bool uses_intensity =
      state->apply_hlg_ootf || state->pre_step == CMS_STEP_PQ || state->post_step == CMS_STEP_PQ;
  if (uses_intensity && !(intensity > 0.0f && isfinite(intensity))) {
    return VOG_FAILURE("intensity target %g", static_cast<double>(intensity));
  }

  // A CMYK input has no field description to compare (its fields are the
  // defaults), and rows are only copied when both sides have the same
  // channels: the copy must not write more values than the output holds.
  state->skip = !in.cmyk && state->channels_in == state->channels_out &&
                SameColourEncoding(in.encoding, out.encoding);

  const cmsUInt32Number in_format = in.cmyk      ? TYPE_CMYK_FLT
                                    : IsGrey(in) ? TYPE_GRAY_FLT
                                                 : TYPE_RGB_FLT;
  const cmsUInt32Number out_format = IsGrey(out) ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
  state->transform.reset(cmsCreateTransformTHR(
      context, in.profile.get(), in_format, out.profile.get(), out_format,
      static_cast<cmsUInt32Number>(out.encoding.rendering_intent),
      cmsFLAGS_NOCACHE | cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION));
  if (!state->transform) return VOG_FAILURE("Little CMS refused the transform");

  if (pixels > std::numeric_limits<size_t>::max() / 4) return VOG_FAILURE("row too long");
  VOG_RETURN_IF_ERROR(AllocateThreadBuffers(state->channels_in * pixels, threads,
                                            &state->input_storage, &state->input_buffers));
  VOG_RETURN_IF_ERROR(AllocateThreadBuffers(state->channels_out * pixels, threads,
                                            &state->output_storage, &state->output_buffers));
  state->num_threads = threads;
  state->pixels_per_thread = pixels;
  state->intensity_target = intensity;
  // The profiles of `in` and `out` close here; the transform keeps what it
  // needs of them.
  return STATUS_OK;
}

}  // namespace

void* InitTransform(void* opaque, size_t num_threads, size_t pixels_per_thread,
                    const VogColorProfile* input_profile, const VogColorProfile* output_profile,
                    float intensity_target) {
  if (opaque == nullptr || input_profile == nullptr || output_profile == nullptr) return nullptr;
  const VogCmsInterface& cms = *static_cast<const VogCmsInterface*>(opaque);
  if (!IsCompleteCms(&cms)) return nullptr;
  // The encodings hold their ICC bytes in standard containers; no exception
  // may leave through the C interface.
  try {
    std::unique_ptr<CmsTransformState> state(new (std::nothrow) CmsTransformState);
    if (!state) return nullptr;
    // Every early failure frees the state and closes whatever was opened.
    if (!CreateState(cms, num_threads, pixels_per_thread, *input_profile, *output_profile,
                     intensity_target, state.get())
             .ok()) {
      return nullptr;
    }
    return state.release();
  } catch (...) {
    return nullptr;
  }
}

float* GetInputBuffer(void* state, size_t thread) {
  CmsTransformState* s = static_cast<CmsTransformState*>(state);
  if (s == nullptr || thread >= s->num_threads) return nullptr;
  return s->input_buffers[thread];
}

float* GetOutputBuffer(void* state, size_t thread) {
  CmsTransformState* s = static_cast<CmsTransformState*>(state);
  if (s == nullptr || thread >= s->num_threads) return nullptr;
  return s->output_buffers[thread];
}

VogBool RunTransform(void* state, size_t thread, const float* input, float* output,
                     size_t num_pixels) {
  const CmsTransformState* s = static_cast<const CmsTransformState*>(state);
  if (s == nullptr || thread >= s->num_threads || num_pixels > s->pixels_per_thread) return 0;
  if (num_pixels == 0) return 1;
  if (input == nullptr || output == nullptr) return 0;
  const size_t in_values = num_pixels * s->channels_in;
  const size_t out_values = num_pixels * s->channels_out;
  float* buffer = s->input_buffers[thread];

  // `source` is what Little CMS (or the copy) reads: the caller's input, or
  // the thread's buffer once a step has rewritten it. Steps read `source`,
  // never the buffer's old contents, since a grey caller passes its own row.
  const float* source = input;
  if (s->pre_step != CMS_STEP_NONE) {
    LineariseValues(s->pre_step, source, buffer, in_values, 10000.0f / s->intensity_target);
    source = buffer;
    if (s->pre_step == CMS_STEP_HLG && s->apply_hlg_ootf &&
        !ApplyHlgOotf(*s, buffer, num_pixels, /*forward=*/true).ok()) {
      return 0;
    }
  }
  if (s->channels_in == 4 && !s->skip) {
    ScaleInkValues(source, buffer, in_values);
    source = buffer;
  }
  if (s->skip) {
    // Same channel count on both sides, so in_values == out_values.
    if (source != output) memmove(output, source, in_values * sizeof(float));
  } else {
    cmsDoTransform(s->transform.get(), source, output, static_cast<cmsUInt32Number>(num_pixels));
  }

  switch (s->post_step) {
    case CMS_STEP_PQ:
      EncodeValues(CMS_STEP_PQ, output, out_values, s->intensity_target * 1e-4f);
      break;
    case CMS_STEP_HLG:
      if (s->apply_hlg_ootf && !ApplyHlgOotf(*s, output, num_pixels, /*forward=*/false).ok()) {
        return 0;
      }
      EncodeValues(CMS_STEP_HLG, output, out_values, 1.0f);
      break;
    case CMS_STEP_SRGB:
      EncodeValues(CMS_STEP_SRGB, output, out_values, 1.0f);
      break;
    default:
      break;
  }
  return 1;
}

void DestroyTransform(void* state) { delete static_cast<CmsTransformState*>(state); }

Status ApplyHlgOotf(const CmsTransformState& state, float* values, size_t num_pixels,
                    bool forward) {
  const float intensity = state.intensity_target;
  // Around 300 cd/m2 the system gamma is 1 to within the format's precision.
  if (intensity >= 295.0f && intensity <= 305.0f) return STATUS_OK;
  const double gamma = 1.2 * pow(1.111, log2(intensity / 1000.0));
  const double exponent = forward ? gamma : 1.0 / gamma;
  if (state.hlg_channels == 1) {
    for (size_t i = 0; i < num_pixels; ++i) {
      // Odd extension, so that negative (out of gamut) values stay finite.
      const double v = values[i];
      const double r = pow(fabs(v), exponent);
      values[i] = static_cast<float>(v < 0.0 ? -r : r);
    }
    return STATUS_OK;
  }
  if (state.hlg_channels != 3) return VOG_FAILURE("HLG OOTF over %zu channels", state.hlg_channels);
  const float* lum = state.hlg_luminances;
  for (size_t i = 0; i < num_pixels; ++i) {
    float* rgb = values + 3 * i;
    const double y = lum[0] * rgb[0] + lum[1] * rgb[1] + lum[2] * rgb[2];
    const double m = pow(y, exponent - 1.0);
    if (isfinite(m)) {
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<float>(rgb[c] * m);
    }
    if (forward && exponent < 1.0) {
      const float largest = fmaxf(rgb[0], fmaxf(rgb[1], rgb[2]));
      if (largest > 1.0f) {
        for (int c = 0; c < 3; ++c) rgb[c] /= largest;
      }
    }
  }
  return STATUS_OK;
}

Status InvertDoubleMatrix3(double m[9]) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(fabs(det) >= 1e-10)) return VOG_FAILURE("singular matrix");
  const double inv = 1.0 / det;
  const double r[9] = {
      c00 * inv, (m[2] * m[7] - m[1] * m[8]) * inv, (m[1] * m[5] - m[2] * m[4]) * inv,
      c01 * inv, (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
      c02 * inv, (m[1] * m[6] - m[0] * m[7]) * inv, (m[0] * m[4] - m[1] * m[3]) * inv};
  memcpy(m, r, sizeof(r));
  return STATUS_OK;
}

Status ComputePrimaryLuminances(const VogColorEncoding& c, float luminances[3]) {
  const double xw = c.white_point_xy[0];
  const double yw = c.white_point_xy[1];
  if (fabs(yw) < 1e-12) return VOG_FAILURE("white point y of 0");
  const double* xy[3] = {c.primaries_red_xy, c.primaries_green_xy, c.primaries_blue_xy};
  // Columns: the xyz chromaticities of red, green and blue.
  double p[9];
  for (int i = 0; i < 3; ++i) {
    p[0 + i] = xy[i][0];
    p[3 + i] = xy[i][1];
    p[6 + i] = 1.0 - xy[i][0] - xy[i][1];
  }
  VOG_RETURN_IF_ERROR(InvertDoubleMatrix3(p));
  const float white[3] = {static_cast<float>(xw / yw), 1.0f,
                          static_cast<float>((1.0 - xw - yw) / yw)};
  for (int i = 0; i < 3; ++i) {
    const double s = p[3 * i] * white[0] + p[3 * i + 1] * white[1] + p[3 * i + 2] * white[2];
    luminances[i] = static_cast<float>(xy[i][1] * s);
  }
  return STATUS_OK;
}

}  // namespace vog
