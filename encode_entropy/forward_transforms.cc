// SPDX-License-Identifier: BSD-3-Clause
// Forward colour transforms and squeeze, and the transform dispatcher.
#include "encode_entropy/forward_transforms.h"

#include <algorithm>
#include <utility>

#include "decode/inverse_rct.h"
#include "decode/modular_transform.h"
#include "decode/predictors.h"
#include "decode/squeeze.h"
#include "encode_entropy/forward_palette.h"

namespace vog {
namespace {

// The decoder refuses to squeeze channels shifted further than this.
constexpr int32_t kMaxSqueezeShift = 30;

// Whether each channel's samples span at most (2^31 - 2) / 3, where every
// residual of the squeeze is exact in 32 bits: a difference of two samples
// less the tendency (at most twice such a difference, plus 1) lies within
// three spans and 1. The steps squeeze averages, which stay within the
// channel's range, and never the residuals. Samples of any depth the
// encoder squeezes fit; only values far outside their depth's range (from
// float input) do not.
bool SamplesLeaveRoomForSqueeze(const ModularImage& image) {
  constexpr int64_t kMaxSpan = (int64_t{INT32_MAX} - 1) / 3;
  for (const ModularChannel& channel : image.channels) {
    // Channels without samples are refused where they are squeezed.
    if (channel.plane.xsize() < channel.w || channel.plane.ysize() < channel.h) continue;
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (size_t y = 0; y < channel.h; ++y) {
      const int32_t* row = channel.Row(y);
      for (size_t x = 0; x < channel.w; ++x) {
        low = std::min(low, row[x]);
        high = std::max(high, row[x]);
      }
    }
    if (low <= high && int64_t{high} - low > kMaxSpan) return false;
  }
  return true;
}

inline int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The lifting steps of one pixel: (a, b, c) are the samples of the channels
// that the inverse writes its outputs 0, 1, 2 into. All arithmetic wraps in
// 32 bits, as the inverse's does, so every input is restored exactly.
inline void ForwardRctPixel(uint32_t variant, int32_t a, int32_t b, int32_t c, int32_t* out0,
                            int32_t* out1, int32_t* out2) {
  if (variant == 6) {
    const int32_t co = WrapSub(a, c);
    const int32_t t = WrapAdd(c, co >> 1);
    const int32_t cg = WrapSub(b, t);
    *out0 = WrapAdd(t, cg >> 1);
    *out1 = co;
    *out2 = cg;
    return;
  }
  *out0 = a;
  switch (variant >> 1) {
    case 2: *out1 = WrapSub(b, WrapAdd(a, c) >> 1); break;
    case 1: *out1 = WrapSub(b, a); break;
    default: *out1 = b; break;
  }
  *out2 = (variant & 1) ? WrapSub(c, a) : c;
}

// Replaces channel c by its average channel and inserts the residual channel
// at position r. Horizontal when `horizontal`, else along columns.
Status SqueezeChannel(ModularImage* image, size_t c, size_t r, bool horizontal) {
  const ModularChannel& in = image->channels[c];
  if (in.w == 0 || in.h == 0) return VOG_FAILURE("squeeze of an empty channel");
  if (in.hshift > kMaxSqueezeShift || in.vshift > kMaxSqueezeShift) {
    return VOG_FAILURE("squeeze shift above %d", kMaxSqueezeShift);
  }
  const uint64_t w = in.w, h = in.h;
  const uint64_t aw = horizontal ? (w + 1) / 2 : w;
  const uint64_t ah = horizontal ? h : (h + 1) / 2;
  const uint64_t rw = horizontal ? w - aw : w;
  const uint64_t rh = horizontal ? h : h - ah;
  const int32_t hshift = horizontal && in.hshift >= 0 ? in.hshift + 1 : in.hshift;
  const int32_t vshift = !horizontal && in.vshift >= 0 ? in.vshift + 1 : in.vshift;
  VOG_ASSIGN_OR_RETURN(ModularChannel avg,
                       CreateModularChannel(image->memory_manager, aw, ah, hshift, vshift));
  VOG_ASSIGN_OR_RETURN(ModularChannel residual,
                       CreateModularChannel(image->memory_manager, rw, rh, hshift, vshift));
  // The average of a pair rounds toward the first sample.
  auto average = [](int64_t first, int64_t second) {
    return (first + second + (second < first ? 1 : 0)) >> 1;
  };
  if (horizontal) {
    for (size_t y = 0; y < h; ++y) {
      const int32_t* row = in.Row(y);
      int32_t* avg_row = avg.Row(y);
      int32_t* res_row = residual.Row(y);
      for (size_t j = 0; j < rw; ++j) avg_row[j] = Low32(average(row[2 * j], row[2 * j + 1]));
      if (aw > rw) avg_row[rw] = row[w - 1];
      for (size_t j = 0; j < rw; ++j) {
        const int64_t a = avg_row[j];
        const int64_t next = j + 1 < aw ? avg_row[j + 1] : a;
        const int64_t left = j > 0 ? row[2 * j - 1] : a;
        const int64_t diff = int64_t{row[2 * j]} - row[2 * j + 1];
        res_row[j] = Low32(diff - SqueezeTendency(left, a, next));
      }
    }
  } else {
    for (size_t y = 0; y < rh; ++y) {
      const int32_t* first = in.Row(2 * y);
      const int32_t* second = in.Row(2 * y + 1);
      int32_t* avg_row = avg.Row(y);
      for (size_t x = 0; x < w; ++x) avg_row[x] = Low32(average(first[x], second[x]));
    }
    if (ah > rh) {
      const int32_t* last = in.Row(h - 1);
      int32_t* avg_row = avg.Row(ah - 1);
      for (size_t x = 0; x < w; ++x) avg_row[x] = last[x];
    }
    for (size_t y = 0; y < rh; ++y) {
      const int32_t* first = in.Row(2 * y);
      const int32_t* second = in.Row(2 * y + 1);
      const int32_t* avg_row = avg.Row(y);
      const int32_t* next_row = y + 1 < ah ? avg.Row(y + 1) : avg_row;
      const int32_t* top = y > 0 ? in.Row(2 * y - 1) : avg_row;
      int32_t* res_row = residual.Row(y);
      for (size_t x = 0; x < w; ++x) {
        const int64_t diff = int64_t{first[x]} - second[x];
        res_row[x] = Low32(diff - SqueezeTendency(top[x], avg_row[x], next_row[x]));
      }
    }
  }
  image->channels[c] = std::move(avg);
  image->channels.insert(image->channels.begin() + r, std::move(residual));
  return STATUS_OK;
}

}  // namespace

Status ApplyForwardRct(ModularImage* image, size_t begin, uint32_t type,
                       const ParallelRunnerHandle* pool) {
  VOG_RETURN_IF_ERROR(CheckEqualChannelSizes(*image, begin, begin + 2));
  if (type == 0) return VOG_FAILURE("colour transform type 0 changes nothing");
  if (type > kMaxRctType) return VOG_FAILURE("colour transform type %u", type);
  const uint32_t variant = type % 7;
  size_t perm[3];
  RctPermutation(type / 7, perm);
  ModularChannel* channels = &image->channels[begin];
  const size_t w = channels[0].w, h = channels[0].h;
  if (w == 0 || h == 0) return STATUS_OK;
  for (size_t i = 0; i < 3; ++i) {
    if (channels[i].plane.xsize() != w || channels[i].plane.ysize() != h) {
      return VOG_FAILURE("colour transform on a channel without samples");
    }
  }
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(h), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t y, size_t) -> Status {
        const int32_t* a = channels[perm[0]].Row(y);
        const int32_t* b = channels[perm[1]].Row(y);
        const int32_t* c = channels[perm[2]].Row(y);
        int32_t* out0 = channels[0].Row(y);
        int32_t* out1 = channels[1].Row(y);
        int32_t* out2 = channels[2].Row(y);
        for (size_t x = 0; x < w; ++x) {
          int32_t o0, o1, o2;
          // Read all three inputs of the pixel before any output lands.
          ForwardRctPixel(variant, a[x], b[x], c[x], &o0, &o1, &o2);
          out0[x] = o0;
          out1[x] = o1;
          out2[x] = o2;
        }
        return STATUS_OK;
      });
}

