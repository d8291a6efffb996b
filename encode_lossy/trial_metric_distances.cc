// SPDX-License-Identifier: BSD-3-Clause
// The metric's distances of a trial encode, a group row and a band of
// columns at a time.
#include "encode_lossy/trial_metric_distances.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/allocator.h"
#include "core/colour_encoding.h"
#include "core/huge_pages.h"
#include "core/image_colour_transform.h"
#include "core/image_headers.h"
#include "core/image_ops.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/encode_decode_roundtrip.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/metric_row_stripe.h"
#include "encode_lossy/quant_field_varblocks.h"
#include "encode_lossy/trial_render.h"

namespace vog {
namespace {

// Rows converted and measured together, and the reference's rows read at
// once: larger steps keep more threads busy between their waits, smaller
// ones hold fewer of the reference's rows.
constexpr uint64_t kChunkRows = 64;
// Rows the render's window holds beyond a group row: the pipeline's borders
// are a few rows.
constexpr uint64_t kSpareRows = 32;
// Stripes of the metric are at least this wide (narrower ones would
// measure the columns of their reach more often than their own).
constexpr uint64_t kMinStripeColumns = 256;
// A frame wider than this is rendered and measured in passes over columns
// of about this width, one after the other, each with the columns of its
// neighbours that its own columns read: the render's and the metric's rows
// of one pass are held at a time, some two thousand columns' worth as a
// chunked frame holds, for the two group columns at each cut that both
// passes render.
constexpr uint64_t kPassColumns = 2560;

// Blocks at least this large go back to the system when freed.
constexpr size_t kReleaseMinBytes = size_t{256} << 10;
// The bytes in front of each block that hold its size: a multiple of any
// alignment the manager below gives.
constexpr size_t kBlockHeader = 64;

}  // namespace

// A memory manager over another that gives the pages of large blocks back
// to the system before they go back to the other, which may keep them
// resident: the trials' buffers, made and freed over and over among the
// frame's blocks that stay, would otherwise leave behind them, resident,
// the holes they made in the heap. Every block must be freed before the
// manager is destroyed.
class TrialMetric::PageReleasingManager {
 public:
  explicit PageReleasingManager(const VogMemoryManager* base) : base_(base) {
    manager_.opaque = this;
    manager_.alloc = &Alloc;
    manager_.free = &Free;
  }
  PageReleasingManager(const PageReleasingManager&) = delete;
  PageReleasingManager& operator=(const PageReleasingManager&) = delete;
  const VogMemoryManager* get() const { return &manager_; }

 private:
  static void* Alloc(void* opaque, size_t size) {
    const PageReleasingManager* self = static_cast<const PageReleasingManager*>(opaque);
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MemoryManagerAlloc(self->base_, size + kBlockHeader));
    if (block == nullptr) return nullptr;
    memcpy(block, &size, sizeof(size));
    return block + kBlockHeader;
  }
  static void Free(void* opaque, void* address) {
    if (address == nullptr) return;
    const PageReleasingManager* self = static_cast<const PageReleasingManager*>(opaque);
    uint8_t* block = static_cast<uint8_t*>(address) - kBlockHeader;
    size_t size;
    memcpy(&size, block, sizeof(size));
    if (size >= kReleaseMinBytes) ReleasePages(address, size);
    MemoryManagerFree(self->base_, block);
  }

  const VogMemoryManager* base_;
  VogMemoryManager manager_;
};

namespace {

// Each thread's coefficients of the group it decodes, computed as the
// frame's coefficients are, into one row of images of its own.
class TrialGroupCoefficients : public GroupCoefficientSource {
 public:
  TrialGroupCoefficients(const VogMemoryManager* manager, EncoderPassState* state,
                         const ThreePlaneImage& xyb, size_t num_passes)
      : manager_(manager), state_(state), xyb_(xyb), num_passes_(num_passes) {}

