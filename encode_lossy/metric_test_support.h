// SPDX-License-Identifier: BSD-3-Clause
// Helpers for the tests of the convolutions, the perceptual metric and its
// comparator: random planes, a counting inline runner, a thread pool, and a
// procedural photo-like picture.
#ifndef ENCODE_LOSSY_METRIC_TEST_SUPPORT_H_
#define ENCODE_LOSSY_METRIC_TEST_SUPPORT_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <vog/parallel_runner.h>
#include <vog/thread_parallel_runner.h>

#include <atomic>
#include <random>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"

namespace vog {
namespace testing {

// Fills every sample of the plane's visible area from a uniform [lo, hi).
inline void FillRandom(ImagePlane* plane, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  for (size_t y = 0; y < plane->ysize(); ++y) {
    float* row = plane->Row<float>(y);
    for (size_t x = 0; x < plane->xsize(); ++x) row[x] = dist(rng);
  }
}

inline void FillPlane(ImagePlane* plane, float value) {
  for (size_t y = 0; y < plane->ysize(); ++y) {
    float* row = plane->Row<float>(y);
    for (size_t x = 0; x < plane->xsize(); ++x) row[x] = value;
  }
}

// Runs every task inline, in order, and counts the loops it was given. With
// `fail` set it refuses every loop.
struct CountingRunner {
  std::atomic<int> loops{0};
  bool fail = false;

  static VogParallelRetCode Run(void* opaque, void* job, VogParallelRunInit init,
                                VogParallelRunFunction func, uint32_t start, uint32_t end) {
    CountingRunner* self = static_cast<CountingRunner*>(opaque);
    self->loops.fetch_add(1);
    if (self->fail) return VOG_PARALLEL_RET_RUNNER_ERROR;
    if (init(job, 1) != 0) return VOG_PARALLEL_RET_RUNNER_ERROR;
    for (uint32_t i = start; i < end; ++i) func(job, i, 0);
    return VOG_PARALLEL_RET_SUCCESS;
  }
  ParallelRunnerHandle handle() { return ParallelRunnerHandle{&Run, this}; }
};

// A libvog_threads pool of `threads` workers for the lifetime of the object.
class ThreadPoolForTest {
 public:
  explicit ThreadPoolForTest(size_t threads)
      : opaque_(VogThreadParallelRunnerCreate(nullptr, threads)) {}
  ~ThreadPoolForTest() { VogThreadParallelRunnerDestroy(opaque_); }
  ThreadPoolForTest(const ThreadPoolForTest&) = delete;
  ThreadPoolForTest& operator=(const ThreadPoolForTest&) = delete;
  bool ok() const { return opaque_ != nullptr; }
  ParallelRunnerHandle handle() const {
    return ParallelRunnerHandle{&VogThreadParallelRunner, opaque_};
  }

 private:
  void* opaque_;
};

// A smooth, photo-like linear RGB picture in [0, 1]: soft gradients, a few
// discs with sharp edges and fine texture, the same for every call with the
// same arguments.
inline void FillPhotoLike(ThreePlaneImage* image, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const size_t w = image->xsize(), h = image->ysize();
  struct Disc {
    float cx, cy, r, colour[3];
  } discs[6];
  for (Disc& disc : discs) {
    disc.cx = unit(rng) * w;
    disc.cy = unit(rng) * h;
    disc.r = (0.05f + 0.25f * unit(rng)) * static_cast<float>(w < h ? w : h);
    for (float& c : disc.colour) c = unit(rng);
  }
  for (size_t c = 0; c < 3; ++c) {
    const float fx = 1.5f + c, fy = 2.0f + 0.5f * c;
    for (size_t y = 0; y < h; ++y) {
      float* row = image->Row<float>(c, y);
      for (size_t x = 0; x < w; ++x) {
        float v = 0.35f + 0.2f * sinf(fx * x / w * 3.14159f) * cosf(fy * y / h * 3.14159f);
        for (const Disc& disc : discs) {
          const float dx = x - disc.cx, dy = y - disc.cy;
          if (dx * dx + dy * dy < disc.r * disc.r) v = 0.5f * v + 0.5f * disc.colour[c];
        }
        v += 0.03f * (unit(rng) - 0.5f);
        row[x] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
      }
    }
  }
}

}  // namespace testing
}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_TEST_SUPPORT_H_
