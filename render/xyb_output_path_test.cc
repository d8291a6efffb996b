// SPDX-License-Identifier: BSD-3-Clause
// The lossy output path end to end: XYB samples through the XYB stage, the
// sRGB curve and the output writer into 8-bit RGB, against the bytes of the
// colours the XYB was made from, on either pipeline and any thread count.
#include <math.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_grid.h"
#include "core/allocator.h"
#include "render/render_pipeline.h"
#include "render/stage_factories.h"
#include "testing/colour_stage_info.h"

namespace vog {
namespace {

// An image of width × height whose pixel (x, y) has the sRGB-encoded colour
// ((x·7) % 256, (y·5) % 256, (x + y) % 256) / 255.
uint8_t Expected(size_t x, size_t y, size_t c) {
  return static_cast<uint8_t>(c == 0 ? (x * 7) % 256 : c == 1 ? (y * 5) % 256 : (x + y) % 256);
}

std::vector<uint8_t> Render(size_t width, size_t height, bool full_frame, size_t threads) {
  VogMemoryManager memory;
  EXPECT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ColourEncoding srgb = SrgbColourEncodings(false);
  // An XYB image whose own encoding is sRGB, delivered in sRGB.
  const OutputColourInfo info = testing::OutputColourInfoFor(srgb, srgb, 255.0f);
  std::vector<uint8_t> pixels(width * height * 3, 0x88);
  ImageOutputTarget target;
  target.buffer = pixels.data();
  target.buffer_size = pixels.size();
  target.stride = width * 3;
  target.format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  target.bits_per_sample = 8;
  RenderPipelineBuilder builder(&memory, 3, full_frame);
  EXPECT_TRUE(builder.AddStage(CreateXybStage(info)).ok());
  EXPECT_TRUE(builder.AddStage(CreateFromLinearStage(info)).ok());
  EXPECT_TRUE(builder
                  .AddStage(CreateWriteToOutputStage(target, width, height, false, false, 0, 1, {},
                                                     &memory))
                  .ok());
  FrameGrid grid;
  grid.Set(width, height, 0, 0, 0, false, 1);
  auto made = builder.Finalize(grid);
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return {};
  RenderPipeline& pipeline = *made.value();
  EXPECT_TRUE(pipeline.PrepareForThreads(threads, false).ok());
  // The linear colours of the expected bytes, as XYB.
  std::vector<float> xyb[3];
  for (auto& plane : xyb) plane.resize(width * height);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      double rgb[3];
      for (size_t c = 0; c < 3; ++c) {
        const double v = Expected(x, y, c) / 255.0;
        rgb[c] = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
      }
      double out[3];
      testing::LinearToXyb(rgb, 255.0, out);
      for (size_t c = 0; c < 3; ++c) xyb[c][y * width + x] = out[c];
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&](size_t thread) {
    for (size_t g; (g = next.fetch_add(1)) < grid.num_groups;) {
      PipelineGroupInput input = pipeline.GetInputBuffers(g, thread);
      const size_t x0 = (g % grid.xsize_groups) * grid.group_dim;
      const size_t y0 = (g / grid.xsize_groups) * grid.group_dim;
      for (size_t c = 0; c < 3; ++c) {
        const GroupInputBuffer b = input.Buffer(c);
        for (size_t y = 0; y < b.rect.ysize; ++y) {
          memcpy(b.plane->Row<float>(b.rect.y0 + y) + b.rect.x0, &xyb[c][(y0 + y) * width + x0],
                 b.rect.xsize * sizeof(float));
        }
      }
      if (!input.Done().ok()) failed = true;
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker, t);
  for (std::thread& t : pool) t.join();
  EXPECT_FALSE(failed.load());
  return pixels;
}

// Every byte within 1 of the colour the XYB was made from (the writer
// dithers 8-bit output by up to half a step), and the same bytes from both
// pipelines on 1 and 4 threads.
TEST(XybOutputPathTest, XybToSrgbBytes) {
  const size_t width = 301, height = 150;
  const std::vector<uint8_t> reference = Render(width, height, false, 1);
  ASSERT_EQ(width * height * 3, reference.size());
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        const int got = reference[(y * width + x) * 3 + c];
        ASSERT_NEAR(Expected(x, y, c), got, 1) << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(reference, Render(width, height, false, 4));
  EXPECT_EQ(reference, Render(width, height, true, 1));
  EXPECT_EQ(reference, Render(width, height, true, 3));
}

}  // namespace
}  // namespace vog
