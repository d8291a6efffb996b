// SPDX-License-Identifier: BSD-3-Clause
// VarDCT side data as modular streams: the quantised DC and the block
// metadata of each DC group, and the raw quantisation tables, each with the
// settings of its kind, to be coded under the frame-wide tree.
#include <math.h>

#include <algorithm>
#include <utility>

#include "decode/dc_dequant.h"
#include "decode/predictors.h"
#include "encode_entropy/modular_stream_encoder.h"

namespace vog {
namespace {

// Channel size bound of the side-data streams: they are never cut.
constexpr uint64_t kMaxSideChannelSize = 16777215;

// Quantized DC samples stay within this magnitude, far beyond what any
// image's DC reaches, so that predictions and residuals never overflow.
constexpr double kMaxDcSample = 16777216.0;

// x rounded to nearest, halves away from zero, within +-kMaxDcSample; NaN
// is 0.
int32_t RoundDcSample(double x) {
  // NaN must leave here: each comparison with it is false, so it would pass through std::max and
  // std::min unchanged, and converting it to int32_t is undefined.
  if (!(x == x)) return 0;
  // The clamp comes before the conversion so that infinities and huge values land on the bound,
  // which int32_t can hold.
  return static_cast<int32_t>(std::round(std::min(std::max(x, -kMaxDcSample), kMaxDcSample)));
}

// The prediction p plus the residual r = v − p rounded coarsely: 0 below
// 0.62, then to nearest while within 2, beyond that to the nearest even
// value.
int32_t AddCoarseResidual(int64_t p, double v) {
  // Works on the residual, not on the value, so the rounding error depends on how far v lies from
  // the prediction: small residuals keep fine steps, large ones only even steps.
  double r = v - static_cast<double>(p);
  // The dead zone is wider than plain rounding gives: r = 0.6 would round to 1 but becomes 0.
  if (std::fabs(r) < 0.62) r = 0;
  double q = std::round(r);
  // The test is on the rounded q, not on r. So r = 2.4 stays 2, r = 2.5 rounds to 3 and then
  // becomes 2 * round(1.25) = 2, and r = 3 becomes 2 * round(1.5) = 4.
  if (q < -2 || q > 2) q = 2 * std::round(r * 0.5);
  // A NaN value makes q NaN; with q = 0 the sample is then just the prediction.
  if (!(q == q)) q = 0;
  const double sum = static_cast<double>(p) + q;
  // p and q are both whole, so this call only applies the bound and the conversion.
  return RoundDcSample(sum);
}

// The coding settings of a DC group's stream: a weighted or (slower tiers,
// without extra precision) fixed predictor, and the tree the tier asks for.
void SetDcStreamSettings(const ModularParams& params, bool extra_precision,
                         std::vector<ModularEncodingSettings>* settings, uint32_t index) {
  // The whole vector is passed because entry 0 supplies the entropy options below; these must be
  // set before any group is added.
  ModularEncodingSettings& s = (*settings)[index];
  s.max_channel_size = kMaxSideChannelSize;
  s.predictor = kPredictWeighted;
  s.tree_mode = 1;
  // Above tier 2 the stream keeps the weighted predictor with tree kind 5. At tier 2 the
  // candidates are weighted and gradient (14), below it all predictors (15). With extra precision
  // at these tiers the weighted predictor stays and tree_kind keeps the value it had.
  if (params.speed_tier > 2) {
    s.tree_kind = 5;
  } else if (!extra_precision) {
    s.tree_mode = 3;
    s.predictor = params.speed_tier == 2 ? 14 : 15;
    s.tree_kind = 1;
  }
  // Comes last because it overrides the tree kind chosen above, whatever the tier; the predictor
  // and tree mode stay. AddDcGroup reads kind 6 back to pick the gradient quantiser for extra
  // precision.
  if (params.decoding_speed != 0) s.tree_kind = 6;
  s.entropy_options = (*settings)[0].entropy_options;
  s.one_leaf_when_constant = false;
}

}  // namespace

// Quantises one DC value against the weighted prediction. The samples to the left and above must
// already hold their final quantised values, and the caller must pass the result to
// state->UpdateErrors before asking for the next pixel.
int32_t QuantizeDcResidual(const int32_t* row, intptr_t stride, size_t x, size_t y, size_t width,
                           WeightedPredictorState* state, float value, float factor) {
  const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, width);
  // The prediction carries three fractional bits; adding 3 before the shift rounds to nearest with
  // halves going down: 5 (0.625) gives 1, 4 (0.5) gives 0, -4 gives -1. The addition is done
  // unsigned so that it cannot overflow a signed type.
  const int64_t p =
      static_cast<int64_t>(static_cast<uint64_t>(state->Predict(x, y, width, nb, nullptr)) + 3) >>
      3;
  return AddCoarseResidual(p, static_cast<double>(value * factor));
}