  // The most coefficients of one varblock per channel, before the groups.
  void SetMaxCoefficients(size_t max_coefficients) { max_coefficients_ = max_coefficients; }
  // The raw quant field before the groups adjust it, which every group
  // starts from again: a group rendered by two passes is computed twice.
  Status KeepRawQuantField() {
    const ImagePlane& field = state_->raw_quant_field;
    if (raw_quant_.xsize() != field.xsize() || raw_quant_.ysize() != field.ysize()) {
      VOG_ASSIGN_OR_RETURN(raw_quant_, CreatePlane(manager_, field.xsize(), field.ysize(),
                                                   sizeof(int32_t), 0));
    }
    return CopyPlane(field, &raw_quant_);
  }

  Status PrepareThreads(size_t threads) override {
    for (std::unique_ptr<ThreadCoefficients>& thread : threads_) {
      VOG_RETURN_IF_ERROR(thread->scratch.Allocate(manager_, max_coefficients_));
    }
    while (threads_.size() < threads) {
      std::unique_ptr<ThreadCoefficients> thread(new (std::nothrow) ThreadCoefficients());
      if (thread == nullptr) return VOG_FAILURE("out of memory for a thread's coefficients");
      VOG_RETURN_IF_ERROR(thread->scratch.Allocate(manager_, max_coefficients_));
      for (size_t p = 0; p < num_passes_; ++p) {
        VOG_ASSIGN_OR_RETURN(MemoryManagerPtr<AcCoefficientImage> image,
                             CreateAcCoefficientImage(manager_, kGroupCoefficientSamples, 1));
        thread->passes.push_back(std::move(image));
      }
      threads_.push_back(std::move(thread));
    }
    return STATUS_OK;
  }

  Status MakeGroup(uint32_t group, size_t thread,
                   const std::vector<MemoryManagerPtr<AcCoefficientImage>>** passes,
                   size_t* row) override {
    if (thread >= threads_.size()) return VOG_FAILURE("coefficients of thread %zu", thread);
    ThreadCoefficients& own = *threads_[thread];
    const Rect blocks = GroupBlockRectOf(state_->frame_grid, group);
    if (!blocks.FitsIn(raw_quant_.xsize(), raw_quant_.ysize())) {
      return VOG_FAILURE("group %u outside the kept quant field", group);
    }
    for (uint64_t by = blocks.y0; by < blocks.y0 + blocks.ysize; ++by) {
      memcpy(state_->raw_quant_field.Row<int32_t>(by) + blocks.x0,
             raw_quant_.Row<int32_t>(by) + blocks.x0, blocks.xsize * sizeof(int32_t));
    }
    GroupCoefficientOutputs outputs;
    outputs.passes = &own.passes;
    outputs.row = 0;
    VOG_RETURN_IF_ERROR(
        ComputeGroupCoefficients(group, state_, xyb_, 0, 0, outputs, own.scratch));
    *passes = &own.passes;
    *row = 0;
    return STATUS_OK;
  }

 private:
  struct ThreadCoefficients {
    std::vector<MemoryManagerPtr<AcCoefficientImage>> passes;
    GroupCoefficientScratch scratch;
  };
  const VogMemoryManager* manager_;
  EncoderPassState* state_;
  const ThreePlaneImage& xyb_;
  size_t max_coefficients_ = 0;
  const size_t num_passes_;
  std::vector<std::unique_ptr<ThreadCoefficients>> threads_;
  ImagePlane raw_quant_;
};

// The render's rows as the pipeline hands them out (runs of any row, in any
// order, from any thread), columns [x0, x1) of them, in a ring of
// `capacity` rows from the first row not yet released; a row is complete
// once all its pixels in the columns came.
class RenderedRows {
 public:
  RenderedRows() = default;
  RenderedRows(const RenderedRows&) = delete;
  RenderedRows& operator=(const RenderedRows&) = delete;
  // The rows' pages go back to the system before the planes go back to
  // their manager, which may keep freed blocks resident.
  ~RenderedRows() { ReleaseRows(&ring_, 0, capacity_); }

