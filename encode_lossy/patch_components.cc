// SPDX-License-Identifier: BSD-3-Clause
// The shapes on the patch background: connected components of the pixels
// off the background, their content relative to the background colour
// around them, and their merging by content.
#include "encode_lossy/patch_search.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "encode_lossy/pixel_queue.h"
#include "render/feature_list.h"

namespace vog {
namespace {

// Background colours around one shape may differ by this much.
constexpr float kMaxBackgroundSpread = 0.03f;
// A shape whose quantised content stays below this many steps is noise.
constexpr float kMinQuantisedContent = 2.0f;
// A merged set of shapes is kept only when the largest has this many pixels.
constexpr uint64_t kMinLargestArea = 20;

// A qualifying shape: its box and background colour, and its quantised
// content, 3 × width × height bytes at `bytes` of the shared arena.
struct FoundShape {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint64_t bytes = 0;
  float background[3] = {};
};

struct PixelIndex {
  uint32_t x = 0;
  uint32_t y = 0;
};

// Shades for the "ccs" dump: xorshift128+ from a fixed seed.
class ShadeGenerator {
 public:
  float Next() {
    uint64_t s1 = state_[0];
    const uint64_t s0 = state_[1];
    state_[0] = s0;
    s1 ^= s1 << 23;
    state_[1] = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
    const uint64_t bits = state_[1] + s0;
    return 0.5f + 0.5f * static_cast<float>(bits >> 40) / static_cast<float>(1 << 24);
  }

