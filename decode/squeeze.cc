// SPDX-License-Identifier: BSD-3-Clause
// Squeeze: default steps, channel-list bookkeeping and the inverse merge,
// with the vertical merge as a kernel per SIMD target.
#include "decode/squeeze.h"

#include <algorithm>
#include <utility>

#include "core/aligned_buffer.h"

#undef HWY_TARGET_INCLUDE
// Rebuilds channels that were split into averages and residuals. MetaApplySqueeze replays the
// steps on the channel list alone, halving channels and inserting residual channels; once these
// hold samples, InverseSqueeze walks the steps backwards, merges each average with its residual
// and erases the residuals. SqueezeMergePair is the rule for one pair, and MergeVectors its vector
// form, which hands large values back to the scalar code. Highway compiles the kernels once per
// SIMD target, and the HWY_ONCE part a single time.
#define HWY_TARGET_INCLUDE "decode/squeeze.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes take the 32-bit form of the rule when every input of the vector is
// below 2^19 in magnitude: then 4B - 3n - a +- 6 stays below 2^22, so the
// single-precision quotient by 12 truncates to the exact integer quotient
// (its rounding error is below 1/12), and no sum leaves 32 bits. Returns
// false, writing nothing, when some lane is larger: the caller then takes
// the scalar rule for those positions.
template <class D>
static HWY_INLINE bool MergeVectors(D d, hn::Vec<D> a, hn::Vec<D> n, hn::Vec<D> b, hn::Vec<D> r,
                                    hn::Vec<D>* out_first, hn::Vec<D>* out_second) {
  const hn::Rebind<float, D> df;
  const hn::RebindToUnsigned<D> du;
  // Bounds on the extremes rather than on magnitudes: Abs(-2^31) wraps to
  // -2^31 and would pass as small.
  const auto highest = hn::Max(hn::Max(a, n), hn::Max(b, r));
  const auto lowest = hn::Min(hn::Min(a, n), hn::Min(b, r));
  // Values of exactly 2^19 in magnitude still pass. The sum is then at most 8 * 2^19 + 6, which a
  // float holds exactly.
  const auto large =
      hn::Or(hn::Lt(hn::Set(d, 1 << 19), highest), hn::Lt(lowest, hn::Set(d, -(1 << 19))));
  if (!hn::AllFalse(d, large)) return false;
  const auto one = hn::Set(d, 1);
  const auto six = hn::Set(d, 6);
  const auto divisor = hn::Set(df, 12.0f);
  // Doubled distances to the two neighbours, the limits that SqueezeTendency applies.
  const auto ba2 = hn::ShiftLeft<1>(hn::Sub(b, a));
  const auto an2 = hn::ShiftLeft<1>(hn::Sub(a, n));
  const auto base = hn::Sub(hn::Sub(hn::ShiftLeft<2>(b), hn::Add(hn::Add(n, n), n)), a);
  // The conversion back to integers truncates toward zero, as the integer division of the scalar
  // rule does. For b = 20, a = 14, n = 8 the base is 42, and (42 + 6) / 12 = 4.
  auto dec = hn::ConvertTo(d, hn::Div(hn::ConvertTo(df, hn::Add(base, six)), divisor));
  auto inc = hn::ConvertTo(d, hn::Div(hn::ConvertTo(df, hn::Sub(base, six)), divisor));
  // The clamps of the rule compare d rounded to an even value with the even
  // 2(B - a) and 2(a - n); against an even bound that is the same as
  // comparing d itself, so each clamp is a plain minimum or maximum. (The
  // rounding form also makes clang 14 crash while generating AVX-512 code
  // with debug information.)
  // Falling neighbours: B >= a >= n.
  dec = hn::Min(hn::Min(dec, hn::Add(ba2, one)), an2);
  // Rising neighbours: B <= a <= n.
  inc = hn::Max(hn::Max(inc, hn::Sub(ba2, one)), an2);
  // When all three values are equal both masks are set; either branch then gives 0, so the order
  // of the selection does not matter.
  const auto falling = hn::And(hn::Not(hn::Lt(b, a)), hn::Not(hn::Lt(a, n)));
  const auto rising = hn::And(hn::Not(hn::Lt(a, b)), hn::Not(hn::Lt(n, a)));
  const auto tendency = hn::IfThenElse(falling, dec, hn::IfThenElse(rising, inc, hn::Zero(d)));
  const auto diff = hn::Add(r, tendency);
  // diff / 2 toward zero: add 1 to negative values before the shift.
  const auto sign = hn::BitCast(d, hn::ShiftRight<31>(hn::BitCast(du, diff)));
  *out_first = hn::Add(a, hn::ShiftRight<1>(hn::Add(diff, sign)));
  *out_second = hn::Sub(*out_first, diff);
  return true;
}

