// SPDX-License-Identifier: BSD-3-Clause
// Render stages for tests and benchmarks of the pipelines: a magnifying
// filter with any border and shift, a position-dependent in-place step, a
// canvas switch to full-image coordinates, and a collector of the output.
#ifndef TESTING_RENDER_TEST_STAGES_H_
#define TESTING_RENDER_TEST_STAGES_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/status.h"
#include "render/render_stage.h"

namespace vog {
namespace testing {

// Channels a test stage works on: bit c for channel c.
using ChannelMask = uint64_t;
inline bool InMask(ChannelMask mask, size_t c) { return c < 64 && ((mask >> c) & 1) != 0; }

// CHANNEL_IN_OUT on the masked channels: every output sample is a weighted
// sum over its (2·border_x + 1) × (2·border_y + 1) input window, different
// for each sub-sample, so any wrong context, mirroring or position shows.
class TestFilterStage : public RenderStage {
 public:
  TestFilterStage(ChannelMask channels, size_t border_x, size_t border_y, size_t shift_x,
                  size_t shift_y)
      : RenderStage(border_x, border_y, shift_x, shift_y), channels_(channels) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return InMask(channels_, c) ? CHANNEL_IN_OUT : CHANNEL_IGNORED;
  }
  Status SetInputSizes(const std::vector<ChannelSize>& sizes) override {
    num_channels_ = sizes.size();
    return STATUS_OK;
  }
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t, size_t, size_t) override {
    const int64_t bx = border_x(), by = border_y();
    const size_t fx = size_t{1} << shift_x(), fy = size_t{1} << shift_y();
    for (size_t c = 0; c < num_channels_; ++c) {
      if (!InMask(channels_, c)) continue;
      for (size_t k = 0; k < fy; ++k) {
        float* out = output.Row(c, k) + kRowXOffset;
        for (int64_t x = -static_cast<int64_t>(xextra);
             x < static_cast<int64_t>(xsize + xextra); ++x) {
          for (size_t s = 0; s < fx; ++s) {
            float sum = 0;
            for (int64_t dy = -by; dy <= by; ++dy) {
              const float* row = input.Row(c, by + dy) + kRowXOffset;
              for (int64_t dx = -bx; dx <= bx; ++dx) {
                const float weight = static_cast<float>(((dx + 3 * dy + s + 2 * k) & 3) + 1) / 8;
                sum += row[x + dx] * weight;
              }
            }
            out[x * static_cast<int64_t>(fx) + static_cast<int64_t>(s)] = sum;
          }
        }
      }
    }
    return STATUS_OK;
  }
  const char* GetName() const override { return "TestFilter"; }

 private:
  ChannelMask channels_;
  size_t num_channels_ = 0;
};

// CHANNEL_IN_PLACE on the masked channels: v = v / 2 + f(column, row,
// channel), so a wrong xpos or ypos shows, and so does applying it twice.
class TestPointStage : public RenderStage {
 public:
  explicit TestPointStage(ChannelMask channels) : RenderStage(0, 0, 0, 0), channels_(channels) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return InMask(channels_, c) ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }
  Status SetInputSizes(const std::vector<ChannelSize>& sizes) override {
    num_channels_ = sizes.size();
    return STATUS_OK;
  }
  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t) override {
    for (size_t c = 0; c < num_channels_; ++c) {
      if (!InMask(channels_, c)) continue;
      float* row = input.Row(c, 0) + kRowXOffset;
      for (int64_t x = -static_cast<int64_t>(xextra);
           x < static_cast<int64_t>(xsize + xextra); ++x) {
        const int64_t column = static_cast<int64_t>(xpos) + x;
        row[x] = row[x] * 0.5f + static_cast<float>((column * 7 + ypos * 3 + c) % 11);
      }
    }
    return STATUS_OK;
  }
  const char* GetName() const override { return "TestPoint"; }

 private:
  ChannelMask channels_;
  size_t num_channels_ = 0;
};