 private:
  uint64_t state_[2] = {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull};
};

// The low 8 bits of the integer t (finite, integral) in two's complement.
uint8_t LowByte(float t) { return static_cast<uint8_t>(static_cast<int32_t>(fmodf(t, 256.0f))); }

}  // namespace

ValueOrStatus<std::vector<PatchCandidate>> FindTextLikeCandidates(
    const ThreePlaneImage& image, bool is_xyb, const PatchBackground& background, const DebugImageTarget& debug) {
  const VogMemoryManager* manager = image.Plane(0).manager();
  const PatchColourSpace& space = PatchColourSpaceFor(is_xyb);
  const int64_t xsize = image.xsize(), ysize = image.ysize();
  const auto on_background = [&background](int64_t x, int64_t y) {
    return background.is_background.Row<uint8_t>(static_cast<size_t>(y))[x] != 0;
  };

  VOG_ASSIGN_OR_RETURN(ImagePlane visited, CreateBytePlane(manager, xsize, ysize));
  for (int64_t y = 0; y < ysize; ++y) std::fill_n(visited.Row<uint8_t>(y), xsize, 0);
  const auto is_visited = [&visited](int64_t x, int64_t y) -> uint8_t& {
    return visited.Row<uint8_t>(static_cast<size_t>(y))[x];
  };
  ImagePlane ccs;
  if (debug.callback != nullptr) {
    VOG_ASSIGN_OR_RETURN(ccs, CreateFloatPlane(manager, xsize, ysize));
    for (int64_t y = 0; y < ysize; ++y) std::fill_n(ccs.Row<float>(y), xsize, 0.0f);
  }
  ShadeGenerator shades;

  FeatureList<FoundShape> shapes(manager);
  FeatureList<uint8_t> arena(manager);
  // The stack grows by at most 8 entries per pixel taken while the shape is
  // still small enough to qualify; past that the rest of the component is
  // filled with each pixel pushed once.
  FeatureList<PixelIndex> stack(manager);
  PixelQueue<PixelIndex> rest(manager);
  std::vector<PixelIndex> members;
  float colour[3], reference[3];

  for (int64_t y0 = 0; y0 < ysize; ++y0) {
    for (int64_t x0 = 0; x0 < xsize; ++x0) {
      if (on_background(x0, y0) || is_visited(x0, y0)) continue;
      stack.Clear();
      members.clear();
      VOG_RETURN_IF_ERROR(stack.PushBack({static_cast<uint32_t>(x0), static_cast<uint32_t>(y0)}));
      int64_t min_x = x0, max_x = x0, min_y = y0, max_y = y0;
      bool has_background = false, similar = true, too_large = false;
      while (!stack.empty() && !too_large) {
        const PixelIndex p = stack.back();
        stack.PopBack();
        const int64_t x = p.x, y = p.y;
        if (is_visited(x, y)) continue;
        is_visited(x, y) = 1;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        if (max_x - min_x + 1 > static_cast<int64_t>(kMaxPatchSide) ||
            max_y - min_y + 1 > static_cast<int64_t>(kMaxPatchSide)) {
          too_large = true;
        }
        members.push_back(p);
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t nx = x + dx;
          if (nx < 0 || nx >= xsize) continue;
          for (int64_t dy = -1; dy <= 1; ++dy) {
            const int64_t ny = y + dy;
            if ((dx == 0 && dy == 0) || ny < 0 || ny >= ysize) continue;
            if (on_background(nx, ny)) {
              background.Colour(image, static_cast<size_t>(nx), static_cast<size_t>(ny), colour);
              if (!has_background) {
                memcpy(reference, colour, sizeof(reference));
                has_background = true;
              } else if (!(WeightedColourDistance(space, colour, reference) <=
                           kMaxBackgroundSpread)) {
                similar = false;
              }
            } else if (!is_visited(nx, ny)) {
              VOG_RETURN_IF_ERROR(stack.PushBack(
                  {static_cast<uint32_t>(nx), static_cast<uint32_t>(ny)}));
            }
          }
        }
      }
      if (too_large) {
        // The shape cannot qualify; only its pixels must be marked, so that
        // none of them starts a shape of its own: the rest of its component,
        // in whatever order it is reached. The last pixel taken has pushed
        // its neighbours already. A queue, marking on push, holds only the
        // pixels at the front of the fill, where a stack would come to hold
        // most of a component as large as the frame.
        rest.Clear();
        for (const PixelIndex& p : stack) {
          if (is_visited(p.x, p.y)) continue;
          is_visited(p.x, p.y) = 1;
          VOG_RETURN_IF_ERROR(rest.Push(p));
        }
        while (!rest.empty()) {
          const PixelIndex p = rest.Pop();
          for (int64_t dx = -1; dx <= 1; ++dx) {
            for (int64_t dy = -1; dy <= 1; ++dy) {
              const int64_t nx = p.x + dx, ny = p.y + dy;
              if (nx < 0 || nx >= xsize || ny < 0 || ny >= ysize) continue;
              if (on_background(nx, ny) || is_visited(nx, ny)) continue;
              is_visited(nx, ny) = 1;
              VOG_RETURN_IF_ERROR(
                  rest.Push({static_cast<uint32_t>(nx), static_cast<uint32_t>(ny)}));
            }
          }
        }
        continue;
      }
      if (!has_background || !similar) continue;

      // Some pixel around the box must show the background colour itself.
      bool touches = false;
      for (int64_t y = std::max<int64_t>(min_y - 2, 0);
           y <= std::min(max_y + 2, ysize - 1) && !touches; ++y) {
        for (int64_t x = std::max<int64_t>(min_x - 2, 0); x <= std::min(max_x + 2, xsize - 1);
             ++x) {
          for (size_t c = 0; c < 3; ++c) colour[c] = image.Row<float>(c, y)[x];
          if (WeightedColourDistance(space, colour, reference) <= kMaxBackgroundSpread) {
            touches = true;
            break;
          }
        }
      }
      if (!touches) continue;

      if (ccs.HasStorage()) {
        const float shade = shades.Next();
        for (const PixelIndex& p : members) ccs.Row<float>(p.y)[p.x] = shade;
      }

      FoundShape shape;
      shape.x = static_cast<uint32_t>(min_x);
      shape.y = static_cast<uint32_t>(min_y);
      shape.width = static_cast<uint32_t>(max_x - min_x + 1);
      shape.height = static_cast<uint32_t>(max_y - min_y + 1);
      shape.bytes = arena.size();
      memcpy(shape.background, reference, sizeof(reference));
      const size_t area = static_cast<size_t>(shape.width) * shape.height;
      // Resize alone would grow the arena to the exact size each time.
      const size_t needed = shape.bytes + 3 * area;
      if (needed > arena.capacity()) {
        VOG_RETURN_IF_ERROR(arena.Reserve(std::max(needed, 2 * arena.capacity())));
      }
      VOG_RETURN_IF_ERROR(arena.Resize(needed));
      uint8_t* bytes = arena.data() + shape.bytes;
      float largest = 0.0f;
      bool finite = true;
      for (size_t c = 0; c < 3; ++c) {
        for (size_t iy = 0; iy < shape.height; ++iy) {
          const float* row = image.Row<float>(c, shape.y + iy) + shape.x;
          for (size_t ix = 0; ix < shape.width; ++ix) {
            const float t = truncf((row[ix] - reference[c]) / space.steps[c]);
            // NaN and infinite content has no quantised form: the shape is
            // not used.
            if (!std::isfinite(t)) finite = false;
            largest = std::max(largest, fabsf(t));
            bytes[c * area + iy * shape.width + ix] = finite ? LowByte(t) : 0;
          }
        }
      }
      if (!finite || largest < kMinQuantisedContent) {
        arena.Truncate(shape.bytes);
        continue;
      }
      VOG_RETURN_IF_ERROR(shapes.PushBack(shape));
    }
  }
  if (ccs.HasStorage()) VOG_RETURN_IF_ERROR(DumpFloatPlane(debug, "ccs", ccs));

