// SPDX-License-Identifier: BSD-3-Clause
// The frame's spline set and the spline stream: counts, starting points,
// the quantisation adjustment, then per spline its control-point deltas and
// its 128 DCT coefficients.
#include "encode_lossy/spline_coding.h"

#include <math.h>
#include <stdint.h>

#include <vector>

#include "core/zigzag.h"
#include "frame_decode/feature_readers.h"

namespace vog {
namespace {

// A value that PackSigned takes as it stands.
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// One starting coordinate rounded half away from zero, or false when it is
// not finite or does not fit 32 signed bits. Checked before lroundf, which
// has no defined result past its range.
bool RoundCoordinate(float v, int64_t* rounded) {
  // NaN fails every comparison, so the negated test refuses it along with the infinities. The
  // bound is exactly 2^31 and is itself refused, on the negative side too: -2147483648.0f returns
  // false although it would fit an int32_t.
  if (!(fabsf(v) < 2147483648.0f)) return false;
  *rounded = lroundf(v);
  return FitsInt32(*rounded);
}

}  // namespace

void FindSplines(const ThreePlaneImage& /*image*/, const ChromaFromLumaMap& /*cmap*/,
                 SplineSet* found) {
  // `found` may arrive holding splines from an earlier use, so it has to be cleared even though
  // nothing is searched.
  found->Clear();
}

// With no caller splines and no search, this returns before touching `frame` or `working`:
// whatever `frame` held stays, and no draw cache is built.
Status SetUpFrameSplines(const SplineSet* custom, bool streaming, int speed_tier,
                         const ChromaFromLumaMap& cmap, const VogMemoryManager* manager,
                         ThreePlaneImage* working, SplineSet* frame) {
  const bool has_custom = custom != nullptr && !custom->empty();
  // This flag also decides the subtraction below, so it matters even when the caller's splines
  // take the first branch.
  const bool search = !streaming && speed_tier <= 3;
  if (has_custom) {
    VOG_RETURN_IF_ERROR(frame->CopyFrom(*custom, manager));
  } else if (search) {
    frame->SetManager(manager);
    FindSplines(*working, cmap, frame);
  } else {
    return STATUS_OK;
  }
  // The size comes from the working image, and the cache is built before the subtraction and also
  // at the tiers that skip it.
  VOG_RETURN_IF_ERROR(frame->InitDrawCache(working->xsize(), working->ysize(), cmap));
  // Changes the working image in place, so a later step sees the picture without the strokes.
  if (search) frame->SubtractFromImage(working);
  return STATUS_OK;
}

// Tokens gather in a local vector and reach `tokens` only at the end, so a failure at the last
// spline still leaves the stream empty.
Status MakeSplineTokens(const SplineSet& splines, TokenStream* tokens) {
  tokens->clear();
  const size_t count = splines.splines().size();
  // The count is written less one (0 means one spline), so an empty set has no coded form, and
  // count - 1 below cannot wrap.
  if (count == 0) return VOG_FAILURE("no splines to write");
  // Both lists are indexed with the same i below.
  if (splines.starting_points().size() != count) {
    return VOG_FAILURE("%zu splines with %zu starting points", count,
                       splines.starting_points().size());
  }
  if (count - 1 > UINT32_MAX) return VOG_FAILURE("%zu splines", count);
  std::vector<Token> out;
  out.emplace_back(kSplineContextNumSplines, static_cast<uint32_t>(count - 1));

  int64_t previous_x = 0, previous_y = 0;
  for (size_t i = 0; i < count; ++i) {
    const SplinePoint& point = splines.starting_points()[i];
    int64_t x, y;
    if (!RoundCoordinate(point.x, &x) || !RoundCoordinate(point.y, &y)) {
      return VOG_FAILURE("spline %zu starts outside the coded range", i);
    }
    if (i == 0) {
      // The first point is coded as two unsigned values.
      if (x < 0 || y < 0) {
        // The test sees rounded values: -0.4 has become 0 and passes, -0.5 has become -1 and
        // fails.
        return VOG_FAILURE("first spline starts at (%lld, %lld)", static_cast<long long>(x),
                           static_cast<long long>(y));
      }
      out.emplace_back(kSplineContextStartingPosition, static_cast<uint32_t>(x));
      out.emplace_back(kSplineContextStartingPosition, static_cast<uint32_t>(y));
    } else {
      // Differences are taken between rounded positions, so rounding errors do not add up: 10.4
      // then 20.6 gives 21 - 10 = 11, and a running sum lands on 21 again. Two coordinates near
      // opposite ends of the range differ by almost 2^32, hence the 64-bit arithmetic and the
      // second range check.
      const int64_t dx = x - previous_x, dy = y - previous_y;
      if (!FitsInt32(dx) || !FitsInt32(dy)) {
        return VOG_FAILURE("spline %zu starts too far from the one before", i);
      }
      out.emplace_back(kSplineContextStartingPosition, PackSigned(static_cast<int32_t>(dx)));
      out.emplace_back(kSplineContextStartingPosition, PackSigned(static_cast<int32_t>(dy)));
    }
    previous_x = x;
    previous_y = y;
  }
  out.emplace_back(kSplineContextQuantAdjustment, PackSigned(splines.quant_adjustment()));

  const FeatureList<SplineDoubleDelta>& deltas = splines.deltas();
  for (size_t i = 0; i < count; ++i) {
    const QuantizedSpline& spline = splines.splines()[i];
    // All splines share one delta list, each owning a run of it. Checking first_delta first keeps
    // the subtraction from wrapping, where first_delta + num_deltas could overflow. With 5 deltas
    // and first_delta 3, up to 2 are accepted.
    if (spline.first_delta > deltas.size() ||
        spline.num_deltas > deltas.size() - spline.first_delta || spline.num_deltas > UINT32_MAX) {
      return VOG_FAILURE("spline %zu: deltas outside the list", i);
    }
    out.emplace_back(kSplineContextNumControlPoints, static_cast<uint32_t>(spline.num_deltas));
    for (uint64_t k = 0; k < spline.num_deltas; ++k) {
      const SplineDoubleDelta& delta = deltas[spline.first_delta + k];
      if (!FitsInt32(delta.dx) || !FitsInt32(delta.dy)) {
        return VOG_FAILURE("spline %zu: control-point delta needs more than 32 bits", i);
      }
      out.emplace_back(kSplineContextControlPoints, PackSigned(static_cast<int32_t>(delta.dx)));
      out.emplace_back(kSplineContextControlPoints, PackSigned(static_cast<int32_t>(delta.dy)));
    }
    // Three colour planes, then sigma. Zeros are written too, so the number of coefficients needs
    // no token.
    for (size_t c = 0; c < 4; ++c) {
      const int32_t* coefficients = c < 3 ? spline.colour_dct[c] : spline.sigma_dct;
      for (size_t k = 0; k < kSplineDctSize; ++k) {
        out.emplace_back(kSplineContextDct, PackSigned(coefficients[k]));
      }
    }
  }
  tokens->append(out.data(), out.data() + out.size());
  return tokens->status();
}

// The tokens are made before `writer` is used, so a refused set leaves it as it was. The entropy
// code is built next because emitting the tokens needs its tables and context map.
Status WriteSplines(const SplineSet& splines, BitWriter* writer, size_t layer,
                    const EntropyEncodingOptions& options, EncoderStats* stats) {
  std::vector<TokenStream> streams(1, TokenStream(writer->manager()));
  VOG_RETURN_IF_ERROR(MakeSplineTokens(splines, &streams[0]));
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  VOG_RETURN_IF_ERROR(BuildEntropyCode(writer->manager(), options, kNumSplineContexts, &streams,
                                       &tables, &context_map, writer, layer, stats)
                          .status());
  return EmitTokenStream(streams[0], tables, context_map, 0, writer, layer, stats);
}

Status WriteFrameSplines(const SplineSet& splines, uint64_t num_pixels, BitWriter* writer,
                         size_t layer, EncoderStats* stats) {
  // A scratch writer, so that a failed read-back adds nothing to `writer`. The bits are charged to
  // `stats` here, while they are coded, and not at the append.
  BitWriter coded(writer->manager());
  VOG_RETURN_IF_ERROR(WriteSplines(splines, &coded, layer, EntropyEncodingOptions(), stats));
  SplineSet read_back;
  BitReader reader(coded.data(), coded.WrittenBytes());
  Status status = DecodeSplineSet(writer->manager(), &reader, num_pixels, &read_back);
  // Closed before either status is looked at, so the reader is also closed when decoding failed.
  const Status closed = reader.Close();
  if (!status.ok() || !closed.ok()) return VOG_FAILURE("splines the decoder would refuse");
  // The reader must stop exactly where the stream ends, or whatever follows in the section would
  // be read from the wrong bit.
  if (reader.TotalBitsConsumed() != coded.BitsWritten()) {
    return VOG_FAILURE("spline stream read back in %llu of %llu bits",
                       static_cast<unsigned long long>(reader.TotalBitsConsumed()),
                       static_cast<unsigned long long>(coded.BitsWritten()));
  }
  return writer->AppendUnaligned(coded);
}

}  // namespace vog