  // Room for `max_columns` columns of a frame `height` rows high.
  Status Init(const VogMemoryManager* manager, uint64_t max_columns, uint64_t height,
              uint64_t capacity) {
    height_ = height;
    capacity_ = capacity;
    VOG_ASSIGN_OR_RETURN(ring_, CreateThreePlaneImage(manager, max_columns, capacity));
    counts_.reset(new (std::nothrow) std::atomic<uint64_t>[capacity]);
    if (counts_ == nullptr) return VOG_FAILURE("out of memory for the render's row counts");
    return Reset(0, 0);
  }

  // Back to the first row, for a render of which columns [x0, x1) are kept.
  Status Reset(uint64_t x0, uint64_t x1) {
    if (x1 < x0 || x1 - x0 > ring_.xsize()) return VOG_FAILURE("render columns past the window");
    x0_ = x0;
    x1_ = x1;
    for (uint64_t i = 0; i < capacity_; ++i) counts_[i].store(0);
    first_ = 0;
    failed_.store(false);
    return STATUS_OK;
  }

  ImageOutputCallbacks Callbacks() {
    ImageOutputCallbacks callbacks;
    callbacks.init = [](void* opaque, size_t, size_t) { return opaque; };
    callbacks.run = [](void* opaque, size_t, size_t x, size_t y, size_t num_pixels,
                       const void* pixels) {
      static_cast<RenderedRows*>(opaque)->Take(x, y, num_pixels, static_cast<const float*>(pixels));
    };
    callbacks.init_opaque = this;
    return callbacks;
  }

  bool failed() const { return failed_.load(); }
  // The end of the complete rows that follow the released ones.
  uint64_t CompleteEnd() const {
    uint64_t end = first_;
    while (end < height_ && end < first_ + capacity_ &&
           counts_[end % capacity_].load(std::memory_order_acquire) == x1_ - x0_) {
      ++end;
    }
    return end;
  }
  // Plane c of row y, which the ring holds, from column x0.
  float* Row(size_t c, uint64_t y) { return ring_.Row<float>(c, y % capacity_); }
  const float* Row(size_t c, uint64_t y) const { return ring_.Row<float>(c, y % capacity_); }
  // Gives the ring's first rows up to `end` back for the rows below.
  void ReleaseTo(uint64_t end) {
    for (; first_ < end; ++first_) counts_[first_ % capacity_].store(0);
  }

 private:
  void Take(size_t x, size_t y, size_t n, const float* pixels) {
    // Only the kept columns.
    const uint64_t begin = std::max<uint64_t>(x, x0_), end = std::min<uint64_t>(x + n, x1_);
    if (begin >= end) return;
    if (y < first_ || y >= first_ + capacity_ || y >= height_) {
      failed_.store(true);
      return;
    }
    float* rows[3] = {Row(0, y), Row(1, y), Row(2, y)};
    for (uint64_t i = begin; i < end; ++i) {
      for (size_t c = 0; c < 3; ++c) rows[c][i - x0_] = pixels[3 * (i - x) + c];
    }
    if (counts_[y % capacity_].fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) >
        x1_ - x0_) {
      failed_.store(true);
    }
  }

  uint64_t height_ = 0, capacity_ = 0;
  uint64_t x0_ = 0, x1_ = 0;
  ThreePlaneImage ring_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  // Rows before it are released; read by the callbacks only between the
  // render calls that release rows.
  uint64_t first_ = 0;
  std::atomic<bool> failed_{false};
};

// The conversion of the render's rows to linear light, as the comparator
// converts a decoded pack.
class LinearConversion {
 public:
  LinearConversion(const VogMemoryManager* manager, const VogCmsInterface& cms)
      : manager_(manager), transform_(manager, cms) {}