// The stateless counterpart of QuantizeDcResidual: the prediction comes from the samples above,
// left and above-left alone, so there are no errors to update afterwards.
int32_t QuantizeDcResidualGradient(const int32_t* row, intptr_t stride, size_t x, size_t y,
                                   float value, float factor) {
  // Nothing to the right of x is used, so a width that ends the row at x is enough and the caller
  // need not pass the real one.
  const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, /*w=*/x + 1);
  return AddCoarseResidual(ClampedGradient(nb.n, nb.w, nb.nw),
                           static_cast<double>(value * factor));
}

// The two rectangles are in the coordinates of their own planes and must have equal sizes. Both
// checks come before the first write, so a failure leaves the channel untouched.
Status CopyBytePlaneToChannel(const Rect& source, const ImagePlane& plane, const Rect& target,
                              ModularChannel* channel) {
  if (source.xsize != target.xsize || source.ysize != target.ysize) {
    return VOG_FAILURE("byte rectangle %llux%llu into %llux%llu",
                       static_cast<unsigned long long>(source.xsize),
                       static_cast<unsigned long long>(source.ysize),
                       static_cast<unsigned long long>(target.xsize),
                       static_cast<unsigned long long>(target.ysize));
  }
  if (!source.FitsIn(plane.xsize(), plane.ysize()) ||
      !target.FitsIn(channel->plane.xsize(), channel->plane.ysize())) {
    return VOG_FAILURE("byte rectangle outside its plane");
  }
  for (uint64_t y = 0; y < source.ysize; ++y) {
    // The bytes are read as signed, so negative map values keep their sign when widened to 32
    // bits.
    const int8_t* in = plane.Row<int8_t>(source.y0 + y) + source.x0;
    int32_t* out = channel->Row(target.y0 + y) + target.x0;
    for (uint64_t x = 0; x < source.xsize; ++x) out[x] = in[x];
  }
  return STATUS_OK;
}

// Guards two kinds of access by the callers: `entries` is the size of the per-group vector they
// write at dc_group, and the returned index is valid in stream_images.
ValueOrStatus<uint32_t> ModularStreamEncoder::SideStreamIndex(ModularStreamKind kind,
                                                              uint64_t dc_group,
                                                              size_t entries) const {
  // Tested on the full 64 bits, before the group number is narrowed to 32 bits for the stream
  // number.
  if (dc_group >= entries) {
    return VOG_FAILURE("DC group %llu outside the frame", static_cast<unsigned long long>(dc_group));
  }
  ModularStreamNumber number;
  number.kind = kind;
  number.group = static_cast<uint32_t>(dc_group);
  uint32_t index = StreamIndex(number);
  if (index >= stream_images.size()) return VOG_FAILURE("stream %u outside the frame", index);
  return index;
}

