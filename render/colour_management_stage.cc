// SPDX-License-Identifier: BSD-3-Clause
// Colour-management stage: converts the colour channels of every row from the
// linear output encoding to the output encoding through the caller's
// colour-management module, one module call per row.
#include <memory>
#include <new>

#include "core/colour_encoding.h"
#include "core/image_colour_transform.h"
#include "core/allocator.h"
#include "render/output_colour_info.h"
#include "render/stage_factories.h"

namespace vog {
namespace {

class ColourManagementStage : public RenderStage {
 public:
  // `manager` holds the ICC copies of the transform; null means the plain
  // heap. Copying the colour information may throw; the factory catches it.
  ColourManagementStage(const OutputColourInfo& info, const ColourEncoding& source,
                        const VogMemoryManager* manager)
      : RenderStage(0, 0, 0, 0), info_(info), source_(source) {
    if (manager == nullptr) {
      (void)InitMemoryManager(&own_manager_, nullptr);
      manager = &own_manager_;
    }
    manager_ = manager;
  }

  // Whether a conversion is needed at all, and possible with the channels the
  // two encodings have.
  bool Needed() const {
    if (!info_.cms_installed) return false;
    const ColourEncoding& destination = info_.output_encoding;
    if (SameColourEncoding(source_, destination)) return false;
    if (source_.cmyk) return !destination.IsGrey();
    return source_.IsGrey() == destination.IsGrey();
  }

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < 3 ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }

  // The full-frame pipeline gives the sizes only when it renders, after the
  // threads were prepared: a transform made for narrower rows is then made
  // again for the same threads, since the module's buffers hold only the
  // pixels it was made for. Both pipelines call this while no row of the
  // stage is in flight.
  Status SetInputSizes(const std::vector<ChannelSize>& sizes) override {
    if (sizes.size() < 3)
      return VOG_FAILURE("colour management needs 3 channels, has %zu", sizes.size());
    for (const ChannelSize& size : sizes) {
      if (size.xsize != sizes[0].xsize || size.ysize != sizes[0].ysize) {
        return VOG_FAILURE("colour management over channels of unequal size");
      }
    }
    width_ = sizes[0].xsize;
    if (transform_ != nullptr && width_ > transform_width_) return MakeTransform(num_threads_);
    return STATUS_OK;
  }

  // A fresh transform state for the new thread count; the old one goes first.
  Status PrepareForThreads(size_t num_threads) override { return MakeTransform(num_threads); }

  Status ProcessRow(const StageRows& input, const StageRows&, size_t, size_t xsize, size_t, size_t,
                    size_t thread) override {
    if (transform_ == nullptr) return VOG_FAILURE("colour transform not prepared");
    // The module's buffers hold rows of transform_width_ pixels.
    if (xsize > width_ || xsize > transform_width_) {
      return VOG_FAILURE("row of %zu pixels wider than %zu", xsize, transform_width_);
    }
    if (thread >= num_threads_) return VOG_FAILURE("thread %zu of %zu", thread, num_threads_);
    float* in = transform_->InputBuffer(thread);
    float* out = transform_->OutputBuffer(thread);
    if (in == nullptr || out == nullptr)
      return VOG_FAILURE("no colour buffers for thread %zu", thread);
    float* rows[3];
    for (size_t c = 0; c < 3; ++c) rows[c] = input.Row(c, 0) + kRowXOffset;
    if (source_.IsGrey()) {
      for (size_t x = 0; x < xsize; ++x) in[x] = rows[0][x];
    } else {
      for (size_t x = 0; x < xsize; ++x) {
        for (size_t c = 0; c < 3; ++c) in[3 * x + c] = rows[c][x];
      }
    }
    VOG_RETURN_IF_ERROR(transform_->Run(thread, in, out, xsize));
    if (info_.output_encoding.IsGrey()) {
      for (size_t c = 0; c < 3; ++c) {
        for (size_t x = 0; x < xsize; ++x) rows[c][x] = out[x];
      }
    } else {
      for (size_t x = 0; x < xsize; ++x) {
        for (size_t c = 0; c < 3; ++c) rows[c][x] = out[3 * x + c];
      }
    }
    return STATUS_OK;
  }

  const char* GetName() const override { return "Cms"; }

 private:
  Status MakeTransform(size_t num_threads) {
    transform_.reset();
    transform_width_ = 0;
    num_threads_ = 0;
    transform_.reset(new (std::nothrow) ImageColourTransform(manager_, info_.cms));
    if (transform_ == nullptr) return VOG_FAILURE("out of memory for a colour transform");
    const Status status = transform_->Init(source_, info_.output_encoding, width_, num_threads,
                                           info_.desired_intensity_target);
    if (!status.ok()) {
      transform_.reset();
      return status;
    }
    transform_width_ = width_;
    num_threads_ = num_threads;
    return STATUS_OK;
  }

  const OutputColourInfo info_;
  // The encoding of the rows this stage receives.
  const ColourEncoding source_;
  VogMemoryManager own_manager_ = {};
  const VogMemoryManager* manager_ = nullptr;
  size_t width_ = 0;
  // What the current transform was made for.
  size_t transform_width_ = 0;
  size_t num_threads_ = 0;
  std::unique_ptr<ImageColourTransform> transform_;
};

}  // namespace

StageOrStatus CreateColourManagementStage(const OutputColourInfo& info,
                                          const VogMemoryManager* manager) {
  return CreateColourConversionStage(info, info.linear_output_encoding, manager);
}

StageOrStatus CreateColourConversionStage(const OutputColourInfo& info,
                                          const ColourEncoding& source,
                                          const VogMemoryManager* manager) {
  std::unique_ptr<ColourManagementStage> stage;
  try {
    stage.reset(new ColourManagementStage(info, source, manager));
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for the colour-management stage");
  }
  if (!stage->Needed()) return std::unique_ptr<RenderStage>();
  return std::unique_ptr<RenderStage>(std::move(stage));
}

}  // namespace vog
