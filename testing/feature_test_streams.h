// SPDX-License-Identifier: BSD-3-Clause
// Test-side streams of patch dictionaries and splines, written field by
// field in reading order from plain descriptions; the records those streams
// read into, filled straight from the same descriptions; and a reference
// frame for patches to copy from.
#ifndef TESTING_FEATURE_TEST_STREAMS_H_
#define TESTING_FEATURE_TEST_STREAMS_H_

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "render/blend_rows.h"
#include "render/patch_set.h"
#include "render/spline_set.h"
#include "testing/feature_stream_writer.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace testing {

// One reference patch of a test dictionary.
struct DictPatch {
  uint32_t slot = 0;
  uint32_t x0 = 0, y0 = 0, xsize = 1, ysize = 1;
  std::vector<std::pair<int64_t, int64_t>> positions;
  // Per occurrence, the stride entries; every occurrence uses the first
  // list when only one is given.
  std::vector<std::vector<PatchBlending>> blendings;
};

// The dictionary field by field in reading order.
inline FeatureStreamWriter DictionaryStream(const std::vector<DictPatch>& patches,
                                            size_t num_extra) {
  FeatureStreamWriter w(kNumPatchContexts);
  w.Value(kPatchContextNumRefPatches, static_cast<uint32_t>(patches.size()));
  for (const DictPatch& p : patches) {
    w.Value(kPatchContextReferenceSlot, p.slot);
    w.Value(kPatchContextReferencePosition, p.x0);
    w.Value(kPatchContextReferencePosition, p.y0);
    w.Value(kPatchContextSize, p.xsize - 1);
    w.Value(kPatchContextSize, p.ysize - 1);
    w.Value(kPatchContextCount, static_cast<uint32_t>(p.positions.size() - 1));
    for (size_t j = 0; j < p.positions.size(); ++j) {
      if (j == 0) {
        w.Value(kPatchContextPosition, static_cast<uint32_t>(p.positions[0].first));
        w.Value(kPatchContextPosition, static_cast<uint32_t>(p.positions[0].second));
      } else {
        w.Signed(kPatchContextOffset,
                 static_cast<int32_t>(p.positions[j].first - p.positions[j - 1].first));
        w.Signed(kPatchContextOffset,
                 static_cast<int32_t>(p.positions[j].second - p.positions[j - 1].second));
      }
      const std::vector<PatchBlending>& entries =
          p.blendings[p.blendings.size() == 1 ? 0 : j];
      for (const PatchBlending& b : entries) {
        w.Value(kPatchContextBlendMode, b.mode);
        if (b.mode >= 4 && num_extra > 1) w.Value(kPatchContextAlphaChannel, b.alpha_channel);
        if (b.mode >= 3) w.Value(kPatchContextClamp, b.clamp);
      }
    }
  }
  return w;
}

inline std::vector<uint8_t> WriteDictionary(const std::vector<DictPatch>& patches,
                                            size_t num_extra) {
  return DictionaryStream(patches, num_extra).Bytes();
}

// The set that reading WriteDictionary(patches, num_extra) gives, filled
// directly: blendings keep an alpha channel and a clamp flag only where the
// coded form has them. The row index is built.
inline Status FillPatchSet(const std::vector<DictPatch>& patches, size_t num_extra,
                           PatchSet* set) {
  set->StartDictionary(Heap(), num_extra + 1);
  for (const DictPatch& p : patches) {
    const uint64_t reference = set->reference_positions().size();
    for (size_t j = 0; j < p.positions.size(); ++j) {
      const std::vector<PatchBlending>& entries = p.blendings[p.blendings.size() == 1 ? 0 : j];
      for (PatchBlending b : entries) {
        if (b.mode < PATCH_BLEND_BLEND_ABOVE || num_extra <= 1) b.alpha_channel = 0;
        if (b.mode < PATCH_BLEND_MUL) b.clamp = false;
        VOG_RETURN_IF_ERROR(set->mutable_blendings()->PushBack(b));
      }
      const PatchPosition position = {static_cast<uint64_t>(p.positions[j].first),
                                      static_cast<uint64_t>(p.positions[j].second), reference};
      VOG_RETURN_IF_ERROR(set->mutable_positions()->PushBack(position));
    }
    const PatchReferencePosition ref = {p.slot, p.x0, p.y0, p.xsize, p.ysize};
    VOG_RETURN_IF_ERROR(set->mutable_reference_positions()->PushBack(ref));
  }
  return set->BuildRowIndex();
}

// Metadata for the images of reference slots, shared by every test.
inline ImageMetadata& PatchTestMetadata() {
  static ImageMetadata* metadata = new ImageMetadata();
  return *metadata;
}