// Takes DC that is already quantised: the samples are stored as they come, and extra_precision
// must describe how they were scaled. Both checks precede the first change to the encoder.
Status ModularStreamEncoder::AddDcGroup(uint64_t dc_group, ModularImage image,
                                        bool extra_precision) {
  VOG_ASSIGN_OR_RETURN(const uint32_t index,
                       SideStreamIndex(ModularStreamKind::kVarDctDc, dc_group, extra_dc_precision.size()));
  if (image.channels.size() != 3) return VOG_FAILURE("DC of %zu channels", image.channels.size());
  extra_dc_precision[dc_group] = extra_precision ? 1 : 0;
  SetDcStreamSettings(params, extra_precision, &stream_settings, index);
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

// Quantises the float DC of one group into a three-channel image, dequantises that image again
// into the shared state, then stores it as the group's stream.
Status ModularStreamEncoder::AddDcGroup(const FrameHeader& header, const ThreePlaneImage& dc,
                                        const Rect& blocks, uint64_t dc_group,
                                        bool extra_precision, SharedFrameState* state,
                                        bool jpeg) {
  (void)jpeg;
  VOG_ASSIGN_OR_RETURN(const uint32_t index, SideStreamIndex(ModularStreamKind::kVarDctDc, dc_group,
                                                             extra_dc_precision.size()));
  const uint64_t w = blocks.xsize, h = blocks.ysize;
  if (!blocks.FitsIn(dc.xsize(), dc.ysize())) return VOG_FAILURE("DC rectangle outside the DC");
  const ChromaSubsampling& cs = header.chroma_subsampling;
  const bool subsampled = !HasNoChromaSubsampling(cs);
  // Past this check extra precision implies full-resolution channels, so the predictive quantisers
  // below never meet a shifted channel.
  if (extra_precision && subsampled) {
    return VOG_FAILURE("extra DC precision with chroma subsampling");
  }
  extra_dc_precision[dc_group] = extra_precision ? 1 : 0;
  SetDcStreamSettings(params, extra_precision, &stream_settings, index);

  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(memory_manager, w, h, 8, 3));
  // The factors the decoder's dequantization inverts: f[c] turns a DC value
  // into a stored sample, k[c] × stored Y is the part of X and B predicted
  // from Y.
  const Quantizer& quantizer = state->quantizer;
  const DequantizationTables& tables = state->dequant;
  // Extra precision doubles the stored samples: a DC value stored as 10 becomes 20, and
  // DequantizeDc gets 1 / mul = 0.5 to undo it.
  const float mul = extra_precision ? 2.0f : 1.0f;
  const float scale = static_cast<float>(quantizer.global_scale()) / 65536.0f;
  const float quant_dc = static_cast<float>(quantizer.dc_quantizer());
  float f[3], k[3];
  // The DC value of one stored Y unit before extra precision. With global_scale 32768 and a DC
  // quantiser of 16 it is 2 / 16 = 0.125 times DcStep(1), while f[c] holds the opposite factor,
  // 0.5 * 16 = 8.
  const float y_step = ((65536.0f / static_cast<float>(quantizer.global_scale())) / quant_dc) *
                       tables.DcStep(1);
  for (size_t c = 0; c < 3; ++c) {
    f[c] = tables.InverseDcStep(c) * (scale * quant_dc) * mul;
    k[c] = (y_step / mul) * state->cmap.dc_factors[c];
  }
  // The stored order is Y, X, B: component 1 goes to channel 0, component 0 to channel 1, and 2
  // stays.
  auto channel_of = [](size_t c) -> size_t { return c < 2 ? 1 - c : 2; };
  ModularChannel& stored_y = image.channels[0];
  // Y has to be first, since the X and B passes read its finished rows through stored_y.
  for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
    ModularChannel& channel = image.channels[channel_of(c)];
    const intptr_t stride = static_cast<intptr_t>(channel.stride());
    if (subsampled) {
      // Each channel at its own resolution, without prediction from Y.
      const uint32_t hs = cs.HShift(c), vs = cs.VShift(c);
      // The size is set before the shrink call, and the source origin is shifted alike: with a
      // shift of 1, a group 256 blocks wide at x0 = 256 reads 128 samples from column 128.
      channel.w = w >> hs;
      channel.h = h >> vs;
      VOG_RETURN_IF_ERROR(ShrinkModularChannel(memory_manager, &channel));
      for (uint64_t y = 0; y < channel.h; ++y) {
        const float* in = dc.Row<float>(c, (blocks.y0 >> vs) + y) + (blocks.x0 >> hs);
        int32_t* out = channel.Row(y);
        for (uint64_t x = 0; x < channel.w; ++x) {
          out[x] = RoundDcSample(static_cast<double>(f[c] * in[x]));
        }
      }
      continue;
    }
    // Declared inside the loop so that each component starts with fresh prediction errors.
    WeightedPredictorState wp;
    // Only extra precision uses the coarse residual quantisers; ordinary precision rounds every
    // sample on its own.
    const bool gradient = extra_precision && stream_settings[index].tree_kind == 6;
    const bool weighted = extra_precision && !gradient;
    if (weighted) VOG_RETURN_IF_ERROR(wp.Init(memory_manager, WeightedPredictorHeader(), w));
    for (uint64_t y = 0; y < h; ++y) {
      const float* in = dc.Row<float>(c, blocks.y0 + y) + blocks.x0;
      const int32_t* qy = stored_y.Row(y);
      int32_t* out = channel.Row(y);
      for (uint64_t x = 0; x < w; ++x) {
        // Subtracts the part predicted from the quantised Y, not from the float Y, because the
        // decoder has only the former. With k = 0.25, a stored Y of 8 and an input of 3, the rest
        // to code is 1.
        const float v = c == 1 ? in[x] : fmaf(-static_cast<float>(qy[x]), k[c], in[x]);
        if (gradient) {
          // The row being written is also the row predicted from, so x must run left to right and
          // y top to bottom.
          out[x] = QuantizeDcResidualGradient(out, stride, x, y, v, f[c]);
        } else if (weighted) {
          out[x] = QuantizeDcResidual(out, stride, x, y, w, &wp, v, f[c]);
          // The errors are updated with the stored sample, not with v, so that the state follows
          // what a decoder can compute.
          wp.UpdateErrors(out[x], x, y, w);
        } else {
          out[x] = RoundDcSample(static_cast<double>(f[c] * v));
        }
      }
    }
  }
  // The DC every later step works on is the decoder's.
  if (state->dc == nullptr) return VOG_FAILURE("no DC image");
  // Has to run before the image is moved into stream_images below, as it reads the samples from
  // it.
  VOG_RETURN_IF_ERROR(DequantizeDc(blocks, state->dc, &state->quant_dc, image,
                                   quantizer.dc_multipliers(), 1.0f / mul, state->cmap.dc_factors,
                                   cs, state->block_context_map));
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

