// SPDX-License-Identifier: BSD-3-Clause
// The direct 8-bit output of YCbCr frames made of 8 × 8 DCT blocks alone
// (recompressed JPEG files): which frames may take it, and the writer that
// turns each group's inverse-transformed rows into the caller's pixels while
// the group is drawn, with no float render pipeline in between.
#ifndef RENDER_YCBCR_BYTE_OUTPUT_H_
#define RENDER_YCBCR_BYTE_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/status.h"
#include "render/image_output_target.h"
#include "render/output_sink.h"

namespace vog {

// Whether frame `header` of `image` may go from its blocks straight to
// `main_output`, giving the bytes the float pipeline would. The other
// arguments are the rest of the caller's outputs and settings as the output
// stage would take them, the transform types the frame uses (a bit per
// type) and the stages the pipeline would run ahead of its output stage:
// only the chroma upsampling and the YCbCr conversion may be among them.
// Each condition says why it is needed.
bool CanWriteYCbCrBytesDirectly(const FrameHeader& header, const ImageMetadata& image,
                                const ImageOutputTarget& main_output,
                                const std::vector<ImageOutputTarget>& extra_outputs,
                                bool unpremultiply_alpha, uint32_t undo_orientation,
                                uint32_t used_transforms, size_t stages_before_output);

// Writes the pixels of the frames CanWriteYCbCrBytesDirectly accepts. Each
// group's blocks are drawn, a block row at a time, into small per-thread
// rings of rows; every output row whose samples are there is converted
// (chroma upsampling, YCbCr to RGB, 8-bit quantization with the dither,
// interleaving) into the caller's buffer or run callbacks as the output
// stage would. With subsampled chroma the pixels along a border between two
// groups also need the neighbour's chroma: each group keeps its edge rows
// and columns, and the first group to find all its neighbours drawn writes
// its border pixels from them. Owns the run opaque of its last init.
class YCbCrByteOutput {
 public:
  // `target` is the caller's main output of `width` × `height` pixels, for
  // the frame of `header` (its grid and chroma subsampling).
  static ValueOrStatus<std::unique_ptr<YCbCrByteOutput>> Create(const ImageOutputTarget& target,
                                                                size_t width, size_t height,
                                                                const FrameHeader& header,
                                                                const VogMemoryManager* manager);
  YCbCrByteOutput(const YCbCrByteOutput&) = delete;
  YCbCrByteOutput& operator=(const YCbCrByteOutput&) = delete;
  ~YCbCrByteOutput();

  // Before a parallel loop of `num_threads` threads: the callbacks' init
  // (after destroying the previous one), or the check that the buffer holds
  // the whole output; and the threads' rows.
  Status PrepareForThreads(size_t num_threads);

  // Forgets that `group` was drawn, so that its next drawing writes its
  // border pixels and its neighbours' again. Outside parallel loops.
  void ClearDone(size_t group);

  // Drawing one group on thread `thread` (below the prepared count): the
  // group's blocks go, a block row at a time, to the 8 rows at
  // BlockRow(thread, c, row) (row of channel c's own block grid, relative
  // to the group; rows RowStride() floats apart), and each finished block
  // row of the luma grid is reported. Fails when the thread was not
  // prepared, the group is outside the frame or rows come out of order.
  Status StartGroup(size_t group, size_t thread);
  float* BlockRow(size_t thread, size_t channel, size_t block_row) const;
  size_t RowStride() const { return kRowStride; }
  Status FinishBlockRow(size_t thread, size_t block_row);
  // After the group's last block row: counts the group drawn and writes the
  // border pixels that became computable.
  Status FinishGroup(size_t thread);

  // Test support, process-wide. While disabled, no frame takes the direct
  // output (the float pipeline is the oracle of its tests).
  static void SetDisabledForTest(bool disabled);
  // The writers made so far: one for every frame that took the direct
  // output.
  static uint64_t FramesForTest();

 private:
  // Floats of a ring row: a margin of 16 on each side of a group's width.
  static constexpr size_t kMargin = 16;
  static constexpr size_t kRowStride = 256 + 2 * kMargin;
  // Rows of each ring (a power of two; enough for two block rows of
  // chroma and the rows still waiting for the next block row).
  static constexpr size_t kRingRows = 16;