// Switches to full-image coordinates, as blending does: in place on every
// channel, painting the image outside the frame with a per-channel,
// per-position pattern.
class TestCanvasStage : public RenderStage {
 public:
  TestCanvasStage(size_t full_width, size_t full_height, FrameOrigin origin)
      : RenderStage(0, 0, 0, 0), width_(full_width), height_(full_height), origin_(origin) {}

  RenderChannelMode ChannelMode(size_t) const override { return CHANNEL_IN_PLACE; }
  bool SwitchToImageDimensions() const override { return true; }
  void GetImageDimensions(size_t* w, size_t* h, FrameOrigin* origin) const override {
    *w = width_;
    *h = height_;
    *origin = origin_;
  }
  Status SetInputSizes(const std::vector<ChannelSize>& sizes) override {
    num_channels_ = sizes.size();
    return STATUS_OK;
  }
  void ProcessPaddingRow(const StageRows& rows, size_t xsize, size_t xpos,
                         size_t ypos) override {
    for (size_t c = 0; c < num_channels_; ++c) {
      float* row = rows.Row(c, 0) + kRowXOffset;
      for (size_t x = 0; x < xsize; ++x) row[x] = -1.0f - ((xpos + x + ypos + c) % 5);
    }
  }
  Status ProcessRow(const StageRows& input, const StageRows&, size_t, size_t xsize, size_t xpos,
                    size_t ypos, size_t) override {
    for (size_t c = 0; c < num_channels_; ++c) {
      float* row = input.Row(c, 0) + kRowXOffset;
      for (size_t x = 0; x < xsize; ++x) row[x] += static_cast<float>((xpos + x) % 3 + ypos % 2);
    }
    return STATUS_OK;
  }
  const char* GetName() const override { return "TestCanvas"; }

 private:
  size_t width_, height_;
  FrameOrigin origin_;
  size_t num_channels_ = 0;
};

// The last stage: reads every channel and stores it in whole images, with a
// count of how often each sample was written.
class CollectStage : public RenderStage {
 public:
  CollectStage(size_t num_channels, size_t width, size_t height)
      : RenderStage(0, 0, 0, 0),
        width_(width),
        height_(height),
        samples_(num_channels, std::vector<float>(width * height, 0.0f)),
        writes_(num_channels, std::vector<uint8_t>(width * height, 0)) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < samples_.size() ? CHANNEL_INPUT_ONLY : CHANNEL_IGNORED;
  }
  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t) override {
    if (xextra != 0 || ypos >= height_ || xpos + xsize > width_) {
      return VOG_FAILURE("collector row out of range");
    }
    for (size_t c = 0; c < samples_.size(); ++c) {
      const float* row = input.Row(c, 0) + kRowXOffset;
      for (size_t x = 0; x < xsize; ++x) {
        samples_[c][ypos * width_ + xpos + x] = row[x];
        ++writes_[c][ypos * width_ + xpos + x];
      }
    }
    return STATUS_OK;
  }
  const char* GetName() const override { return "Collect"; }

  const std::vector<float>& samples(size_t c) const { return samples_[c]; }
  const std::vector<uint8_t>& writes(size_t c) const { return writes_[c]; }

 private:
  size_t width_, height_;
  std::vector<std::vector<float>> samples_;
  std::vector<std::vector<uint8_t>> writes_;
};

// A stage that fails on one row, for the failure paths.
class FailingStage : public RenderStage {
 public:
  explicit FailingStage(size_t fail_row) : RenderStage(0, 0, 0, 0), fail_row_(fail_row) {}
  RenderChannelMode ChannelMode(size_t) const override { return CHANNEL_INPUT_ONLY; }
  Status ProcessRow(const StageRows&, const StageRows&, size_t, size_t, size_t, size_t ypos,
                    size_t) override {
    return ypos == fail_row_ ? Status(STATUS_ERROR) : Status(STATUS_OK);
  }
  const char* GetName() const override { return "Failing"; }

 private:
  size_t fail_row_;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_RENDER_TEST_STAGES_H_