Status ModularStreamEncoder::AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group,
                                                   bool jpeg, const SharedFrameState& state) {
  return AddBlockMetadataGroup(blocks, dc_group, jpeg, state.cmap.ytox, state.cmap.ytob,
                               state.transform_types.cells, state.raw_quant_field,
                               state.epf_sharpness);
}

// Builds four channels: the two chroma maps at one sample per 8x8 blocks, a two-row list of
// varblocks, and the sharpness of every block.
Status ModularStreamEncoder::AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group, bool jpeg,
                                                   const ImagePlane& ytox, const ImagePlane& ytob,
                                                   const ImagePlane& transform_types,
                                                   const ImagePlane& quant_field,
                                                   const ImagePlane& sharpness) {
  VOG_ASSIGN_OR_RETURN(const uint32_t index,
                       SideStreamIndex(ModularStreamKind::kAcMetadata, dc_group, block_counts.size()));
  const uint64_t w = blocks.xsize, h = blocks.ysize;
  // Rounded up, so a partial tile at the edge counts: 33 blocks give 5 tiles. The origin is
  // rounded down instead, which matches only for groups that start on a multiple of 8 blocks.
  const uint64_t tiles_x = (w + 7) / 8, tiles_y = (h + 7) / 8;
  const uint64_t tx0 = blocks.x0 >> 3, ty0 = blocks.y0 >> 3;
  const Rect tiles{tx0, ty0, tiles_x, tiles_y};
  // All five planes are checked before the settings change or a row is read.
  if (!blocks.FitsIn(transform_types.xsize(), transform_types.ysize()) ||
      !blocks.FitsIn(quant_field.xsize(), quant_field.ysize()) ||
      !blocks.FitsIn(sharpness.xsize(), sharpness.ysize()) ||
      !tiles.FitsIn(ytox.xsize(), ytox.ysize()) || !tiles.FitsIn(ytob.xsize(), ytob.ysize())) {
    return VOG_FAILURE("block metadata rectangle outside its planes");
  }
  ModularEncodingSettings& s = stream_settings[index];
  s.max_channel_size = kMaxSideChannelSize;
  // Mode 2 removes the weighted predictor from the candidates, so it is set only when that
  // predictor was not the one asked for.
  if (s.predictor != kPredictWeighted) s.tree_mode = 2;
  if (jpeg) {
    s.tree_kind = 2;
  } else if (params.speed_tier >= 7) {
    s.tree_kind = 3;
  } else if (params.speed_tier >= 3) {
    s.tree_kind = 4;
  }
  // Placed after the chain because it also replaces the kind 2 chosen for JPEG. Without it, tiers
  // below 3 keep the tree kind already set, unless jpeg is true.
  if (params.speed_tier < 3 && params.jpeg_chroma_from_luma) s.tree_kind = 1;
  s.entropy_options = stream_settings[0].entropy_options;
  s.one_leaf_when_constant = false;

  // Made with four channels of full size; 0 to 2 are replaced below, and only channel 3 keeps the
  // w x h blocks for the sharpness.
  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(memory_manager, w, h, 8, 4));
  for (size_t c = 0; c < 2; ++c) {
    VOG_ASSIGN_OR_RETURN(image.channels[c],
                         CreateModularChannel(memory_manager, tiles_x, tiles_y, 3, 3));
  }
  // One column of channel 2 per varblock whose first block lies here: the
  // channel is made of that width (the coded size), which the count gives.
  uint64_t varblocks = 0;
  // This pass must use the same rectangle and the same bit test as the filling pass below, or n
  // would run past the channel's width.
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* type_row = transform_types.Row<uint8_t>(blocks.y0 + y) + blocks.x0;
    for (uint64_t x = 0; x < w; ++x) varblocks += type_row[x] & 1;
  }
  VOG_ASSIGN_OR_RETURN(image.channels[2],
                       CreateModularChannel(memory_manager, varblocks, 2, 0, 0));
  const Rect whole_tiles{0, 0, tiles_x, tiles_y};
  VOG_RETURN_IF_ERROR(CopyBytePlaneToChannel(tiles, ytox, whole_tiles, &image.channels[0]));
  VOG_RETURN_IF_ERROR(CopyBytePlaneToChannel(tiles, ytob, whole_tiles, &image.channels[1]));
  uint64_t n = 0;
  int32_t* types_out = image.channels[2].Row(0);
  int32_t* quant_out = image.channels[2].Row(1);
  // Varblocks are listed in raster order of their first blocks; the list holds no positions.
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* type_row = transform_types.Row<uint8_t>(blocks.y0 + y) + blocks.x0;
    const int32_t* quant_row = quant_field.Row<int32_t>(blocks.y0 + y) + blocks.x0;
    const uint8_t* sharp_row = sharpness.Row<uint8_t>(blocks.y0 + y) + blocks.x0;
    int32_t* sharp_out = image.channels[3].Row(y);
    for (uint64_t x = 0; x < w; ++x) {
      sharp_out[x] = sharp_row[x];
      // Bit 0 marks the first block of a varblock and the bits above it hold the type: 13 adds a
      // column with type 6, 12 is a later block of such a varblock and adds none. The quantiser is
      // stored less one, so 1 becomes 0.
      if ((type_row[x] & 1) != 0) {
        types_out[n] = type_row[x] >> 1;
        quant_out[n] = quant_row[x] - 1;
        ++n;
      }
    }
  }
  // n now equals varblocks, the width of channel 2.
  block_counts[dc_group] = n;
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