  // Merge equal content: sorted by size and quantised planes, stable so that
  // each run keeps the raster order in which its shapes were found.
  const auto less = [&shapes, &arena](uint32_t a, uint32_t b) {
    const FoundShape& sa = shapes[a];
    const FoundShape& sb = shapes[b];
    if (sa.width != sb.width) return sa.width < sb.width;
    if (sa.height != sb.height) return sa.height < sb.height;
    const size_t area = static_cast<size_t>(sa.width) * sa.height;
    for (size_t c = 0; c < 3; ++c) {
      const int order =
          memcmp(arena.data() + sa.bytes + c * area, arena.data() + sb.bytes + c * area, area);
      if (order != 0) return order < 0;
    }
    return false;
  };
  FeatureList<uint32_t> order(manager);
  VOG_RETURN_IF_ERROR(order.Resize(shapes.size()));
  for (size_t i = 0; i < shapes.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), less);

  std::vector<PatchCandidate> kept;
  uint64_t largest_area = 0;
  for (size_t start = 0; start < order.size();) {
    size_t end = start + 1;
    while (end < order.size() && !less(order[start], order[end])) ++end;
    if (end - start >= 2) {
      const FoundShape& first = shapes[order[start]];
      PatchCandidate candidate;
      candidate.Reset(first.width, first.height);
      const size_t area = static_cast<size_t>(first.width) * first.height;
      for (size_t c = 0; c < 3; ++c) {
        memcpy(candidate.pixels[c].data(), arena.data() + first.bytes + c * area, area);
        for (size_t iy = 0; iy < first.height; ++iy) {
          const float* row = image.Row<float>(c, first.y + iy) + first.x;
          for (size_t ix = 0; ix < first.width; ++ix) {
            candidate.fpixels[c][iy * first.width + ix] = row[ix] - first.background[c];
          }
        }
      }
      for (size_t i = start; i < end; ++i) {
        candidate.positions.push_back({shapes[order[i]].x, shapes[order[i]].y});
      }
      largest_area = std::max<uint64_t>(largest_area, area);
      kept.push_back(std::move(candidate));
    }
    start = end;
  }
  if (largest_area < kMinLargestArea) kept.clear();
  return kept;
}

}  // namespace vog
