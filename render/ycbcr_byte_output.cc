// SPDX-License-Identifier: BSD-3-Clause
// The direct 8-bit output of YCbCr frames: the choice of the frames that
// take it, the per-thread rows of the group being drawn and the border pass
// between groups of subsampled chroma.
#include "render/ycbcr_byte_output.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "render/chroma_upsampling_stage.h"
#include "render/list_resize.h"
#include "render/pixel_conversion.h"
#include "render/write_to_output_stage.h"
#include "render/ycbcr_to_bytes.h"

namespace vog {
namespace {

std::atomic<bool> disabled_for_test{false};
std::atomic<uint64_t> frames_for_test{0};

// The transform type of 8 × 8 DCT blocks (decode/transform_type.h, which
// this layer does not include).
constexpr uint32_t kDct8Only = 1u << 0;

size_t ShiftCeil(size_t v, size_t shift) { return (v + (size_t{1} << shift) - 1) >> shift; }
// Multiples of 4 (the chroma kernels' step) at or past v.
size_t RoundUp4(size_t v) { return (v + 3) & ~size_t{3}; }

// Scratch rows of the border pass, kRowStride floats each.
enum ScratchRow : size_t {
  kCentre = 0,       // chroma rows with their margins, two channels
  kNeighbour = 2,
  kWideCentre = 4,   // the same upsampled to full width
  kWideNeighbour = 6,
  kColumnMix = 8,    // a column mixed horizontally, with margins
  kColumnWide = 10,  // the column at full height, two rows of floats each
  kColumnDither = 14,
  kScratchRows = 16,
};

}  // namespace

bool CanWriteYCbCrBytesDirectly(const FrameHeader& header, const ImageMetadata& image,
                                const ImageOutputTarget& main_output,
                                const std::vector<ImageOutputTarget>& extra_outputs,
                                bool unpremultiply_alpha, uint32_t undo_orientation,
                                uint32_t used_transforms, size_t stages_before_output) {
  // The float pipeline stays the oracle of the tests.
  if (disabled_for_test.load(std::memory_order_relaxed)) return false;
  // The writer takes the pixels of 8 × 8 DCT blocks of YCbCr samples, as
  // they come out of the inverse transform.
  if (header.IsModular() || header.colour_transform != ColourTransform::kYCbCr ||
      image.xyb_encoded || used_transforms != kDct8Only) {
    return false;
  }
  // Luma at full size, both chroma channels sampled alike: the layouts of
  // JPEG files (4:4:4, 4:2:0, 4:2:2, 4:4:0).
  const ChromaSubsampling& cs = header.chroma_subsampling;
  if (cs.HShift(1) != 0 || cs.VShift(1) != 0 || cs.HShift(0) != cs.HShift(2) ||
      cs.VShift(0) != cs.VShift(2)) {
    return false;
  }
  // Whatever else changes or moves samples (restoration filters,
  // upsampling, features, extra channels, LF and reference frames,
  // blending) keeps the pipeline.
  const uint64_t features = kFrameFlagNoise | kFrameFlagPatches | kFrameFlagSplines |
                            kFrameFlagUseLfFrame;
  if (header.restoration_filter.gab || header.restoration_filter.epf_iters != 0 ||
      header.upsampling != 1 || (header.flags & features) != 0 || header.lf_level != 0 ||
      image.num_extra_channels != 0 || header.CanBeReferenced() ||
      header.custom_size_or_origin || header.blending_info.mode != BlendMode::kReplace) {
    return false;
  }
  // Then the pipeline holds the chroma upsampling (two stages for each
  // subsampled direction) and the YCbCr stage, unless it converts colours
  // or maps tones too.
  const size_t chroma_stages = 2 * (cs.HShift(0) + cs.VShift(0));
  if (stages_before_output != chroma_stages + 1) return false;
  // 8-bit samples of 1 to 4 channels, written as they are: no unpremultiplied
  // alpha, no orientation to undo, no extra channel buffers.
  const ImageOutputTarget& out = main_output;
  if (!out.HasOutput() || out.format.data_type != VOG_DATA_TYPE_UINT8 ||
      out.bits_per_sample != 8 || out.format.num_channels < 1 || out.format.num_channels > 4 ||
      unpremultiply_alpha) {
    return false;
  }
  const OrientationFlips flips = FlipsForOrientation(undo_orientation);
  if (flips.flip_x || flips.flip_y || flips.transpose) return false;
  for (const ImageOutputTarget& extra : extra_outputs) {
    if (extra.HasOutput()) return false;
  }
  return true;
}

YCbCrByteOutput::YCbCrByteOutput(const OutputSink& sink, size_t width, size_t height,
                                 const FrameGrid& grid, size_t hshift, size_t vshift,
                                 const VogMemoryManager* manager)
    : sink_(sink),
      width_(width),
      height_(height),
      grid_(grid),
      hshift_(hshift),
      vshift_(vshift),
      memory_manager_(manager) {}

ValueOrStatus<std::unique_ptr<YCbCrByteOutput>> YCbCrByteOutput::Create(
    const ImageOutputTarget& target, size_t width, size_t height, const FrameHeader& header,
    const VogMemoryManager* manager) {
  const size_t channels = target.format.num_channels;
  if (channels < 1 || channels > 4 || target.format.data_type != VOG_DATA_TYPE_UINT8) {
    return VOG_FAILURE("no direct 8-bit output of %zu channels", channels);
  }
  const FrameGrid grid = FrameGridFromHeader(header);
  if (grid.group_dim != 256 || grid.num_groups == 0) {
    return VOG_FAILURE("direct output of groups of %llu pixels",
                       static_cast<unsigned long long>(grid.group_dim));
  }
  const size_t hshift = header.chroma_subsampling.HShift(0);
  const size_t vshift = header.chroma_subsampling.VShift(0);
  std::unique_ptr<YCbCrByteOutput> writer(new (std::nothrow) YCbCrByteOutput(
      OutputSinkFromTarget(target, channels), width, height, grid, hshift, vshift, manager));
  if (writer == nullptr) return VOG_FAILURE("out of memory for the output writer");
  if (hshift != 0 || vshift != 0) {
    const size_t groups = grid.num_groups;
    VOG_ASSIGN_OR_RETURN(writer->edges_,
                         AllocateAlignedBuffer(manager,
                                               groups * kEdgesPerGroup * kEdgeFloats *
                                                   sizeof(float),
                                               0));
    // Edges are read up to the chroma kernels' multiple of 4, past the
    // samples a group gives.
    memset(writer->edges_.data(), 0, groups * kEdgesPerGroup * kEdgeFloats * sizeof(float));
    writer->drawn_.reset(new (std::nothrow) std::atomic<uint8_t>[groups]);
    writer->borders_taken_.reset(new (std::nothrow) std::atomic<uint8_t>[groups]);
    if (writer->drawn_ == nullptr || writer->borders_taken_ == nullptr) {
      return VOG_FAILURE("out of memory for the group states");
    }
    for (size_t g = 0; g < groups; ++g) {
      writer->drawn_[g].store(0, std::memory_order_relaxed);
      writer->borders_taken_[g].store(0, std::memory_order_relaxed);
    }
  }
  frames_for_test.fetch_add(1, std::memory_order_relaxed);
  return writer;
}

YCbCrByteOutput::~YCbCrByteOutput() { DestroyOutputSink(&sink_); }

Status YCbCrByteOutput::PrepareForThreads(size_t num_threads) {
  VOG_RETURN_IF_ERROR(PrepareOutputSink(&sink_, num_threads, width_, height_));
  // Rows already there are kept: a frame prepares more than once.
  VOG_RETURN_IF_ERROR(ResizeList(&threads_, num_threads));
  constexpr size_t kRingFloats = kRingRows * kRowStride;
  constexpr size_t kFloats = 5 * kRingFloats + kScratchRows * kRowStride;
  constexpr size_t kStagingBytes = kOutputRunPixels * 4;
  for (ThreadRows& t : threads_) {
    t.drawing = false;
    if (!t.memory.empty()) continue;
    VOG_ASSIGN_OR_RETURN(t.memory, AllocateAlignedBuffer(memory_manager_,
                                                         kFloats * sizeof(float) + kStagingBytes,
                                                         0));
    // The kernels read margins and the samples past a short last block
    // that no block wrote: they hold zeros, never indeterminate values.
    memset(t.memory.data(), 0, kFloats * sizeof(float) + kStagingBytes);
    float* f = t.memory.As<float>();
    t.luma = f;
    t.chroma[0] = f + kRingFloats;
    t.chroma[1] = f + 2 * kRingFloats;
    t.upsampled[0] = f + 3 * kRingFloats;
    t.upsampled[1] = f + 4 * kRingFloats;
    t.scratch = f + 5 * kRingFloats;
    t.staging = t.memory.data() + kFloats * sizeof(float);
  }
  num_threads_ = num_threads;
  return STATUS_OK;
}

void YCbCrByteOutput::ClearDone(size_t group) {
  if (drawn_ == nullptr || group >= grid_.num_groups) return;
  drawn_[group].store(0, std::memory_order_relaxed);
  // The group's border pixels and its neighbours' are written again once
  // it is drawn again.
  const size_t gx = group % grid_.xsize_groups, gy = group / grid_.xsize_groups;
  for (size_t y = gy == 0 ? 0 : gy - 1; y <= gy + 1 && y < grid_.ysize_groups; ++y) {
    for (size_t x = gx == 0 ? 0 : gx - 1; x <= gx + 1 && x < grid_.xsize_groups; ++x) {
      borders_taken_[y * grid_.xsize_groups + x].store(0, std::memory_order_relaxed);
    }
  }
}

YCbCrByteOutput::GroupGeometry YCbCrByteOutput::Geometry(size_t group) const {
  GroupGeometry g;
  g.group = group;
  g.gx = group % grid_.xsize_groups;
  g.gy = group / grid_.xsize_groups;
  g.x0 = g.gx * grid_.group_dim;
  g.y0 = g.gy * grid_.group_dim;
  g.width = std::min<size_t>(grid_.group_dim, grid_.xsize - g.x0);
  g.height = std::min<size_t>(grid_.group_dim, grid_.ysize - g.y0);
  g.chroma_width = ShiftCeil(g.width, hshift_);
  g.chroma_height = ShiftCeil(g.height, vshift_);
  g.left = hshift_ != 0 && g.gx > 0;
  g.right = hshift_ != 0 && g.gx + 1 < grid_.xsize_groups;
  g.top = vshift_ != 0 && g.gy > 0;
  g.bottom = vshift_ != 0 && g.gy + 1 < grid_.ysize_groups;
  return g;
}

Status YCbCrByteOutput::StartGroup(size_t group, size_t thread) {
  if (thread >= num_threads_ || thread >= threads_.size()) {
    return VOG_FAILURE("direct output not prepared for thread %zu", thread);
  }
  if (sink_.run_opaque == nullptr && sink_.buffer == nullptr) {
    return VOG_FAILURE("direct output without run opaque or buffer");
  }
  if (group >= grid_.num_groups) return VOG_FAILURE("group %zu outside the frame", group);
  ThreadRows& t = threads_[thread];
  t.geometry = Geometry(group);
  t.drawing = true;
  t.next_block_row = 0;
  t.next_row = 0;
  t.luma_rows = 0;
  t.chroma_rows = 0;
  return STATUS_OK;
}

float* YCbCrByteOutput::BlockRow(size_t thread, size_t channel, size_t block_row) const {
  const ThreadRows& t = threads_[thread];
  const size_t y = 8 * block_row;
  if (channel == 1) return LumaRow(t, y);
  return ChromaRow(t, channel == 0 ? 0 : 1, y);
}

void YCbCrByteOutput::TakeLumaRow(ThreadRows& t, size_t y) {
  if (edges_.empty()) return;
  const GroupGeometry& g = t.geometry;
  const float* row = LumaRow(t, y);
  if (y == 0) memcpy(EdgeOf(g.group, 0, kTopRow), row, g.width * sizeof(float));
  if (y + 1 == g.height) memcpy(EdgeOf(g.group, 0, kBottomRow), row, g.width * sizeof(float));
  EdgeOf(g.group, 0, kLeftColumn)[y] = row[0];
  EdgeOf(g.group, 0, kRightColumn)[y] = row[g.width - 1];
}

void YCbCrByteOutput::TakeChromaRow(ThreadRows& t, size_t y) {
  const GroupGeometry& g = t.geometry;
  const size_t w = g.chroma_width;
  for (size_t c = 0; c < 2; ++c) {
    float* row = ChromaRow(t, c, y);
    if (!edges_.empty()) {
      if (y == 0) memcpy(EdgeOf(g.group, 1 + c, kTopRow), row, w * sizeof(float));
      if (y + 1 == g.chroma_height) {
        memcpy(EdgeOf(g.group, 1 + c, kBottomRow), row, w * sizeof(float));
      }
      EdgeOf(g.group, 1 + c, kLeftColumn)[y] = row[0];
      EdgeOf(g.group, 1 + c, kRightColumn)[y] = row[w - 1];
    }
    if (hshift_ == 0) continue;
    // Mirrored at the frame's edges as the pipeline supplies them; at a
    // neighbour's edge the pixels that would read these are the border
    // pass's.
    row[-1] = row[0];
    row[w] = row[w - 1];
    UpsampleChromaHorizontally(row, RoundUp4(w),
                               t.upsampled[c] + (y & (kRingRows - 1)) * kRowStride);
  }
}

Status YCbCrByteOutput::FinishBlockRow(size_t thread, size_t block_row) {
  if (thread >= threads_.size() || !threads_[thread].drawing) {
    return VOG_FAILURE("block row without a group being drawn");
  }
  ThreadRows& t = threads_[thread];
  if (block_row != t.next_block_row) return VOG_FAILURE("block row %zu out of order", block_row);
  ++t.next_block_row;
  const GroupGeometry& g = t.geometry;
  // Rows past the frame (the padding of the last blocks) are not taken.
  const size_t luma_end = std::min<size_t>(8 * (block_row + 1), g.height);
  for (size_t y = t.luma_rows; y < luma_end; ++y) TakeLumaRow(t, y);
  t.luma_rows = std::max(t.luma_rows, luma_end);
  // A chroma block row comes with the first luma block row it covers.
  if (((block_row >> vshift_) << vshift_) == block_row) {
    const size_t chroma_end = std::min<size_t>(8 * ((block_row >> vshift_) + 1), g.chroma_height);
    for (size_t y = t.chroma_rows; y < chroma_end; ++y) TakeChromaRow(t, y);
    t.chroma_rows = std::max(t.chroma_rows, chroma_end);
  }
  WriteReadyRows(t);
  return STATUS_OK;
}

void YCbCrByteOutput::WriteReadyRows(ThreadRows& t) {
  const GroupGeometry& g = t.geometry;
  // Columns shared with a neighbour are the border pass's.
  const size_t first = g.left ? 1 : 0;
  const size_t end = g.width - (g.right ? 1 : 0);
  for (; t.next_row < g.height && t.next_row < t.luma_rows; ++t.next_row) {
    const size_t y = t.next_row;
    const size_t cy = y >> vshift_;
    size_t neighbour = cy;
    if (vshift_ != 0) {
      // The chroma row the vertical upsampling mixes in: above for even
      // rows, below for odd ones, mirrored at the frame's edges; at a
      // neighbour's edge the row is the border pass's.
      if ((y & 1) == 0) {
        if (cy == 0 && g.top) continue;
        neighbour = cy == 0 ? 0 : cy - 1;
      } else {
        if (cy + 1 >= g.chroma_height && g.bottom) continue;
        neighbour = cy + 1 >= g.chroma_height ? cy : cy + 1;
      }
    }
    if (std::max(cy, neighbour) >= t.chroma_rows) break;
    const float* cb[2] = {WideChromaRow(t, 0, cy) + first,
                          vshift_ != 0 ? WideChromaRow(t, 0, neighbour) + first : nullptr};
    const float* cr[2] = {WideChromaRow(t, 1, cy) + first,
                          vshift_ != 0 ? WideChromaRow(t, 1, neighbour) + first : nullptr};
    if (end > first) {
      WriteRow(t, g.y0 + y, g.x0 + first, end - first, cb, LumaRow(t, y) + first, cr);
    }
  }
}

void YCbCrByteOutput::WriteRow(ThreadRows& t, size_t y, size_t x0, size_t count,
                               const float* const cb[2], const float* luma,
                               const float* const cr[2]) {
  if (y >= height_ || x0 >= width_) return;
  count = std::min(count, width_ - x0);
  const size_t channels = sink_.channels;
  const ByteDither dither{DitherRow(y), x0, false};
  if (sink_.run_opaque == nullptr) {
    uint8_t* out = sink_.buffer + y * sink_.stride + x0 * channels;
    YCbCrToBytes(cb[0], luma, cr[0], cb[1], cr[1], count, dither, channels, out);
    return;
  }
  YCbCrToBytes(cb[0], luma, cr[0], cb[1], cr[1], count, dither, channels, t.staging);
  sink_.callbacks.run(sink_.run_opaque, static_cast<size_t>(&t - threads_.data()), x0, y, count,
                      t.staging);
}

void YCbCrByteOutput::WriteColumn(ThreadRows& t, size_t x, size_t y0, size_t first,
                                  size_t last, const float* cb, const float* luma,
                                  const float* cr) {
  if (x >= width_ || first >= last) return;
  float* dither = t.scratch + kColumnDither * kRowStride;
  for (size_t i = first; i < last; ++i) dither[i] = DitherRow(y0 + i)[x & 7];
  const size_t channels = sink_.channels;
  const size_t count = last - first;
  YCbCrToBytes(cb + first, luma + first, cr + first, nullptr, nullptr, count,
               ByteDither{dither + first, 0, true}, channels, t.staging);
  const size_t thread = static_cast<size_t>(&t - threads_.data());
  for (size_t i = 0; i < count && y0 + first + i < height_; ++i) {
    const uint8_t* pixel = t.staging + i * channels;
    const size_t y = y0 + first + i;
    if (sink_.run_opaque != nullptr) {
      sink_.callbacks.run(sink_.run_opaque, thread, x, y, 1, pixel);
    } else {
      memcpy(sink_.buffer + y * sink_.stride + x * channels, pixel, channels);
    }
  }
}

Status YCbCrByteOutput::FinishGroup(size_t thread) {
  if (thread >= threads_.size() || !threads_[thread].drawing) {
    return VOG_FAILURE("group end without a group being drawn");
  }
  ThreadRows& t = threads_[thread];
  t.drawing = false;
  const GroupGeometry& g = t.geometry;
  if (t.next_row != g.height) return VOG_FAILURE("group %zu ended short of rows", g.group);
  if (drawn_ == nullptr) return STATUS_OK;
  // Sequentially consistent: of two neighbours drawn at once, at least one
  // sees the other's flag after setting its own.
  drawn_[g.group].store(1);
  for (size_t y = g.gy == 0 ? 0 : g.gy - 1; y <= g.gy + 1 && y < grid_.ysize_groups; ++y) {
    for (size_t x = g.gx == 0 ? 0 : g.gx - 1; x <= g.gx + 1 && x < grid_.xsize_groups; ++x) {
      TryBorders(y * grid_.xsize_groups + x, thread);
    }
  }
  return STATUS_OK;
}

void YCbCrByteOutput::TryBorders(size_t group, size_t thread) {
  const GroupGeometry g = Geometry(group);
  if (!g.left && !g.right && !g.top && !g.bottom) return;
  for (size_t y = g.gy == 0 ? 0 : g.gy - 1; y <= g.gy + 1 && y < grid_.ysize_groups; ++y) {
    for (size_t x = g.gx == 0 ? 0 : g.gx - 1; x <= g.gx + 1 && x < grid_.xsize_groups; ++x) {
      if (drawn_[y * grid_.xsize_groups + x].load() == 0) return;
    }
  }
  if (borders_taken_[group].exchange(1) != 0) return;
  WriteBorders(g, threads_[thread]);
}

void YCbCrByteOutput::WriteBorders(const GroupGeometry& g, ThreadRows& t) {
  if (g.top) WriteBorderRow(g, t, true);
  if (g.bottom) WriteBorderRow(g, t, false);
  if (g.left) WriteBorderColumn(g, t, true);
  if (g.right) WriteBorderColumn(g, t, false);
}

void YCbCrByteOutput::WriteBorderRow(const GroupGeometry& g, ThreadRows& t, bool top) {
  const size_t columns = grid_.xsize_groups;
  const size_t w = g.chroma_width;
  // The group's own edge row and the facing edge row of the group above or
  // below, each widened by the samples of the groups beside them (or
  // mirrored at the frame's edges).
  const size_t other = top ? g.group - columns : g.group + columns;
  const Edge own_edge = top ? kTopRow : kBottomRow;
  const Edge other_edge = top ? kBottomRow : kTopRow;
  const float* cb[2];
  const float* cr[2];
  for (size_t c = 0; c < 2; ++c) {
    for (size_t k = 0; k < 2; ++k) {
      const size_t source = k == 0 ? g.group : other;
      const Edge edge = k == 0 ? own_edge : other_edge;
      float* row = t.scratch + ((k == 0 ? kCentre : kNeighbour) + c) * kRowStride + kMargin;
      memcpy(row, EdgeOf(source, 1 + c, edge), w * sizeof(float));
      row[-1] = g.gx > 0 ? EdgeOf(source - 1, 1 + c, edge)[ShiftCeil(grid_.group_dim, hshift_) - 1]
                         : row[0];
      row[w] = g.gx + 1 < columns ? EdgeOf(source + 1, 1 + c, edge)[0] : row[w - 1];
      const float* wide = row;
      if (hshift_ != 0) {
        float* upsampled = t.scratch + ((k == 0 ? kWideCentre : kWideNeighbour) + c) * kRowStride;
        UpsampleChromaHorizontally(row, RoundUp4(w), upsampled);
        wide = upsampled;
      }
      (c == 0 ? cb : cr)[k] = wide;
    }
  }
  const float* luma = EdgeOf(g.group, 0, own_edge);
  WriteRow(t, g.y0 + (top ? 0 : g.height - 1), g.x0, g.width, cb, luma, cr);
}

void YCbCrByteOutput::WriteBorderColumn(const GroupGeometry& g, ThreadRows& t, bool left) {
  const size_t h = g.chroma_height;
  const size_t other = left ? g.group - 1 : g.group + 1;
  const Edge own_edge = left ? kLeftColumn : kRightColumn;
  const Edge other_edge = left ? kRightColumn : kLeftColumn;
  const float* wide[2];
  for (size_t c = 0; c < 2; ++c) {
    // The horizontal upsampling of the edge column: the group's own sample
    // mixed with the neighbour's beside it (the vertical kernel's Mix, one
    // lane per row).
    float* mixed = t.scratch + (kColumnMix + c) * kRowStride + kMargin;
    float* unused = t.scratch + (kColumnWide + 2 * c) * kRowStride;
    const float* neighbour = EdgeOf(other, 1 + c, other_edge);
    UpsampleChromaVertically(neighbour, EdgeOf(g.group, 1 + c, own_edge), neighbour,
                             RoundUp4(h), mixed, unused);
    wide[c] = mixed;
    if (vshift_ == 0) continue;
    // Then the vertical upsampling along the column, mirrored at the
    // frame's top and bottom (rows that would mix across a neighbour's edge
    // are the border rows').
    mixed[-1] = mixed[0];
    mixed[h] = mixed[h - 1];
    float* column = t.scratch + (kColumnWide + 2 * c) * kRowStride;
    UpsampleChromaHorizontally(mixed, RoundUp4(h), column);
    wide[c] = column;
  }
  const size_t first = g.top ? 1 : 0;
  const size_t last = g.height - (g.bottom ? 1 : 0);
  WriteColumn(t, g.x0 + (left ? 0 : g.width - 1), g.y0, first, last, wide[0],
              EdgeOf(g.group, 0, own_edge), wide[1]);
}

void YCbCrByteOutput::SetDisabledForTest(bool disabled) {
  disabled_for_test.store(disabled, std::memory_order_relaxed);
}

uint64_t YCbCrByteOutput::FramesForTest() {
  return frames_for_test.load(std::memory_order_relaxed);
}

}  // namespace vog