  Status Init(const ColourEncoding& source, bool has_black, uint64_t width,
              float intensity_target) {
    const ColourEncoding& target = LinearColourEncodings(source.IsGrey());
    needed_ = !SameColourEncoding(source, target) || has_black;
    source_ = &source;
    target_ = &target;
    width_ = width;
    intensity_target_ = intensity_target;
    if (needed_ && source.cmyk) {
      // The render's extra channels, the black ink among them, are zeros.
      VOG_ASSIGN_OR_RETURN(black_, CreateFloatPlane(manager_, width, 1));
      ZeroFillPlane(&black_);
    }
    return STATUS_OK;
  }

  // Rows [y0, y1) of `rows`, `columns` samples each, in place.
  Status Convert(RenderedRows* rows, uint64_t y0, uint64_t y1, uint64_t columns,
                 const ParallelRunnerHandle& pool) {
    if (columns > width_) return VOG_FAILURE("conversion of %llu columns",
                                             static_cast<unsigned long long>(columns));
    if (!needed_) return STATUS_OK;
    return RunTasksWithInit(
        pool, static_cast<uint32_t>(y1 - y0),
        [&](size_t threads) -> Status {
          if (threads_ == 0) {
            if (source_ == nullptr) return VOG_FAILURE("conversion without its encodings");
            const Status status =
                transform_.Init(*source_, *target_, width_, threads, intensity_target_);
            if (!status.ok()) return VOG_FAILURE("conversion to linear light failed");
            threads_ = threads;
            // The transform holds what it needs of the encodings, which
            // need not outlive this call.
            source_ = nullptr;
          }
          if (threads > threads_) return VOG_FAILURE("conversion of %zu threads", threads);
          return STATUS_OK;
        },
        [&](uint32_t i, size_t thread) -> Status {
          const uint64_t y = y0 + i;
          float* out[3] = {rows->Row(0, y), rows->Row(1, y), rows->Row(2, y)};
          const float* in[4] = {out[0], out[1], out[2],
                                black_.xsize() != 0 ? black_.Row<float>(0) : nullptr};
          const Status status = transform_.RunPlanarRow(thread, in, columns, out);
          if (!status.ok()) return VOG_FAILURE("conversion to linear light failed");
          return STATUS_OK;
        });
  }

 private:
  const VogMemoryManager* manager_;
  ImageColourTransform transform_;
  bool needed_ = false;
  const ColourEncoding* source_ = nullptr;
  const ColourEncoding* target_ = nullptr;
  uint64_t width_ = 0;
  float intensity_target_ = 0;
  size_t threads_ = 0;
  ImagePlane black_;
};

// The metric over vertical stripes of a pass's columns that run side by
// side, each measured with kMetricRowReach columns of its neighbours on
// either side, and their maps' own columns added to the varblock sums. The
// cuts lie where the sums allow them, between varblocks.
class StripedMetric {
 public:
  // Before the rows of a pass over columns [x0, x1) of a frame of width ×
  // height, which the sums may cut at x0 and x1: as many stripes as
  // `threads` (fewer for narrow passes), measured anew; the stripes' rows of
  // earlier passes serve again.
  Status Init(const VogMemoryManager* manager, uint64_t x0, uint64_t x1, uint64_t width,
              uint64_t height, const MetricParams& params, size_t threads,
              const VarblockDistanceSums& sums) {
    const uint64_t columns = x1 - x0;
    const uint64_t wanted = std::max<uint64_t>(
        1, std::min<uint64_t>(threads, columns / kMinStripeColumns));
    const uint64_t share = (columns + wanted - 1) / wanted;
    count_ = 0;
    for (uint64_t k = 0, start = x0; k < wanted && start < x1; ++k) {
      const uint64_t end = k + 1 == wanted ? x1 : std::min(x1, sums.NextCut(start + share));
      if (count_ == stripes_.size()) {
        std::unique_ptr<Stripe> stripe(new (std::nothrow) Stripe());
        if (stripe == nullptr) return VOG_FAILURE("out of memory for the metric's stripes");
        stripes_.push_back(std::move(stripe));
      }
      Stripe& stripe = *stripes_[count_++];
      stripe.x0 = start;
      stripe.x1 = end;
      stripe.begin = stripe.x0 > kMetricRowReach ? stripe.x0 - kMetricRowReach : 0;
      stripe.end = std::min(width, stripe.x1 + kMetricRowReach);
      VOG_RETURN_IF_ERROR(stripe.metric.Init(manager, stripe.end - stripe.begin, height, params));
      start = end;
    }
    return STATUS_OK;
  }