Status ApplyForwardSqueeze(ModularImage* image, std::vector<SqueezeStep>* steps,
                           const ParallelRunnerHandle* /*pool*/) {
  if (!SamplesLeaveRoomForSqueeze(*image)) {
    return VOG_FAILURE("samples too far apart for the squeeze's residuals");
  }
  if (steps->empty()) *steps = DefaultSqueezeSteps(*image);
  for (const SqueezeStep& step : *steps) {
    const size_t count = image->channels.size();
    if (step.CheckRange(count)) return VOG_FAILURE("squeeze range");
    const size_t begin = step.begin_c;
    const size_t end = begin + step.num_c - 1;
    size_t r = step.in_place ? end + 1 : count;
    if (begin < image->nb_meta_channels) {
      // Meta channels may only be squeezed among themselves, in place.
      if (end >= image->nb_meta_channels || !step.in_place) {
        return VOG_FAILURE("squeeze of meta channels must stay among them, in place");
      }
      image->nb_meta_channels += step.num_c;
    }
    for (size_t c = begin; c <= end; ++c, ++r) {
      VOG_RETURN_IF_ERROR(SqueezeChannel(image, c, r, step.horizontal));
    }
  }
  return STATUS_OK;
}

Status ApplyForwardTransform(ModularTransform* transform, ModularImage* image,
                             const WeightedPredictorHeader& wp_header,
                             const ParallelRunnerHandle* pool) {
  switch (transform->kind) {
    case ModularTransformKind::kRct:
      return ApplyForwardRct(image, transform->begin_c, transform->rct_type, pool);
    case ModularTransformKind::kPalette: {
      if (transform->num_c == 0) return VOG_FAILURE("palette of no channels");
      PaletteRequest request;
      request.first = transform->begin_c;
      request.last = size_t{transform->begin_c} + transform->num_c - 1;
      request.ordered = transform->ordered_palette;
      request.lossy = transform->lossy_palette;
      request.colour_limit = transform->nb_colors;
      request.delta_count = transform->nb_deltas;
      request.predictor = transform->predictor;
      VOG_RETURN_IF_ERROR(TryPalette(image, &request, wp_header));
      transform->nb_colors = request.colour_limit;
      transform->nb_deltas = request.delta_count;
      transform->predictor = request.predictor;
      return STATUS_OK;
    }
    case ModularTransformKind::kSqueeze:
      return ApplyForwardSqueeze(image, &transform->steps, pool);
  }
  return VOG_FAILURE("transform kind %u", static_cast<uint32_t>(transform->kind));
}

}  // namespace vog
