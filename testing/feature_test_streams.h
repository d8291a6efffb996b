// Test-side streams of patch dictionaries and splines, written field by
// field in reading order from plain descriptions.
#ifndef TESTING_FEATURE_TEST_STREAMS_H_
#define TESTING_FEATURE_TEST_STREAMS_H_

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "render/blend_rows.h"
#include "render/patch_set.h"
#include "render/spline_set.h"
#include "testing/feature_stream_writer.h"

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

}  // namespace testing
}  // namespace vog

#endif  // TESTING_FEATURE_TEST_STREAMS_H_