  // Rows [y0, y1) of the reference (`reference`, its row 0 at y0) and of
  // the render, both from column `first`.
  Status AddRows(const ThreePlaneImage& reference, const RenderedRows& rendered, uint64_t first,
                 uint64_t y0, uint64_t y1, VarblockDistanceSums* sums,
                 const ParallelRunnerHandle& pool) {
    return RunTasks(pool, static_cast<uint32_t>(count_), [&](uint32_t k, size_t) -> Status {
      Stripe& stripe = *stripes_[k];
      const MetricRowStripe::RowSink sink = [&](size_t y, const float* row) {
        sums->AddRow(y, stripe.x0, stripe.x1, row + (stripe.x0 - stripe.begin));
        return Status(STATUS_OK);
      };
      if (stripe.begin < first) return VOG_FAILURE("stripe outside the pass's columns");
      const uint64_t offset = stripe.begin - first;
      for (uint64_t y = y0; y < y1; ++y) {
        const float* ref[3];
        const float* cmp[3];
        for (size_t c = 0; c < 3; ++c) {
          ref[c] = reference.Row<float>(c, y - y0) + offset;
          cmp[c] = rendered.Row(c, y) + offset;
        }
        VOG_RETURN_IF_ERROR(stripe.metric.AddRows(ref, cmp, sink));
      }
      return STATUS_OK;
    });
  }

 private:
  struct Stripe {
    // Its own columns and those measured.
    uint64_t x0 = 0, x1 = 0, begin = 0, end = 0;
    MetricRowStripe metric;
  };
  std::vector<std::unique_ptr<Stripe>> stripes_;
  uint64_t count_ = 0;
};

// The thread count of the loops `pool` runs (of more than one task: a
// runner may run a single one on the calling thread).
ValueOrStatus<size_t> ThreadsOf(const ParallelRunnerHandle& pool) {
  size_t threads = 1;
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      pool, 2,
      [&](size_t n) -> Status {
        threads = n;
        return STATUS_OK;
      },
      [](uint32_t, size_t) -> Status { return STATUS_OK; }));
  return threads;
}

bool HasBlackChannel(const ImageMetadata& image) {
  for (const ExtraChannelInfo& info : image.extra_channel_info) {
    if (info.type == ExtraChannelType::kBlack) return true;
  }
  return false;
}

}  // namespace

LinearRowReader RowsOfImage(const ThreePlaneImage& image) {
  return [&image](const VogMemoryManager* manager,
                  const Rect& rect) -> ValueOrStatus<ThreePlaneImage> {
    if (rect.empty() || !rect.FitsIn(image.xsize(), image.ysize())) {
      return VOG_FAILURE("pixels outside an image of %ux%u", image.xsize(), image.ysize());
    }
    VOG_ASSIGN_OR_RETURN(ThreePlaneImage rows,
                         CreateThreePlaneImage(manager, rect.xsize, rect.ysize));
    VOG_RETURN_IF_ERROR(
        CopyThreePlaneImageRect(image, rect, &rows, Rect{0, 0, rect.xsize, rect.ysize}));
    return rows;
  };
}

struct TrialMetric::Buffers {
  Buffers(const VogMemoryManager* manager, EncoderPassState* state, const ThreePlaneImage& xyb,
          size_t num_passes, const VogCmsInterface& cms)
      : coefficients(manager, state, xyb, num_passes), linear(manager, cms) {}
  TrialGroupCoefficients coefficients;
  RenderedRows rendered;
  LinearConversion linear;
  bool linear_ready = false;
  VarblockDistanceSums sums;
  StripedMetric metric;
  size_t threads = 1;
};

