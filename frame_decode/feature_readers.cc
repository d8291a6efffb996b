// SPDX-License-Identifier: BSD-3-Clause
// Reading the patch dictionary, the splines and the noise curve of a frame.
#include "frame_decode/feature_readers.h"

#include <stdlib.h>

#include <algorithm>

#include "core/zigzag.h"

namespace vog {
namespace {

// Turns the coded integers at the start of a frame into patch, spline and noise records. The patch
// and spline readers open a FeatureStream over the caller's BitReader, pull fields in coded order,
// hold counts against limits derived from the frame size, and end with the test of the ANS state.
// DecodeSplineSet reads the starting points first, then the quantizer adjustment, then one body
// per spline through DecodeQuantizedSpline. The noise curve is plain bits with no entropy code.
// Reading one field too many or too few would shift the meaning of what follows.
constexpr int64_t kMaxDoubleDelta = int64_t{1} << 30;

}  // namespace

Status DecodePatchSet(const VogMemoryManager* manager, BitReader* reader, uint64_t xsize,
                      uint64_t ysize, size_t num_extra_channels, PatchSet* set,
                      bool* uses_extra_channels) {
  // Each occurrence carries one blending for colour and one per extra channel, so two extra
  // channels give a stride of 3.
  set->StartDictionary(manager, num_extra_channels + 1);
  const size_t stride = set->stride();
  *uses_extra_channels = false;

  FeatureStream stream;
  VOG_RETURN_IF_ERROR(stream.Open(manager, reader, kNumPatchContexts));
  const auto read = [&stream](size_t context) -> uint64_t { return stream.Read(context); };

  // The frame size is at most 2^30 on each side, so these do not overflow.
  const uint64_t max_reference_patches = xsize * ysize / 4 + 1024;
  // For 64 × 64 pixels the limits are 2048 reference patches, 8192 occurrences and 32768
  // blendings.
  const uint64_t max_positions = 4 * max_reference_patches;
  const uint64_t max_blendings = 16 * max_reference_patches;

  const uint64_t count = read(kPatchContextNumRefPatches);
  if (count > max_reference_patches) {
    return VOG_FAILURE("%llu reference patches", static_cast<unsigned long long>(count));
  }
  // `capacity` follows the coded sizes only for the limit below; the lists
  // grow as entries come.
  uint64_t capacity = 1;
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    PatchReferencePosition ref;
    ref.slot = read(kPatchContextReferenceSlot);
    if (ref.slot >= kNumReferenceSlots) {
      return VOG_FAILURE("patch reference slot %llu", static_cast<unsigned long long>(ref.slot));
    }
    ref.x0 = read(kPatchContextReferencePosition);
    ref.y0 = read(kPatchContextReferencePosition);
    // Sizes are coded less one, so 0 means one pixel; the sum is made in 64 bits and cannot wrap
    // to an empty patch.
    ref.xsize = read(kPatchContextSize) + uint64_t{1};
    ref.ysize = read(kPatchContextSize) + uint64_t{1};
    VOG_RETURN_IF_ERROR(set->CheckReference(ref, num_extra_channels));

    const uint64_t repeats = read(kPatchContextCount);
    if (repeats > max_positions) {
      return VOG_FAILURE("%llu patch occurrences", static_cast<unsigned long long>(repeats));
    }
    // `repeats` leaves out the first occurrence. With a limit of 8192, one patch with 8191 repeats
    // passes and one with 8192 fails.
    total += repeats + 1;
    if (total > max_positions) {
      return VOG_FAILURE("%llu patch occurrences", static_cast<unsigned long long>(total));
    }
    if (capacity < total) capacity = std::min(2 * capacity, max_positions);
    // Dividing instead of multiplying avoids overflow. At 64 × 64 with the capacity at its limit,
    // 32768 / 8192 = 4, so a stride of 5 is refused.
    if (stride > max_blendings / capacity) return VOG_FAILURE("too many patch blendings");
    // Nothing is sized by `capacity` (it can lag behind the true total): the
    // lists grow as entries are read, so memory follows what the stream
    // really holds.

    PatchPosition position;
    // The reference is appended only after its occurrences, so the current list size is the index
    // it will get.
    const uint64_t reference_index = set->reference_positions().size();
    for (uint64_t j = 0; j <= repeats; ++j) {
      if (j == 0) {
        position.x = read(kPatchContextPosition);
        position.y = read(kPatchContextPosition);
      } else {
        const int64_t dx = UnpackSigned(static_cast<uint32_t>(read(kPatchContextOffset)));
        const int64_t dy = UnpackSigned(static_cast<uint32_t>(read(kPatchContextOffset)));
        // Offsets count from the previous occurrence. The position is unsigned, so a step below
        // zero must be caught before it is added: from x = 5, -5 gives 0 and -6 fails.
        if ((dx < 0 && static_cast<uint64_t>(-dx) > position.x) ||
            (dy < 0 && static_cast<uint64_t>(-dy) > position.y)) {
          return VOG_FAILURE("patch position moved before the frame");
        }
        position.x += dx;
        position.y += dy;
      }
      // The position is compared with the frame first, so the subtractions cannot wrap. In a frame
      // 16 wide, a patch 4 wide fits at x = 12 but not at 13.
      if (position.x > xsize || ref.xsize > xsize - position.x || position.y > ysize ||
          ref.ysize > ysize - position.y) {
        return VOG_FAILURE("patch at (%llu, %llu) leaves the frame",
                           static_cast<unsigned long long>(position.x),
                           static_cast<unsigned long long>(position.y));
      }
      for (size_t c = 0; c < stride; ++c) {
        const uint64_t mode = read(kPatchContextBlendMode);
        if (mode > PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW) {
          return VOG_FAILURE("patch blend mode %llu", static_cast<unsigned long long>(mode));
        }
        PatchBlending blending;
        blending.mode = static_cast<PatchBlendMode>(mode);
        // Modes from PATCH_BLEND_BLEND_ABOVE on use an alpha channel, so they count even on the
        // colour entry; other modes count only on an extra channel's entry.
        if (mode >= PATCH_BLEND_BLEND_ABOVE || (c > 0 && mode != PATCH_BLEND_NONE)) {
          *uses_extra_channels = true;
        }
        blending.alpha_channel = 0;
        // The alpha index is coded only when there is a choice. With one extra channel it stays 0
        // and no field may be read.
        if (mode >= PATCH_BLEND_BLEND_ABOVE && num_extra_channels > 1) {
          const uint64_t alpha = read(kPatchContextAlphaChannel);
          if (alpha >= num_extra_channels) {
            return VOG_FAILURE("patch alpha channel %llu", static_cast<unsigned long long>(alpha));
          }
          blending.alpha_channel = static_cast<uint32_t>(alpha);
        }
        // The short circuit matters: for modes below PATCH_BLEND_MUL the stream has no clamp
        // field, and reading one would take the next entry's value.
        blending.clamp = mode >= PATCH_BLEND_MUL && read(kPatchContextClamp) != 0;
        VOG_RETURN_IF_ERROR(set->mutable_blendings()->PushBack(blending));
      }
      position.reference = reference_index;
      VOG_RETURN_IF_ERROR(set->mutable_positions()->PushBack(position));
      VOG_RETURN_IF_ERROR(stream.CheckNotPastEnd());
    }
    VOG_RETURN_IF_ERROR(set->mutable_reference_positions()->PushBack(ref));
  }
  if (!stream.CheckFinalState()) return VOG_FAILURE("patch dictionary: wrong final ANS state");
  // The row index needs the complete list of occurrences, so it is built last.
  return set->BuildRowIndex();
}