  // The edges of a group kept for its border pixels and its neighbours'.
  enum Edge : size_t {
    kTopRow = 0,
    kBottomRow = 1,
    kLeftColumn = 2,
    kRightColumn = 3,
  };
  // Edges of the luma, then of each chroma channel, 256 floats each.
  static constexpr size_t kEdgeFloats = 256;
  static constexpr size_t kEdgesPerGroup = 12;

  // A group's place and size, and which of its sides share chroma with a
  // neighbour (whose pixels the group leaves for its border pass).
  struct GroupGeometry {
    size_t group = 0;
    size_t gx = 0;
    size_t gy = 0;
    size_t x0 = 0;
    size_t y0 = 0;
    size_t width = 0;
    size_t height = 0;
    size_t chroma_width = 0;
    size_t chroma_height = 0;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
  };

  struct ThreadRows {
    AlignedBuffer memory;
    // Rings: luma (channel 1), chroma (channels 0 and 2) and, when chroma is
    // horizontally subsampled, its horizontally upsampled rows.
    float* luma = nullptr;
    float* chroma[2] = {nullptr, nullptr};
    float* upsampled[2] = {nullptr, nullptr};
    // Scratch rows of the border pass.
    float* scratch = nullptr;
    // One run of interleaved pixels (callbacks and columns).
    uint8_t* staging = nullptr;
    GroupGeometry geometry;
    bool drawing = false;
    size_t next_block_row = 0;
    size_t next_row = 0;
    size_t luma_rows = 0;
    size_t chroma_rows = 0;
  };

  YCbCrByteOutput(const OutputSink& sink, size_t width, size_t height, const FrameGrid& grid,
                  size_t hshift, size_t vshift, const VogMemoryManager* manager);

  GroupGeometry Geometry(size_t group) const;
  float* LumaRow(const ThreadRows& t, size_t y) const {
    return t.luma + (y & (kRingRows - 1)) * kRowStride + kMargin;
  }
  float* ChromaRow(const ThreadRows& t, size_t c, size_t y) const {
    return t.chroma[c] + (y & (kRingRows - 1)) * kRowStride + kMargin;
  }
  // The chroma row at full width: upsampled when chroma is horizontally
  // subsampled.
  const float* WideChromaRow(const ThreadRows& t, size_t c, size_t y) const {
    return hshift_ != 0 ? t.upsampled[c] + (y & (kRingRows - 1)) * kRowStride
                        : ChromaRow(t, c, y);
  }
  float* EdgeOf(size_t group, size_t plane, Edge edge) const {
    return edges_.As<float>() + (group * kEdgesPerGroup + plane * 4 + edge) * kEdgeFloats;
  }

  void TakeChromaRow(ThreadRows& t, size_t y);
  void TakeLumaRow(ThreadRows& t, size_t y);
  void WriteReadyRows(ThreadRows& t);
  // Pixels [x0, x0 + count) of output row y (clipped to the output) from
  // full-width rows whose first sample is pixel x0.
  void WriteRow(ThreadRows& t, size_t y, size_t x0, size_t count, const float* const cb[2],
                const float* luma, const float* const cr[2]);
  // Pixels (x, y0 + i) for i in [first, last) of a column, one row each.
  void WriteColumn(ThreadRows& t, size_t x, size_t y0, size_t first, size_t last,
                   const float* cb, const float* luma, const float* cr);
  void TryBorders(size_t group, size_t thread);
  void WriteBorders(const GroupGeometry& g, ThreadRows& t);
  void WriteBorderRow(const GroupGeometry& g, ThreadRows& t, bool top);
  void WriteBorderColumn(const GroupGeometry& g, ThreadRows& t, bool left);

  OutputSink sink_;
  size_t width_;
  size_t height_;
  FrameGrid grid_;
  size_t hshift_;
  size_t vshift_;
  const VogMemoryManager* memory_manager_;
  std::vector<ThreadRows> threads_;
  size_t num_threads_ = 0;
  // With subsampled chroma: the groups' edges, and per group whether it is
  // drawn and whether its border pixels were taken on by a thread.
  AlignedBuffer edges_;
  std::unique_ptr<std::atomic<uint8_t>[]> drawn_;
  std::unique_ptr<std::atomic<uint8_t>[]> borders_taken_;
};

// The group of the frame one thread draws into the direct output.
struct YCbCrGroupRows {
  YCbCrByteOutput* output = nullptr;
  size_t thread = 0;
};

}  // namespace vog

#endif  // RENDER_YCBCR_BYTE_OUTPUT_H_
