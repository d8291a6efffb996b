// SPDX-License-Identifier: BSD-3-Clause
// Tests of the group border tracker: exact coverage of the frame by the
// rectangles it hands out, in any completion order and from several threads.
#include "render/group_border_tracker.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_grid.h"

namespace vog {
namespace {

FrameGrid Grid(size_t w, size_t h, uint32_t group_shift = 0) {
  FrameGrid grid;
  grid.Set(w, h, group_shift, 0, 0, /*is_modular=*/false, 1);
  return grid;
}

// Counts how often each pixel is covered by the rectangles.
std::vector<int> Coverage(const FrameGrid& grid, const std::vector<Rect>& rects) {
  std::vector<int> count(grid.xsize * grid.ysize, 0);
  for (const Rect& r : rects) {
    EXPECT_LE(r.x0 + r.xsize, grid.xsize);
    EXPECT_LE(r.y0 + r.ysize, grid.ysize);
    EXPECT_FALSE(r.empty());
    for (size_t y = r.y0; y < r.y0 + r.ysize && y < grid.ysize; ++y) {
      for (size_t x = r.x0; x < r.x0 + r.xsize && x < grid.xsize; ++x) ++count[y * grid.xsize + x];
    }
  }
  return count;
}

TEST(GroupBorderTrackerTest, SingleGroupGetsTheWholeFrame) {
  const FrameGrid grid = Grid(100, 37);
  GroupBorderTracker tracker;
  ASSERT_TRUE(tracker.Init(grid).ok());
  Rect rects[3];
  ASSERT_EQ(tracker.GroupDone(0, 8, 7, rects), 1u);
  EXPECT_EQ(rects[0].x0, 0u);
  EXPECT_EQ(rects[0].y0, 0u);
  EXPECT_EQ(rects[0].xsize, 100u);
  EXPECT_EQ(rects[0].ysize, 37u);
}

TEST(GroupBorderTrackerTest, ZeroPaddingHandsOutEachGroupsOwnArea) {
  const FrameGrid grid = Grid(300, 200);  // 3 × 2 groups of 128
  GroupBorderTracker tracker;
  ASSERT_TRUE(tracker.Init(grid).ok());
  for (size_t g : {4, 0, 5, 2, 1, 3}) {
    Rect rects[3];
    ASSERT_EQ(tracker.GroupDone(g, 0, 0, rects), 1u) << g;
    const size_t gx = g % 3, gy = g / 3;
    EXPECT_EQ(rects[0].x0, gx * 128);
    EXPECT_EQ(rects[0].y0, gy * 128);
    EXPECT_EQ(rects[0].xsize, std::min<size_t>(128, 300 - gx * 128));
    EXPECT_EQ(rects[0].ysize, std::min<size_t>(128, 200 - gy * 128));
  }
}

TEST(GroupBorderTrackerTest, TwoGroupsShareTheirBorderStrip) {
  // 200 × 50: groups (0, 0) covering columns 0..127 and (1, 0) 128..199.
  const FrameGrid grid = Grid(200, 50);
  for (bool left_first : {true, false}) {
    SCOPED_TRACE(left_first);
    GroupBorderTracker tracker;
    ASSERT_TRUE(tracker.Init(grid).ok());
    Rect first[3], second[3];
    const size_t a = left_first ? 0 : 1, b = 1 - a;
    ASSERT_EQ(tracker.GroupDone(a, 8, 8, first), 1u);
    ASSERT_EQ(tracker.GroupDone(b, 8, 8, second), 1u);
    // The first group gets its area less the 8 columns along the border,
    // the second its area plus the whole 16-column strip.
    const Rect left_less{0, 0, 120, 50}, right_less{136, 0, 64, 50};
    const Rect left_plus{0, 0, 136, 50}, right_plus{120, 0, 80, 50};
    const Rect expect_first = left_first ? left_less : right_less;
    const Rect expect_second = left_first ? right_plus : left_plus;
    EXPECT_EQ(first[0].x0, expect_first.x0);
    EXPECT_EQ(first[0].xsize, expect_first.xsize);
    EXPECT_EQ(second[0].x0, expect_second.x0);
    EXPECT_EQ(second[0].xsize, expect_second.xsize);
    EXPECT_EQ(second[0].ysize, 50u);
  }
}

struct CoverageCase {
  size_t width, height;
  uint32_t group_shift;
  size_t padx, pady;
};

// The union of everything handed out is exactly the frame, with no pixel
// twice, for random completion orders on up to 4 threads.
TEST(GroupBorderTrackerTest, RandomOrdersCoverTheFrameExactlyOnce) {
  const CoverageCase cases[] = {
      {128, 128, 0, 8, 8},   // one group
      {129, 128, 0, 4, 7},   // a one-column group at the right
      {700, 333, 0, 8, 7},   // 6 × 3 groups, ragged edges
      {1000, 600, 1, 12, 3},  // groups of 256
      {300, 900, 0, 0, 0},   // no padding
      {520, 260, 0, 64, 64},  // padding of half a group
  };
  for (const CoverageCase& test : cases) {
    const FrameGrid grid = Grid(test.width, test.height, test.group_shift);
    for (uint32_t seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(::testing::Message() << test.width << "x" << test.height << " seed " << seed);
      GroupBorderTracker tracker;
      ASSERT_TRUE(tracker.Init(grid).ok());
      std::vector<size_t> order(grid.num_groups);
      std::iota(order.begin(), order.end(), 0);
      std::mt19937 rng(seed);
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<Rect> handed;
      std::mutex mutex;
      std::atomic<size_t> next{0};
      auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < order.size();) {
          Rect rects[3];
          const size_t n = tracker.GroupDone(order[i], test.padx, test.pady, rects);
          std::lock_guard<std::mutex> lock(mutex);
          handed.insert(handed.end(), rects, rects + n);
        }
      };
      std::vector<std::thread> threads;
      for (size_t t = 0; t < 1 + seed % 4; ++t) threads.emplace_back(worker);
      for (std::thread& t : threads) t.join();
      const std::vector<int> count = Coverage(grid, handed);
      EXPECT_TRUE(std::all_of(count.begin(), count.end(), [](int c) { return c == 1; }));
    }
  }
}