Status DecodeQuantizedSpline(FeatureStream* stream, uint64_t limit, uint64_t* total_points,
                             FeatureList<SplineDoubleDelta>* deltas, QuantizedSpline* spline) {
  const auto read = [stream](size_t context) -> uint32_t { return stream->Read(context); };
  const uint64_t n = read(kSplineContextNumControlPoints);
  // Testing `n` alone first keeps the running sum small enough not to overflow.
  if (n > limit) return VOG_FAILURE("spline of %llu control points", (unsigned long long)n);
  *total_points += n;
  if (*total_points > limit) return VOG_FAILURE("too many spline control points");
  // The splines share one delta list; an index and a count stay valid while that list grows.
  spline->first_delta = deltas->size();
  spline->num_deltas = n;
  for (uint64_t i = 0; i < n; ++i) {
    SplineDoubleDelta delta;
    delta.dx = UnpackSigned(read(kSplineContextControlPoints));
    delta.dy = UnpackSigned(read(kSplineContextControlPoints));
    // Both ends are excluded: 2^30 - 1 passes, 2^30 and -2^30 fail.
    if (delta.dx <= -kMaxDoubleDelta || delta.dx >= kMaxDoubleDelta ||
        delta.dy <= -kMaxDoubleDelta || delta.dy >= kMaxDoubleDelta) {
      return VOG_FAILURE("spline double delta out of range");
    }
    VOG_RETURN_IF_ERROR(deltas->PushBack(delta));
    VOG_RETURN_IF_ERROR(stream->CheckNotPastEnd());
  }
  // Three colour channels come first, then sigma, with kSplineDctSize coefficients each.
  for (size_t c = 0; c < 4; ++c) {
    int32_t* coefficients = c < 3 ? spline->colour_dct[c] : spline->sigma_dct;
    for (size_t i = 0; i < kSplineDctSize; ++i) {
      coefficients[i] = UnpackSigned(read(kSplineContextDct));
      // Without this value, each accepted coefficient can be negated within int32_t.
      if (coefficients[i] == INT32_MIN) return VOG_FAILURE("spline coefficient -2^31");
    }
  }
  return STATUS_OK;
}