static void InverseSqueezeRow(const int32_t* avg, const int32_t* next, const int32_t* top,
                              const int32_t* residual, int32_t* first, int32_t* second,
                              size_t w) {
  const hn::ScalableTag<int32_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t x = 0;
  for (; x + lanes <= w; x += lanes) {
    hn::Vec<decltype(d)> f, s;
    // On false nothing has been stored, so the scalar rule redoes exactly these lanes and the loop
    // goes on with vectors.
    if (MergeVectors(d, hn::LoadU(d, avg + x), hn::LoadU(d, next + x), hn::LoadU(d, top + x),
                     hn::LoadU(d, residual + x), &f, &s)) {
      hn::StoreU(f, d, first + x);
      hn::StoreU(s, d, second + x);
    } else {
      InverseSqueezeRowScalar(avg + x, next + x, top + x, residual + x, first + x, second + x,
                              lanes);
    }
  }
  // A tail shorter than a vector goes through the scalar rule, as a full load or store would reach
  // past w.
  if (x < w) {
    InverseSqueezeRowScalar(avg + x, next + x, top + x, residual + x, first + x, second + x,
                            w - x);
  }
}

// Eight rows at once, each in its own lane, walking along the row: the
// left neighbour of a pair is the second output of the pair before it.
static void InverseSqueezeRows8(const int32_t* avg, const int32_t* residual, size_t wa,
                                size_t wr, int32_t* out) {
  // The cap keeps a vector within the eight rows. With 4 lanes the outer loop runs twice, for rows
  // 0 to 3 and 4 to 7.
  const hn::CappedTag<int32_t, kSqueezeRows> d;
  const size_t lanes = hn::Lanes(d);
  for (size_t g = 0; g < kSqueezeRows; g += lanes) {
    // The samples are stored column by column, with the eight rows of column x starting at x *
    // kSqueezeRows. Columns must be merged in ascending order because each pair needs the output
    // of the pair before it.
    for (size_t x = 0; x < wr; ++x) {
      const int32_t* a_at = avg + x * kSqueezeRows + g;
      const auto a = hn::LoadU(d, a_at);
      // The last average has no right neighbour and stands in for it. With an odd output width
      // there is one more average than residuals, so this case does not arise.
      const auto n = x + 1 < wa ? hn::LoadU(d, a_at + kSqueezeRows) : a;
      // Output column 2x - 1 is the second sample of pair x - 1: pair 3 reads column 5. The first
      // pair uses its own average as left neighbour.
      const auto b = x > 0 ? hn::LoadU(d, out + (2 * x - 1) * kSqueezeRows + g) : a;
      const auto r = hn::LoadU(d, residual + x * kSqueezeRows + g);
      int32_t* first = out + 2 * x * kSqueezeRows + g;
      hn::Vec<decltype(d)> f, s;
      if (MergeVectors(d, a, n, b, r, &f, &s)) {
        hn::StoreU(f, d, first);
        hn::StoreU(s, d, first + kSqueezeRows);
        continue;
      }
      // One large lane sends this group of rows to the scalar rule for this column only; the next
      // column tries vectors again.
      for (size_t i = 0; i < lanes; ++i) {
        // For x > 0 the previous output column lies a whole group before `first`.
        const int32_t left = x > 0 ? (first - kSqueezeRows)[i] : a_at[i];
        const int32_t next = x + 1 < wa ? a_at[i + kSqueezeRows] : a_at[i];
        SqueezeMergePair(left, a_at[i], next, residual[x * kSqueezeRows + g + i], &first[i],
                         &first[i + kSqueezeRows]);
      }
    }
  }
  // With an odd width the last average has no residual and is copied as it is. A width of 5 has 3
  // averages and 2 residuals, and average 2 becomes column 4.
  if (wa > wr) {
    for (size_t i = 0; i < kSqueezeRows; ++i) {
      out[2 * wr * kSqueezeRows + i] = avg[(wa - 1) * kSqueezeRows + i];
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// These tables hold the kernel of each compiled target, and HWY_DYNAMIC_DISPATCH below selects
// from them by the CPU's capabilities.
HWY_EXPORT(InverseSqueezeRow);
HWY_EXPORT(InverseSqueezeRows8);

void InverseSqueezeRows8(const int32_t* avg, const int32_t* residual, size_t wa, size_t wr,
                         int32_t* out) {
  HWY_DYNAMIC_DISPATCH(InverseSqueezeRows8)(avg, residual, wa, wr, out);
}

void InverseSqueezeRows8Scalar(const int32_t* avg, const int32_t* residual, size_t wa, size_t wr,
                               int32_t* out) {
  // Rows do not depend on each other, so this form finishes one row before the next, while the
  // kernel advances its rows together.
  for (size_t i = 0; i < kSqueezeRows; ++i) {
    for (size_t x = 0; x < wr; ++x) {
      const int32_t a = avg[x * kSqueezeRows + i];
      const int32_t next = x + 1 < wa ? avg[(x + 1) * kSqueezeRows + i] : a;
      const int32_t left = x > 0 ? out[(2 * x - 1) * kSqueezeRows + i] : a;
      SqueezeMergePair(left, a, next, residual[x * kSqueezeRows + i],
                       &out[2 * x * kSqueezeRows + i], &out[(2 * x + 1) * kSqueezeRows + i]);
    }
    if (wa > wr) out[2 * wr * kSqueezeRows + i] = avg[(wa - 1) * kSqueezeRows + i];
  }
}

void InverseSqueezeRow(const int32_t* avg, const int32_t* next, const int32_t* top,
                       const int32_t* residual, int32_t* first, int32_t* second, size_t w) {
  HWY_DYNAMIC_DISPATCH(InverseSqueezeRow)(avg, next, top, residual, first, second, w);
}

namespace {

// Tested before a shift is raised, so a shift of 30 can still become 31.
constexpr int32_t kMaxSqueezeShift = 30;
// Rows per horizontal task and columns per vertical task.
constexpr size_t kRowsPerTask = 8;
constexpr size_t kColumnsPerTask = 64;

// Keeps the low 32 bits, so a result out of range wraps: 2147483648 becomes -2147483648.
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The merges index rows by w and h, so the plane has to have exactly that size.
bool PlaneMatches(const ModularChannel& channel) {
  return channel.plane.xsize() == channel.w && channel.plane.ysize() == channel.h;
}

}  // namespace

void SqueezeMergePair(int64_t left, int64_t avg, int64_t next, int32_t residual, int32_t* first,
                      int32_t* second) {
  // The residual corrects the predicted difference between the two samples. With average 14,
  // tendency 4 and residual 1 the difference is 5, giving 14 + 2 = 16 and 16 - 5 = 11. The
  // division truncates toward zero, so a difference of -5 gives 12 and 17. The 64-bit arithmetic
  // keeps the sum from overflowing before Low32.
  const int64_t diff = residual + SqueezeTendency(left, avg, next);
  const int64_t a = avg + diff / 2;
  *first = Low32(a);
  *second = Low32(a - diff);
}

void InverseSqueezeRowScalar(const int32_t* avg, const int32_t* next, const int32_t* top,
                             const int32_t* residual, int32_t* first, int32_t* second,
                             size_t w) {
  for (size_t x = 0; x < w; ++x) {
    SqueezeMergePair(top[x], avg[x], next[x], residual[x], &first[x], &second[x]);
  }
}

// Predicts first minus second from the neighbours. It is non-zero only where left, avg and next
// run in one direction; at a peak such as 20, 30, 10 it is 0. The clamps see to it that, with a
// zero residual, the first sample does not pass `left` and the second does not pass `next`.
int64_t SqueezeTendency(int64_t left, int64_t avg, int64_t next) {
  const int64_t b = left, a = avg, n = next;
  if (b >= a && a >= n) {
    int64_t d = (4 * b - 3 * n - a + 6) / 12;
    // For left 14, avg 14, next 2 the quotient is 42 / 12 = 3. Rounded down to 2 it exceeds the
    // limit 0, so d becomes 1 and the pair is 14 and 13: the first sample stays at `left`.
    if (d - (d & 1) > 2 * (b - a)) d = 2 * (b - a) + 1;
    // Comes second, so it has the last word: with avg equal to next the result is 0.
    if (d + (d & 1) > 2 * (a - n)) d = 2 * (a - n);
    return d;
  }
  if (b <= a && a <= n) {
    // The mirror image of the falling case: the 6 is subtracted and the limits are lower bounds.
    // For 8, 14, 20 it gives -48 / 12 = -4.
    int64_t d = (4 * b - 3 * n - a - 6) / 12;
    if (d + (d & 1) < 2 * (b - a)) d = 2 * (b - a) - 1;
    if (d - (d & 1) < 2 * (a - n)) d = 2 * (a - n);
    return d;
  }
  return 0;
}

std::vector<SqueezeStep> DefaultSqueezeSteps(const ModularImage& image) {
  std::vector<SqueezeStep> steps;
  const size_t first = image.nb_meta_channels;
  // With nothing but meta channels there is nothing to squeeze.
  if (first >= image.channels.size()) return steps;
  const size_t n = image.channels.size() - first;
  uint64_t w = image.channels[first].w;
  uint64_t h = image.channels[first].h;
  // When the second channel has the size of the first, the second and third are halved in both
  // directions beforehand. Their residuals go to the end of the list, and w and h go on following
  // the first channel, which these steps leave alone.
  if (n > 2 && image.channels[first + 1].w == w && image.channels[first + 1].h == h) {
    steps.push_back({true, false, static_cast<uint32_t>(first + 1), 2});
    steps.push_back({false, false, static_cast<uint32_t>(first + 1), 2});
  }
  // The same range serves for all later steps: in-place residuals are inserted right behind it, so
  // the averages stay at first to first + n - 1.
  const SqueezeStep horizontal{true, true, static_cast<uint32_t>(first), static_cast<uint32_t>(n)};
  const SqueezeStep vertical{false, true, static_cast<uint32_t>(first), static_cast<uint32_t>(n)};
  // An image at least as high as wide starts with a vertical step; the loop below then begins with
  // the horizontal one.
  if (h >= w && h > 8) {
    steps.push_back(vertical);
    h = (h + 1) / 2;
  }
  // Halves, rounding up as MetaApplySqueeze does, until neither side exceeds 8. A first channel of
  // 20 x 12 takes a horizontal, a vertical and a horizontal step, going to 10 x 12, 10 x 6 and 5 x
  // 6.
  while (w > 8 || h > 8) {
    if (w > 8) {
      steps.push_back(horizontal);
      w = (w + 1) / 2;
    }
    if (h > 8) {
      steps.push_back(vertical);
      h = (h + 1) / 2;
    }
  }
  return steps;
}

Status MetaApplySqueeze(ModularImage* image, std::vector<SqueezeStep>* steps) {
  // The defaults are written to the caller's vector, so that the same steps can be given to
  // InverseSqueeze.
  if (steps->empty()) *steps = DefaultSqueezeSteps(*image);
  std::vector<ModularChannel>& channels = image->channels;
  for (const SqueezeStep& step : *steps) {
    if (step.CheckRange(channels.size())) return VOG_FAILURE("squeeze range");
    const size_t begin_c = step.begin_c;
    const size_t end_c = begin_c + step.num_c - 1;
    size_t offset;
    if (begin_c >= image->nb_meta_channels) {
      // Residuals follow their averages directly or go to the end of the list. The size is read
      // before the step inserts anything, so the offset holds for the whole step.
      offset = step.in_place ? end_c + 1 : channels.size();
    } else {
      if (end_c >= image->nb_meta_channels || !step.in_place) {
        return VOG_FAILURE("squeeze of meta channels must stay among them, in place");
      }
      // Residuals of meta channels count as meta channels too; InverseSqueeze takes them off
      // again.
      image->nb_meta_channels += step.num_c;
      offset = end_c + 1;
    }
    for (size_t c = begin_c; c <= end_c; ++c) {
      ModularChannel& channel = channels[c];
      if (channel.hshift > kMaxSqueezeShift || channel.vshift > kMaxSqueezeShift) {
        return VOG_FAILURE("squeeze shift above %d", kMaxSqueezeShift);
      }
      if (channel.w == 0 || channel.h == 0) return VOG_FAILURE("squeeze of an empty channel");
      uint64_t residual_w = channel.w, residual_h = channel.h;
      if (step.horizontal) {
        // The average gets the larger half: a width of 5 splits into 3 and 2, and a width of 1
        // into 1 and 0.
        const uint64_t new_w = (channel.w + 1) / 2;
        residual_w = channel.w - new_w;
        channel.w = new_w;
        // A negative shift is left unchanged. The residual channel is created with the shifts as
        // they stand after this.
        if (channel.hshift >= 0) channel.hshift++;
      } else {
        const uint64_t new_h = (channel.h + 1) / 2;
        residual_h = channel.h - new_h;
        channel.h = new_h;
        if (channel.vshift >= 0) channel.vshift++;
      }
      VOG_RETURN_IF_ERROR(ShrinkModularChannel(image->memory_manager, &channel));
      VOG_ASSIGN_OR_RETURN(ModularChannel residual,
                           CreateModularChannel(image->memory_manager, residual_w, residual_h,
                                                channel.hshift, channel.vshift));
      // Inserting may move the vector's storage, so `channel` must not be used after this line.
      // The position lies behind end_c, so the channels still to be squeezed keep their indices,
      // and residuals end up in the order of their averages.
      channels.insert(channels.begin() + offset + (c - begin_c), std::move(residual));
    }
  }
  return STATUS_OK;
}

Status InverseSqueezeHorizontal(ModularImage* image, size_t c, size_t r,
                                const ParallelRunnerHandle* runner) {
  ModularChannel& avg_channel = image->channels[c];
  const ModularChannel& residual_channel = image->channels[r];
  const size_t wa = avg_channel.w, wr = residual_channel.w, h = avg_channel.h;
  // Holds when there are as many averages as residuals or one more, the split that
  // MetaApplySqueeze makes.
  if (wa != (wa + wr + 1) / 2 || residual_channel.h != h) {
    return VOG_FAILURE("squeeze residual does not match its average");
  }
  // Without residuals the averages already are the samples, and just the shift is undone.
  if (wr == 0) {
    avg_channel.hshift--;
    return STATUS_OK;
  }
  // The height limit keeps the task count within 32 bits.
  if (!PlaneMatches(avg_channel) || !PlaneMatches(residual_channel) || h > UINT32_MAX) {
    return VOG_FAILURE("squeeze planes do not match their sizes");
  }
  // The merge goes to a new channel, because a pair still needs the unmerged average to its right.
  VOG_ASSIGN_OR_RETURN(ModularChannel out,
                       CreateModularChannel(image->memory_manager, wa + wr, h,
                                            avg_channel.hshift - 1, avg_channel.vshift));
  const uint32_t num_tasks = static_cast<uint32_t>((h + kRowsPerTask - 1) / kRowsPerTask);
  // Rows wider than 16 samples go eight at a time through the SIMD kernel,
  // with one scratch block per thread.
  const bool use_rows8 = wa + wr > 16 && h >= kSqueezeRows;
  std::vector<AlignedBuffer> scratch;
  const Status status = RunTasksOrInline(
      runner, num_tasks,
      [&](size_t num_threads) -> Status {
        if (!use_rows8) return STATUS_OK;
        // Runs before the tasks, when the number of threads is known, so a task finds its thread's
        // buffer allocated.
        scratch.resize(num_threads);
        for (AlignedBuffer& buffer : scratch) {
          // One half of the buffer holds the transposed averages and residuals, the other half the
          // merged rows.
          VOG_ASSIGN_OR_RETURN(buffer, AllocateAlignedBuffer(image->memory_manager,
                                                             2 * (wa + wr) * kSqueezeRows *
                                                                 sizeof(int32_t),
                                                             0));
        }
        return STATUS_OK;
      },
      [&](uint32_t task, size_t thread) -> Status {
        const size_t y_end = std::min<size_t>(h, (size_t{task} + 1) * kRowsPerTask);
        size_t y = size_t{task} * kRowsPerTask;
        // A task with fewer than eight rows left uses the loop below: a height of 20 makes two
        // full tasks and one of 4 rows.
        if (use_rows8 && y + kSqueezeRows <= y_end) {
          // Transpose eight rows into the task's scratch, merge, transpose back.
          int32_t* avg_t = scratch[thread].As<int32_t>();
          int32_t* res_t = avg_t + wa * kSqueezeRows;
          int32_t* out_t = res_t + wr * kSqueezeRows;
          for (size_t i = 0; i < kSqueezeRows; ++i) {
            const int32_t* avg = avg_channel.Row(y + i);
            const int32_t* residual = residual_channel.Row(y + i);
            for (size_t x = 0; x < wa; ++x) avg_t[x * kSqueezeRows + i] = avg[x];
            for (size_t x = 0; x < wr; ++x) res_t[x * kSqueezeRows + i] = residual[x];
          }
          InverseSqueezeRows8(avg_t, res_t, wa, wr, out_t);
          for (size_t i = 0; i < kSqueezeRows; ++i) {
            int32_t* row = out.Row(y + i);
            for (size_t x = 0; x < wa + wr; ++x) row[x] = out_t[x * kSqueezeRows + i];
          }
          y += kSqueezeRows;
        }
        for (; y < y_end; ++y) {
          const int32_t* avg = avg_channel.Row(y);
          const int32_t* residual = residual_channel.Row(y);
          int32_t* row = out.Row(y);
          // Runs left to right, since the left neighbour is the sample just written by the
          // previous pair.
          for (size_t x = 0; x < wr; ++x) {
            const int64_t a = avg[x];
            const int64_t next = x + 1 < wa ? avg[x + 1] : a;
            const int64_t left = x > 0 ? row[2 * x - 1] : a;
            SqueezeMergePair(left, a, next, residual[x], &row[2 * x], &row[2 * x + 1]);
          }
          if (wa > wr) row[2 * wr] = avg[wa - 1];
        }
        return STATUS_OK;
      });
  VOG_RETURN_IF_ERROR(status);
  // The tasks read the old plane through this reference, so it is replaced only after they have
  // succeeded; a failure leaves the average channel as it was.
  avg_channel = std::move(out);
  return STATUS_OK;
}

Status InverseSqueezeVertical(ModularImage* image, size_t c, size_t r,
                              const ParallelRunnerHandle* runner) {
  ModularChannel& avg_channel = image->channels[c];
  const ModularChannel& residual_channel = image->channels[r];
  const size_t ha = avg_channel.h, hr = residual_channel.h, w = avg_channel.w;
  if (ha != (ha + hr + 1) / 2 || residual_channel.w != w) {
    return VOG_FAILURE("squeeze residual does not match its average");
  }
  if (hr == 0) {
    avg_channel.vshift--;
    return STATUS_OK;
  }
  if (!PlaneMatches(avg_channel) || !PlaneMatches(residual_channel) || w > UINT32_MAX) {
    return VOG_FAILURE("squeeze planes do not match their sizes");
  }
  VOG_ASSIGN_OR_RETURN(ModularChannel out,
                       CreateModularChannel(image->memory_manager, w, ha + hr,
                                            avg_channel.hshift, avg_channel.vshift - 1));
  // A sample depends on values of its own column alone, so strips of columns can run in parallel.
  // A width of 65 makes strips of 64 and 1 columns.
  const uint32_t num_tasks = static_cast<uint32_t>((w + kColumnsPerTask - 1) / kColumnsPerTask);
  const Status status = RunTasksOrInline(
      runner, num_tasks, [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t task, size_t) -> Status {
        const size_t x_begin = size_t{task} * kColumnsPerTask;
        const size_t x_end = std::min<size_t>(w, x_begin + kColumnsPerTask);
        // Rows go from top to bottom, as the upper neighbour is output row 2y - 1, written by the
        // previous round. The first row uses its average as upper neighbour, and a last row
        // without a successor as lower one.
        for (size_t y = 0; y < hr; ++y) {
          const int32_t* avg = avg_channel.Row(y);
          const int32_t* next_row = y + 1 < ha ? avg_channel.Row(y + 1) : avg;
          const int32_t* residual = residual_channel.Row(y);
          const int32_t* top = y > 0 ? out.Row(2 * y - 1) : avg;
          InverseSqueezeRow(avg + x_begin, next_row + x_begin, top + x_begin,
                            residual + x_begin, out.Row(2 * y) + x_begin,
                            out.Row(2 * y + 1) + x_begin, x_end - x_begin);
        }
        // With an odd height the last row of averages has no residual and is copied.
        if (ha > hr) {
          const int32_t* avg = avg_channel.Row(ha - 1);
          int32_t* last = out.Row(2 * hr);
          for (size_t x = x_begin; x < x_end; ++x) last[x] = avg[x];
        }
        return STATUS_OK;
      });
  VOG_RETURN_IF_ERROR(status);
  avg_channel = std::move(out);
  return STATUS_OK;
}

Status InverseSqueeze(ModularImage* image, const std::vector<SqueezeStep>& steps,
                      const ParallelRunnerHandle* runner) {
  std::vector<ModularChannel>& channels = image->channels;
  // Steps are undone last to first, because the indices of a step refer to the list as the steps
  // before it left it.
  for (size_t i = steps.size(); i-- > 0;) {
    const SqueezeStep& step = steps[i];
    if (step.CheckRange(channels.size())) return VOG_FAILURE("squeeze range");
    const size_t begin_c = step.begin_c;
    const size_t num_c = step.num_c;
    if (!step.in_place && channels.size() < num_c) return VOG_FAILURE("squeeze residuals missing");
    // Finds the residuals where MetaApplySqueeze put them; for the end of the list, the check
    // above keeps the subtraction from wrapping.
    const size_t offset = step.in_place ? begin_c + num_c : channels.size() - num_c;
    if (begin_c < image->nb_meta_channels) {
      // At least one meta channel has to remain after the residuals are taken off the count.
      if (num_c >= image->nb_meta_channels) return VOG_FAILURE("squeeze meta channel count");
      image->nb_meta_channels -= num_c;
    }
    for (size_t c = begin_c; c < begin_c + num_c; ++c) {
      const size_t r = offset + (c - begin_c);
      if (r >= channels.size()) return VOG_FAILURE("squeeze residual %zu missing", r);
      if (channels[c].w < channels[r].w || channels[c].h < channels[r].h) {
        return VOG_FAILURE("squeeze residual larger than its average");
      }
      if (step.horizontal) {
        VOG_RETURN_IF_ERROR(InverseSqueezeHorizontal(image, c, r, runner));
      } else {
        VOG_RETURN_IF_ERROR(InverseSqueezeVertical(image, c, r, runner));
      }
    }
    // Erased after the whole step, since removing a residual earlier would shift the ones still to
    // be merged.
    channels.erase(channels.begin() + offset, channels.begin() + offset + num_c);
  }
  return STATUS_OK;
}

}  // namespace vog
#endif  // HWY_ONCE