// A reference frame whose sample (x, y) of channel c is c + x / 16 + y / 4
// (extra channels: 0.2 + x / 32 + c).
inline ReferenceSlot MakeReferenceSlot(uint32_t xsize, uint32_t ysize, size_t num_extra,
                                       bool before_colour_transform = true, bool colour = true) {
  ReferenceSlot slot;
  slot.image.reset(new ImagePack(Heap(), &PatchTestMetadata()));
  slot.saved_before_colour_transform = before_colour_transform;
  if (colour) slot.image->colour() = CreateThreePlaneImage(Heap(), xsize, ysize).value();
  for (size_t i = 0; i < num_extra; ++i) {
    slot.image->extra_channels().push_back(CreateFloatPlane(Heap(), xsize, ysize).value());
  }
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (size_t c = 0; colour && c < 3; ++c) {
        slot.image->colour().Row<float>(c, y)[x] = c + x / 16.0f + y / 4.0f;
      }
      for (size_t i = 0; i < num_extra; ++i) {
        slot.image->extra_channels()[i].Row<float>(y)[x] = 0.2f + x / 32.0f + i;
      }
    }
  }
  return slot;
}

// One spline of a test stream: its starting point, double deltas and series.
struct TestSpline {
  int64_t start_x = 0, start_y = 0;
  std::vector<std::pair<int64_t, int64_t>> double_deltas;
  int32_t colour[3][32] = {};
  int32_t sigma[32] = {};
};

// The splines field by field in reading order; `coded_count_override`
// replaces the coded number of splines − 1.
inline FeatureStreamWriter SplineStream(const std::vector<TestSpline>& splines,
                                        int32_t adjustment,
                                        uint32_t coded_count_override = UINT32_MAX) {
  FeatureStreamWriter w(kNumSplineContexts);
  w.Value(kSplineContextNumSplines, coded_count_override != UINT32_MAX
                                        ? coded_count_override
                                        : static_cast<uint32_t>(splines.size() - 1));
  for (size_t i = 0; i < splines.size(); ++i) {
    if (i == 0) {
      w.Value(kSplineContextStartingPosition, static_cast<uint32_t>(splines[0].start_x));
      w.Value(kSplineContextStartingPosition, static_cast<uint32_t>(splines[0].start_y));
    } else {
      w.Signed(kSplineContextStartingPosition,
               static_cast<int32_t>(splines[i].start_x - splines[i - 1].start_x));
      w.Signed(kSplineContextStartingPosition,
               static_cast<int32_t>(splines[i].start_y - splines[i - 1].start_y));
    }
  }
  w.Signed(kSplineContextQuantAdjustment, adjustment);
  for (const TestSpline& s : splines) {
    w.Value(kSplineContextNumControlPoints, static_cast<uint32_t>(s.double_deltas.size()));
    for (const auto& d : s.double_deltas) {
      w.Signed(kSplineContextControlPoints, static_cast<int32_t>(d.first));
      w.Signed(kSplineContextControlPoints, static_cast<int32_t>(d.second));
    }
    for (size_t c = 0; c < 3; ++c) {
      for (int32_t v : s.colour[c]) w.Signed(kSplineContextDct, v);
    }
    for (int32_t v : s.sigma) w.Signed(kSplineContextDct, v);
  }
  return w;
}

inline std::vector<uint8_t> WriteSplines(const std::vector<TestSpline>& splines,
                                         int32_t adjustment,
                                         uint32_t coded_count_override = UINT32_MAX) {
  return SplineStream(splines, adjustment, coded_count_override).Bytes();
}

// The set that reading WriteSplines(splines, adjustment) gives, filled
// directly; no draw cache yet.
inline Status FillSplineSet(const std::vector<TestSpline>& splines, int32_t adjustment,
                            SplineSet* set, const VogMemoryManager* manager = Heap()) {
  set->Clear();
  set->SetManager(manager);
  set->set_quant_adjustment(adjustment);
  for (const TestSpline& s : splines) {
    const SplinePoint start = {static_cast<float>(s.start_x), static_cast<float>(s.start_y)};
    VOG_RETURN_IF_ERROR(set->mutable_starting_points()->PushBack(start));
    QuantizedSpline spline;
    spline.first_delta = set->deltas().size();
    spline.num_deltas = s.double_deltas.size();
    for (const auto& d : s.double_deltas) {
      VOG_RETURN_IF_ERROR(set->mutable_deltas()->PushBack(SplineDoubleDelta{d.first, d.second}));
    }
    for (size_t c = 0; c < 3; ++c) {
      for (size_t i = 0; i < kSplineDctSize; ++i) spline.colour_dct[c][i] = s.colour[c][i];
    }
    for (size_t i = 0; i < kSplineDctSize; ++i) spline.sigma_dct[i] = s.sigma[i];
    VOG_RETURN_IF_ERROR(set->mutable_splines()->PushBack(spline));
  }
  return STATUS_OK;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_FEATURE_TEST_STREAMS_H_