Status DecodeSplineSet(const VogMemoryManager* manager, BitReader* reader, uint64_t num_pixels,
                       SplineSet* set) {
  set->Clear();
  set->SetManager(manager);
  FeatureStream stream;
  VOG_RETURN_IF_ERROR(stream.Open(manager, reader, kNumSplineContexts));
  const auto read = [&stream](size_t context) -> uint32_t { return stream.Read(context); };

  const uint64_t limit = std::min<uint64_t>(uint64_t{1} << 20, num_pixels / 2);
  const uint64_t count = uint64_t{read(kSplineContextNumSplines)};
  // The count is coded less one, so this keeps `num_splines` within `limit`. A frame of fewer than
  // two pixels has limit 0 and can hold no spline.
  if (count >= limit) return VOG_FAILURE("%llu splines", (unsigned long long)count + 1);
  const uint64_t num_splines = count + 1;

  int64_t x = 0;
  int64_t y = 0;
  for (uint64_t i = 0; i < num_splines; ++i) {
    const uint32_t coded_x = read(kSplineContextStartingPosition);
    const uint32_t coded_y = read(kSplineContextStartingPosition);
    // The first point is absolute and unsigned; later ones are signed steps from the point before,
    // so 100 then 90 is coded as -10.
    if (i == 0) {
      x = coded_x;
      y = coded_y;
    } else {
      x += UnpackSigned(coded_x);
      y += UnpackSigned(coded_y);
    }
    if (std::abs(x) > kMaxSplineCoordinate || std::abs(y) > kMaxSplineCoordinate) {
      return VOG_FAILURE("spline starting point out of range");
    }
    VOG_RETURN_IF_ERROR(set->mutable_starting_points()->PushBack(
        {static_cast<float>(x), static_cast<float>(y)}));
    VOG_RETURN_IF_ERROR(stream.CheckNotPastEnd());
  }
  set->set_quant_adjustment(UnpackSigned(read(kSplineContextQuantAdjustment)));

  // Starting points count against the limit too: at 4 pixels the limit is 2, so one spline may
  // have a single further control point.
  uint64_t total_points = num_splines;
  for (uint64_t i = 0; i < num_splines; ++i) {
    QuantizedSpline spline;
    VOG_RETURN_IF_ERROR(
        DecodeQuantizedSpline(&stream, limit, &total_points, set->mutable_deltas(), &spline));
    VOG_RETURN_IF_ERROR(set->mutable_splines()->PushBack(spline));
    VOG_RETURN_IF_ERROR(stream.CheckNotPastEnd());
  }
  if (!stream.CheckFinalState()) return VOG_FAILURE("splines: wrong final ANS state");
  if (set->splines().empty()) return VOG_FAILURE("no splines");
  return STATUS_OK;
}

Status ReadNoiseCurve(BitReader* reader, NoiseCurve* curve) {
  // The divisor is 1024, not 1023, so the largest entry is 1023 / 1024 and 1.0 is not reached.
  for (float& value : curve->lut) {
    value = static_cast<float>(reader->ReadBits(10)) / 1024.0f;
  }
  return STATUS_OK;
}

}  // namespace vog