TEST(GroupBorderTrackerTest, ClearDoneHandsOutTheSameRectanglesAgain) {
  const FrameGrid grid = Grid(500, 400);  // 4 × 4 groups
  GroupBorderTracker tracker;
  ASSERT_TRUE(tracker.Init(grid).ok());
  std::vector<std::vector<Rect>> last(grid.num_groups);
  for (size_t g = 0; g < grid.num_groups; ++g) {
    Rect rects[3];
    const size_t n = tracker.GroupDone(g, 8, 8, rects);
    last[g].assign(rects, rects + n);
  }
  // Group 15 finished last, so its rectangles are its whole neighbourhood;
  // cleared and done again with its neighbours unchanged, it gets them again.
  for (size_t g : {size_t{15}, size_t{5}}) {
    tracker.ClearDone(g);
    Rect rects[3];
    const size_t n = tracker.GroupDone(g, 8, 8, rects);
    std::vector<Rect> again(rects, rects + n);
    std::vector<int> area_now = Coverage(grid, again);
    // Every pixel within 8 of the group's area (its context reaches that far),
    // each once, and nothing else.
    const size_t x0 = (g % 4) * 128, y0 = (g / 4) * 128;
    for (size_t y = 0; y < grid.ysize; ++y) {
      for (size_t x = 0; x < grid.xsize; ++x) {
        const bool near = x + 8 >= x0 && x < std::min<size_t>(x0 + 128, 500) + 8 && y + 8 >= y0 &&
                          y < std::min<size_t>(y0 + 128, 400) + 8;
        ASSERT_EQ(area_now[y * grid.xsize + x], near ? 1 : 0) << x << "," << y;
      }
    }
    if (g == 15) {
      ASSERT_EQ(again.size(), last[15].size());
      for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].x0, last[15][i].x0);
        EXPECT_EQ(again[i].xsize, last[15][i].xsize);
        EXPECT_EQ(again[i].y0, last[15][i].y0);
        EXPECT_EQ(again[i].ysize, last[15][i].ysize);
      }
    }
  }
}

}  // namespace
}  // namespace vog