TrialMetric::TrialMetric(const FrameHeader& header, const ThreePlaneImage& xyb,
                         EncoderPassState* state, const LinearRowReader& reference,
                         const MetricParams& params, uint64_t tile_side,
                         const VogCmsInterface& cms)
    : header_(header),
      xyb_(xyb),
      state_(state),
      reference_(reference),
      params_(params),
      tile_side_(tile_side),
      cms_(cms),
      manager_(new (std::nothrow) PageReleasingManager(state->memory_manager)) {}

TrialMetric::~TrialMetric() = default;

ValueOrStatus<ImagePlane> TrialMetric::Distances(const ParallelRunnerHandle& pool) {
  EncoderPassState* state = state_;
  const FrameHeader& header = header_;
  if (state->metadata == nullptr) return VOG_FAILURE("trial decode without image metadata");
  if (xyb_.ysize() % 8 != 0) {
    return VOG_FAILURE("working image of %llu rows",
                       static_cast<unsigned long long>(xyb_.ysize()));
  }
  if (manager_ == nullptr) return VOG_FAILURE("out of memory for the trial's manager");
  // The trial's own blocks; the state's stay with the state's manager.
  const VogMemoryManager* manager = manager_->get();
  const FrameGrid& grid = state->frame_grid;
  const uint64_t width = grid.xsize_upsampled, height = grid.ysize_upsampled;
  if (width < kMetricMinSide || height < kMetricMinSide) {
    return VOG_FAILURE("a metric of %llux%llu pixels", static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height));
  }
  const ImageMetadata& image = state->metadata->image_metadata;
  // A group covers this many rows and columns of the render. A group row
  // renders its rows, and the pipeline hands out the last few of them (its
  // borders) with the next group row: the rows made after a group row are
  // measured before the next.
  const uint64_t group_side = uint64_t{grid.group_dim} * std::max<uint32_t>(header.upsampling, 1);
  const uint64_t group_columns = std::max<uint64_t>(grid.xsize_groups, 1);
  // The passes' own columns, cut on group columns.
  const uint64_t passes = (width + kPassColumns - 1) / kPassColumns;
  const uint64_t pass_groups = (group_columns + passes - 1) / passes;
  const uint64_t pass_width = pass_groups * group_side;
  // The most columns a pass measures.
  const uint64_t window = std::min(width, pass_width + 2 * kMetricRowReach);
  if (buffers_ == nullptr) {
    buffers_.reset(
        new (std::nothrow) Buffers(manager, state, xyb_, header.passes.num_passes, cms_));
    if (buffers_ == nullptr) return VOG_FAILURE("out of memory for the trial's buffers");
    VOG_RETURN_IF_ERROR(buffers_->rendered.Init(manager, window, height, group_side + kSpareRows));
    VOG_RETURN_IF_ERROR(buffers_->sums.Init(state->memory_manager, width, height, tile_side_,
                                            state->transform_types));
    VOG_ASSIGN_OR_RETURN(buffers_->threads, ThreadsOf(pool));
  }
  Buffers& b = *buffers_;

  // The DC, as the frame's coefficients make it, into a fresh encoder; the
  // DC-frame path appends frames that only the written file needs.
  {
    const size_t special_frames = state->special_frames.size();
    VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                         NewModularStreamEncoder(header, state->params, false, manager));
    ValueOrStatus<size_t> most = InitEncoderPassStateDc(
        header, xyb_, Rect{0, 0, xyb_.xsize(), xyb_.ysize()}, pool, state, &encoder, nullptr);
    if (state->special_frames.size() > special_frames) {
      state->special_frames.erase(state->special_frames.begin() + special_frames,
                                  state->special_frames.end());
    }
    VOG_RETURN_IF_ERROR(most.status());
    b.coefficients.SetMaxCoefficients(most.value());
  }
  VOG_RETURN_IF_ERROR(b.coefficients.KeepRawQuantField());

  const ImageOutputCallbacks callbacks = b.rendered.Callbacks();
  for (uint64_t x0 = 0; x0 < width; x0 += pass_width) {
    const uint64_t x1 = std::min(width, x0 + pass_width);
    // The columns measured, and the groups that render them.
    const uint64_t begin = x0 > kMetricRowReach ? x0 - kMetricRowReach : 0;
    const uint64_t end = std::min(width, x1 + kMetricRowReach);
    const uint64_t first_group = begin / group_side;
    const uint64_t end_group = std::min(group_columns, (end + group_side - 1) / group_side);
    VOG_RETURN_IF_ERROR(b.rendered.Reset(begin, end));
    DecoderPassState decoder;
    FrameHeader trial_header;
    VOG_RETURN_IF_ERROR(
        SetUpTrialDecoder(header, state, &callbacks, nullptr, &decoder, &trial_header, manager));
    if (!b.linear_ready) {
      VOG_RETURN_IF_ERROR(b.linear.Init(decoder.output_colour.output_encoding,
                                        HasBlackChannel(image), window,
                                        image.IntensityTarget()));
      b.linear_ready = true;
    }
    VOG_RETURN_IF_ERROR(
        b.metric.Init(manager, x0, x1, width, height, params_, b.threads, b.sums));

    uint64_t measured = 0;
    for (uint64_t row = 0; row < grid.ysize_groups; ++row) {
      // The pipeline waits for a group's neighbours before it hands out the
      // pixels along their edges, at most half a group deep: where the
      // columns measured come nearer than that to the side of their groups,
      // the group beyond (if the frame has one) completes them.
      const uint64_t g0 =
          first_group > 0 && begin - first_group * group_side < group_side / 2 ? first_group - 1
                                                                              : first_group;
      const uint64_t g1 = end_group < group_columns && end_group * group_side - end < group_side / 2
                              ? end_group + 1
                              : end_group;
      VOG_RETURN_IF_ERROR(RenderGroupsFromSource(trial_header, &b.coefficients,
                                                 image.num_extra_channels, /*add_noise=*/false,
                                                 pool, &decoder, row * group_columns + g0,
                                                 row * group_columns + g1));
      if (b.rendered.failed()) return VOG_FAILURE("the render's rows overran their window");
      const uint64_t complete = b.rendered.CompleteEnd();
      while (measured < complete) {
        const uint64_t y0 = measured;
        const uint64_t y1 = std::min(complete, (y0 / kChunkRows + 1) * kChunkRows);
        VOG_ASSIGN_OR_RETURN(ThreePlaneImage rows,
                             reference_(manager, Rect{begin, y0, end - begin, y1 - y0}));
        if (rows.xsize() < end - begin || rows.ysize() < y1 - y0) {
          return VOG_FAILURE("reference pixels of %ux%u for %llux%llu", rows.xsize(),
                             rows.ysize(), static_cast<unsigned long long>(end - begin),
                             static_cast<unsigned long long>(y1 - y0));
        }
        VOG_RETURN_IF_ERROR(b.linear.Convert(&b.rendered, y0, y1, end - begin, pool));
        VOG_RETURN_IF_ERROR(b.metric.AddRows(rows, b.rendered, begin, y0, y1, &b.sums, pool));
        b.rendered.ReleaseTo(y1);
        measured = y1;
      }
    }
    decoder.render_pipeline.reset();
    if (measured != height) {
      return VOG_FAILURE("the render left rows from %llu on",
                         static_cast<unsigned long long>(measured));
    }
  }
  return b.sums.Finish();
}

ValueOrStatus<ImagePlane> TrialMetricDistances(const FrameHeader& header,
                                               const ThreePlaneImage& xyb,
                                               EncoderPassState* state,
                                               const LinearRowReader& reference,
                                               const MetricParams& params, uint64_t tile_side,
                                               const VogCmsInterface& cms,
                                               const ParallelRunnerHandle& pool) {
  TrialMetric trial(header, xyb, state, reference, params, tile_side, cms);
  return trial.Distances(pool);
}

}  // namespace vog