// The values run by channel, then row, then column: in an 8x8 table, channel 1, y = 2, x = 3 is
// value (8 + 2) * 8 + 3 = 83. The size check keeps the running index inside the vector.
ValueOrStatus<ModularImage> MakeRawQuantTableImage(const VogMemoryManager* manager,
                                                   size_t width, size_t height,
                                                   const std::vector<int32_t>& values) {
  if (values.size() != 3 * width * height) {
    return VOG_FAILURE("raw table of %zu values for %zux%zu", values.size(), width, height);
  }
  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(manager, width, height, 8, 3));
  size_t i = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < height; ++y) {
      int32_t* row = image.channels[c].Row(y);
      for (size_t x = 0; x < width; ++x) row[x] = values[i++];
    }
  }
  return image;
}

// Stores one table in the stream of its kind, 0 to 16. Unlike the group methods it leaves the
// stream's settings as they are.
Status ModularStreamEncoder::AddRawQuantTableStream(size_t width, size_t height,
                                                    const std::vector<int32_t>& values,
                                                    uint32_t table) {
  if (table > 16) return VOG_FAILURE("quantization table kind %u", table);
  ModularStreamNumber number;
  number.kind = ModularStreamKind::kQuantTable;
  number.table = table;
  const uint32_t index = StreamIndex(number);
  if (index >= stream_images.size()) return VOG_FAILURE("stream %u outside the frame", index);
  VOG_ASSIGN_OR_RETURN(stream_images[index],
                       MakeRawQuantTableImage(memory_manager, width, height, values));
  return STATUS_OK;
}

}  // namespace vog
