// SPDX-License-Identifier: BSD-3-Clause
// Screenshot-like cells and the background grown from them.
#include "encode_lossy/patch_search.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>

#include "encode_lossy/pixel_queue.h"

namespace vog {
namespace {

// Background pixels stay within this L1 distance of their source.
constexpr int64_t kMaxSourceDistance = 50;
// Measured from a pixel's source colour, not from the neighbour it was reached through, so a slow
// gradient cannot drift far from its start.
constexpr float kMaxBackgroundDistance = 0.8f;

// During the search the `is_background` plane holds these states. A pixel goes from not reached to
// queued to background, never back, and the last pass of FindPatchBackground reduces them to 0 or
// 1.
enum BackgroundState : uint8_t { kNotReached = 0, kQueued = 1, kBackground = 2 };

// A pixel waiting in the background queue and the offset to its source.
struct QueuedPixel {
  uint32_t x = 0;
  uint32_t y = 0;
  // Added to the pixel's position these give its source, so the default of 0, 0 makes a pixel its
  // own source.
  int8_t source_dx = 0;
  int8_t source_dy = 0;
};

void LoadPixel(const ThreePlaneImage& image, size_t x, size_t y, float out[3]) {
  for (size_t c = 0; c < 3; ++c) out[c] = image.Row<float>(c, y)[x];
}

// Two tests against the cell's top left pixel: the whole cell must match it, then most of a wider
// window around the cell. The cell must lie wholly inside the image, as the first loop has no
// bounds check.
bool CellIsScreenshotLike(const ThreePlaneImage& image, size_t cx, size_t cy) {
  const size_t x0 = cx * kScreenshotCell, y0 = cy * kScreenshotCell;
  float corner[3];
  LoadPixel(image, x0, y0, corner);
  float pixel[3];
  for (size_t y = y0; y < y0 + kScreenshotCell; ++y) {
    for (size_t x = x0; x < x0 + kScreenshotCell; ++x) {
      LoadPixel(image, x, y, pixel);
      if (!SamePatchPixel(pixel, corner)) return false;
    }
  }
  // Clamped before subtracting, since the coordinates are unsigned and would wrap at the left and
  // top edges.
  const size_t xbegin = x0 >= 4 ? x0 - 4 : 0, ybegin = y0 >= 4 ? y0 - 4 : 0;
  const size_t xend = std::min<size_t>(x0 + 8, image.xsize());
  const size_t yend = std::min<size_t>(y0 + 8, image.ysize());
  // At most one pixel in eight may differ from the corner: 8·s >= 7·n.
  const size_t n = (xend - xbegin) * (yend - ybegin);
  size_t differing = 0;
  for (size_t y = ybegin; y < yend; ++y) {
    const float* rows[3] = {image.Row<float>(0, y), image.Row<float>(1, y),
                            image.Row<float>(2, y)};
    for (size_t x = xbegin; x < xend; ++x) {
      const float p[3] = {rows[0][x], rows[1][x], rows[2][x]};
      // The count rises only for pixels that differ. A full 12x12 window has n = 144, so 18
      // differing pixels pass (8 * 18 = 144) and the 19th fails; at the image's top left corner,
      // with 8x8 = 64, 8 pass.
      if (!SamePatchPixel(p, corner) && 8 * ++differing > n) return false;
    }
  }
  return true;
}

}  // namespace

ValueOrStatus<ScreenshotCells> FindScreenshotCells(const ThreePlaneImage& image,
                                                   const ParallelRunnerHandle& runner) {
  const VogMemoryManager* manager = image.Plane(0).manager();
  const size_t xsize = image.xsize(), ysize = image.ysize();
  ScreenshotCells cells;
  // Rounded up so that pixels in a partial cell at the right or bottom edge have an entry to look
  // up too.
  VOG_ASSIGN_OR_RETURN(cells.marks,
                       CreateBytePlane(manager, (xsize + kScreenshotCell - 1) / kScreenshotCell,
                                       (ysize + kScreenshotCell - 1) / kScreenshotCell));
  for (size_t y = 0; y < cells.marks.ysize(); ++y) {
    std::fill_n(cells.marks.Row<uint8_t>(y), cells.marks.xsize(), 0);
  }
  // Rounded down: partial cells are not tested and keep the 0 written above.
  const size_t full_columns = xsize / kScreenshotCell;
  const size_t full_rows = ysize / kScreenshotCell;
  std::atomic<bool> any{false};
  VOG_RETURN_IF_ERROR(RunTasks(runner, static_cast<uint32_t>(full_rows),
                               [&](uint32_t cy, size_t) -> Status {
                                 // Each task writes only its own row of marks, so the rows need no
                                 // locking.
                                 uint8_t* row = cells.marks.Row<uint8_t>(cy);
                                 bool marked = false;
                                 for (size_t cx = 0; cx < full_columns; ++cx) {
                                   if (CellIsScreenshotLike(image, cx, cy)) {
                                     row[cx] = 1;
                                     marked = true;
                                   }
                                 }
                                 // Relaxed order is enough, as the flag only turns true and no
                                 // other data is published through it.
                                 if (marked) any.store(true, std::memory_order_relaxed);
                                 return STATUS_OK;
                               }));
  cells.any = any.load();
  return cells;
}

// Grows the background breadth first from the marked pixels. Each pixel reached inherits the
// source of the pixel that reached it, so every source is a pixel of a marked cell. `cells` must
// have an entry for partial edge cells as well.
ValueOrStatus<PatchBackground> FindPatchBackground(const ThreePlaneImage& image, bool is_xyb,
                                                   const ImagePlane& cells) {
  const VogMemoryManager* manager = image.Plane(0).manager();
  const PatchColourSpace& space = PatchColourSpaceFor(is_xyb);
  const size_t xsize = image.xsize(), ysize = image.ysize();
  PatchBackground background;
  VOG_ASSIGN_OR_RETURN(background.is_background, CreateBytePlane(manager, xsize, ysize));
  VOG_ASSIGN_OR_RETURN(background.source_dx, CreateBytePlane(manager, xsize, ysize));
  VOG_ASSIGN_OR_RETURN(background.source_dy, CreateBytePlane(manager, xsize, ysize));
  const auto cell_marked = [&cells](size_t x, size_t y) {
    return cells.Row<uint8_t>(y / kScreenshotCell)[x / kScreenshotCell] != 0;
  };
  // Every pixel of a marked cell starts in the queue, ahead of everything
  // pushed later, so it is marked queued from the start.
  for (size_t y = 0; y < ysize; ++y) {
    uint8_t* state = background.is_background.Row<uint8_t>(y);
    for (size_t x = 0; x < xsize; ++x) state[x] = cell_marked(x, y) ? kQueued : kNotReached;
    std::fill_n(background.source_dx.Row<uint8_t>(y), xsize, 0);
    std::fill_n(background.source_dy.Row<uint8_t>(y), xsize, 0);
  }

  // A pixel is queued at most once: a second entry for it would be taken
  // after the first, which already made it background, and be skipped. The
  // queue holds the pixels waiting, not every pixel ever queued.
  PixelQueue<QueuedPixel> queue(manager);
  float source[3], neighbour[3];
  // Settles one pixel as background, records its offset, then queues those of its up to eight
  // neighbours that are close enough to the same source in place and colour.
  const auto visit = [&](const QueuedPixel& entry) -> Status {
    const size_t x = entry.x, y = entry.y;
    uint8_t& state = background.is_background.Row<uint8_t>(y)[x];
    if (state == kBackground) return STATUS_OK;
    state = kBackground;
    // The planes hold bytes but the offsets are signed, so they are written, and must be read
    // back, as int8_t.
    reinterpret_cast<int8_t*>(background.source_dx.Row<uint8_t>(y))[x] = entry.source_dx;
    reinterpret_cast<int8_t*>(background.source_dy.Row<uint8_t>(y))[x] = entry.source_dy;
    const int64_t sx = static_cast<int64_t>(x) + entry.source_dx;
    const int64_t sy = static_cast<int64_t>(y) + entry.source_dy;
    LoadPixel(image, static_cast<size_t>(sx), static_cast<size_t>(sy), source);
    for (int64_t dx = -1; dx <= 1; ++dx) {
      const int64_t nx = static_cast<int64_t>(x) + dx;
      if (nx < 0 || nx >= static_cast<int64_t>(xsize)) continue;
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const int64_t ny = static_cast<int64_t>(y) + dy;
        if ((dx == 0 && dy == 0) || ny < 0 || ny >= static_cast<int64_t>(ysize)) continue;
        // With a source at (10, 10), the pixel (40, 30) is 30 + 20 = 50 away and may join, while
        // (41, 30) may not.
        if (llabs(nx - sx) + llabs(ny - sy) > kMaxSourceDistance) continue;
        uint8_t& next_state = background.is_background.Row<uint8_t>(ny)[nx];
        // Marked pixels were set to queued at the start, so they are passed over here and keep
        // themselves as source.
        if (next_state != kNotReached) continue;
        LoadPixel(image, static_cast<size_t>(nx), static_cast<size_t>(ny), neighbour);
        // Written so that NaN colours stay off the background.
        if (!(WeightedColourDistance(space, source, neighbour) <= kMaxBackgroundDistance)) {
          continue;
        }
        if (cell_marked(static_cast<size_t>(nx), static_cast<size_t>(ny)) &&
            !SamePatchPixel(neighbour, source)) {
          continue;
        }
        // Set when pushing, not when popping, so that another neighbour cannot push the same pixel
        // again.
        next_state = kQueued;
        QueuedPixel next;
        next.x = static_cast<uint32_t>(nx);
        next.y = static_cast<uint32_t>(ny);
        // Within 50 of the source in each direction: fits a signed byte.
        next.source_dx = static_cast<int8_t>(sx - nx);
        // A pixel at y = 13 with its source at y = 10 stores -3.
        next.source_dy = static_cast<int8_t>(sy - ny);
        VOG_RETURN_IF_ERROR(queue.Push(next));
      }
    }
    return STATUS_OK;
  };
  // The first entries are the marked pixels in raster order, each its own
  // source.
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      if (!cell_marked(x, y)) continue;
      QueuedPixel entry;
      entry.x = static_cast<uint32_t>(x);
      entry.y = static_cast<uint32_t>(y);
      // Visited directly instead of being pushed, so the queue holds only grown pixels. All marked
      // pixels are settled before the first Pop.
      VOG_RETURN_IF_ERROR(visit(entry));
    }
  }
  while (!queue.empty()) VOG_RETURN_IF_ERROR(visit(queue.Pop()));
  // Queued and background become one flag.
  for (size_t y = 0; y < ysize; ++y) {
    uint8_t* state = background.is_background.Row<uint8_t>(y);
    // The queue has run empty, so each pixel that was queued has been visited and has its offsets
    // written.
    for (size_t x = 0; x < xsize; ++x) state[x] = state[x] == kBackground ? 1 : 0;
  }
  return background;
}

// Pixels off the background become 0 in all three channels.
ValueOrStatus<ThreePlaneImage> PatchBackgroundImage(const ThreePlaneImage& image,
                                                    const PatchBackground& background) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage out, CreateThreePlaneImage(image.Plane(0).manager(),
                                                                  image.xsize(), image.ysize()));
  float colour[3];
  for (size_t y = 0; y < image.ysize(); ++y) {
    for (size_t x = 0; x < image.xsize(); ++x) {
      const bool on = background.is_background.Row<uint8_t>(y)[x] != 0;
      if (on) background.Colour(image, x, y, colour);
      // `colour` still holds an earlier pixel's value when this one is off the background, hence
      // the test.
      for (size_t c = 0; c < 3; ++c) out.Row<float>(c, y)[x] = on ? colour[c] : 0.0f;
    }
  }
  return out;
}

}  // namespace vog
