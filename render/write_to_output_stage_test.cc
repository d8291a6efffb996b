// SPDX-License-Identifier: BSD-3-Clause
// Tests of the output stage: every pixel format and orientation into marked
// buffers, runs and callbacks, alpha handling, and init/destroy pairing.
#include "render/write_to_output_stage.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_grid.h"
#include "core/parallel_tasks.h"
#include "render/pixel_conversion.h"
#include "render/render_pipeline.h"
#include "render/stage_factories.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Drives the output stage mostly by hand: MakeStage builds it through the factory,
// PrepareForThreads readies it, and RowFeeder passes it single rows laid out as the pipeline
// would. Results are read back from a caller buffer, often prefilled with kMarker, or from the
// runs a CallbackLog records. Most expected bytes come from the scalar conversion, applied to one
// pixel or sample at a time, so that run splitting, flipping and interleaving are checked against
// much simpler code. Two tests place the stage in a real pipeline instead.
constexpr uint8_t kMarker = 0x88;

// Source samples of a small image: channel c of pixel (x, y).
float Sample(size_t c, size_t x, size_t y) {
  // Values go from -0.03 (remainder 0) to about 1.037 (remainder 96), so the integer formats meet
  // samples outside 0 to 1 at both ends.
  return static_cast<float>((x * 37 + y * 11 + c * 53) % 97) / 90.0f - 0.03f;
}

// Feeds rows of Sample() to a stage directly: one row per channel with the
// pipeline's left room.
class RowFeeder {
 public:
  // pointers_ holds the start of each row with the left room included, because the stage adds
  // kRowXOffset itself. The rows are never resized afterwards, so the pointers stay valid.
  RowFeeder(size_t channels, size_t width) : rows_(channels), pointers_(channels) {
    for (size_t c = 0; c < channels; ++c) {
      rows_[c].assign(kRowXOffset + width + 16, 0.0f);
      pointers_[c] = rows_[c].data();
    }
  }
  // Row y from column xpos, xsize samples.
  Status Feed(RenderStage& stage, size_t xsize, size_t xpos, size_t y, size_t thread = 0,
              float (*value)(size_t, size_t, size_t) = Sample) {
    for (size_t c = 0; c < rows_.size(); ++c) {
      // The second condition stops at the end of the storage, so a large xsize cannot write past a
      // row.
      for (size_t x = 0; x < xsize && kRowXOffset + x < rows_[c].size(); ++x) {
        rows_[c][kRowXOffset + x] = value(c, xpos + x, y);
      }
    }
    return stage.ProcessRow(StageRows(pointers_.data(), 1), StageRows(), 0, xsize, xpos, y,
                            thread);
  }
  // Points at the first pixel, so callers that build StageRows themselves subtract kRowXOffset
  // again.
  float* row(size_t c) { return rows_[c].data() + kRowXOffset; }

 private:
  std::vector<std::vector<float>> rows_;
  std::vector<float*> pointers_;
};

ImageOutputTarget BufferTarget(uint32_t channels, VogDataType type, VogEndianness endianness,
                               void* buffer, size_t size, size_t stride) {
  ImageOutputTarget target;
  target.buffer = buffer;
  target.buffer_size = size;
  target.stride = stride;
  target.format = {channels, type, endianness, 0};
  // Both two-byte types get 16 here; the next line corrects FLOAT32 to 32.
  target.bits_per_sample = type == VOG_DATA_TYPE_UINT8 ? 8 : 16;
  if (type == VOG_DATA_TYPE_FLOAT32) target.bits_per_sample = 32;
  return target;
}

std::unique_ptr<RenderStage> MakeStage(const ImageOutputTarget& target, size_t w, size_t h,
                                       bool has_alpha, bool unpremultiply, uint32_t orientation,
                                       const VogMemoryManager* manager,
                                       const std::vector<ImageOutputTarget>& extra = {}) {
  // Alpha is pipeline channel 3 in every stage made here, for grey outputs too, since three colour
  // channels come before it. A failed factory call is recorded and gives null.
  StageOrStatus made = CreateWriteToOutputStage(target, w, h, has_alpha, unpremultiply,
                                                /*alpha_channel=*/3, orientation, extra, manager);
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(made).value() : nullptr;
}

// The bytes one pixel of `source` channels becomes, from the plain loops.
std::vector<uint8_t> ExpectedPixel(const float* samples, size_t channels, VogDataType type,
                                   bool swap, size_t dither_row, size_t dither_column) {
  const size_t size = BytesPerSample(type);
  std::vector<uint8_t> pixel(channels * size);
  for (size_t c = 0; c < channels; ++c) {
    // Only 8-bit output is dithered, which makes the expected byte depend on its position. Callers
    // pass the flipped row and column, as the stage does.
    const float* dither = type == VOG_DATA_TYPE_UINT8 ? DitherRow(dither_row) : nullptr;
    const float max_value = type == VOG_DATA_TYPE_UINT8 ? 255 : 65535;
    // Converting one sample at a time needs no interleaving: channel c goes straight to byte c ×
    // size of the pixel.
    ConvertSamplesScalar(&samples[c], 1, type, max_value, dither, dither_column,
                         pixel.data() + c * size);
    if (swap && size > 1) SwapSampleBytes(pixel.data() + c * size, 1, size);
  }
  return pixel;
}

struct FormatCase {
  uint32_t channels;
  VogDataType type;
  VogEndianness endianness;
};

// Every format, every orientation, rows padded to an alignment: each output
// pixel is the right source pixel in the right bytes, and every byte outside
// the image rows (the row padding, and past the last row, which is not
// padded) keeps the marker.
TEST(WriteToOutputStageTest, EveryFormatAndOrientationWritesOnlyTheImage) {
  // The sides differ, so a mix-up of width and height in a transposed orientation shows.
  const size_t w = 13, h = 6;
  std::vector<FormatCase> formats;
  for (uint32_t channels = 1; channels <= 4; ++channels) {
    for (VogDataType type : {VOG_DATA_TYPE_UINT8, VOG_DATA_TYPE_UINT16, VOG_DATA_TYPE_FLOAT16,
                             VOG_DATA_TYPE_FLOAT32}) {
      for (VogEndianness e : {VOG_ENDIAN_NATIVE, VOG_ENDIAN_LITTLE, VOG_ENDIAN_BIG}) {
        formats.push_back({channels, type, e});
      }
    }
  }
  testing::CountingMemoryManager memory;
  for (const FormatCase& f : formats) {
    for (uint32_t orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(::testing::Message() << f.channels << " channels, type " << f.type
                                        << ", endianness " << f.endianness << ", orientation "
                                        << orientation);
      const OrientationFlips flips = FlipsForOrientation(orientation);
      const size_t out_w = flips.transpose ? h : w, out_h = flips.transpose ? w : h;
      const size_t pixel_bytes = f.channels * BytesPerSample(f.type);
      const size_t row_bytes = out_w * pixel_bytes;
      // RGB bytes take 13 × 3 = 39 per row and get a stride of 64; RGBA 32-bit floats take 208 and
      // get 256.
      const size_t stride = (row_bytes + 63) / 64 * 64;  // alignment 64
      // The last row ends with its pixels. For RGB bytes without transposition that is 64 × 5 + 39
      // = 359.
      const size_t size = stride * (out_h - 1) + row_bytes;
      // The 32 marked bytes behind the declared size reveal writes past its end.
      std::vector<uint8_t> buffer(size + 32, kMarker);
      const bool has_alpha = f.channels == 2 || f.channels == 4;
      std::unique_ptr<RenderStage> stage =
          MakeStage(BufferTarget(f.channels, f.type, f.endianness, buffer.data(), size, stride), w,
                    h, has_alpha, false, orientation, memory.manager());
      ASSERT_TRUE(stage->PrepareForThreads(1).ok());
      // Four channels are fed for every format, so grey with alpha finds its alpha in channel 3 as
      // well.
      RowFeeder feeder(4, w);
      for (size_t y = 0; y < h; ++y) ASSERT_TRUE(feeder.Feed(*stage, w, 0, y).ok());

      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
          // Flips come first and the axes are swapped afterwards, the same order as in the stage.
          const size_t xf = flips.flip_x ? w - 1 - x : x, yf = flips.flip_y ? h - 1 - y : y;
          const size_t ox = flips.transpose ? yf : xf, oy = flips.transpose ? xf : yf;
          // Grey takes channel 0 (and alpha from channel 3); colour 0, 1, 2.
          float samples[4];
          const size_t colour = f.channels < 3 ? 1 : 3;
          for (size_t c = 0; c < colour; ++c) samples[c] = Sample(c, x, y);
          // Also set for formats without alpha, where ExpectedPixel does not read this entry.
          samples[colour] = Sample(3, x, y);
          // Only VOG_ENDIAN_BIG expects swapped bytes, so native order is taken to be
          // little-endian. The dither position is (xf, yf), before the axes are swapped.
          const std::vector<uint8_t> expect = ExpectedPixel(
              samples, f.channels, f.type, f.endianness == VOG_ENDIAN_BIG, yf, xf);
          ASSERT_EQ(memcmp(&buffer[oy * stride + ox * pixel_bytes], expect.data(), pixel_bytes), 0)
              << "pixel " << x << "," << y;
        }
      }
      for (size_t oy = 0; oy < out_h; ++oy) {
        // Between rows the gap ends where the next row starts; after the last row it runs to the
        // end of the vector, spare bytes included.
        const size_t end = oy + 1 < out_h ? (oy + 1) * stride : buffer.size();
        for (size_t i = oy * stride + row_bytes; i < end; ++i) ASSERT_EQ(buffer[i], kMarker) << i;
      }
    }
  }
}

// Big-endian 16-bit samples put the high byte first; half floats are
// swapped as 16-bit values.
TEST(WriteToOutputStageTest, BigEndianSamplesByHand) {
  testing::CountingMemoryManager memory;
  uint8_t out[4] = {};
  // Two grey pixels of two bytes each fill the 4-byte buffer exactly.
  std::unique_ptr<RenderStage> stage = MakeStage(
      BufferTarget(1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_BIG, out, 4, 4), 2, 1, false, false, 1,
      memory.manager());
  ASSERT_TRUE(stage->PrepareForThreads(1).ok());
  RowFeeder feeder(1, 2);
  feeder.row(0)[0] = 1.0f;                    // 65535
  feeder.row(0)[1] = 258.0f / 65535.0f;       // 0x0102
  // The temporary vector of pointers lives until the full expression ends, which covers the whole
  // ProcessRow call.
  ASSERT_TRUE(stage->ProcessRow(StageRows(std::vector<float*>{feeder.row(0) - kRowXOffset}.data(), 1),
                                StageRows(), 0, 2, 0, 0, 0)
                  .ok());
  EXPECT_EQ(out[0], 0xFF);
  // The two bytes of 0x0102 differ, so this pixel shows the byte order; 0xFFFF reads the same
  // either way.
  EXPECT_EQ(out[2], 0x01);
  EXPECT_EQ(out[3], 0x02);

  uint8_t half[2] = {};
  std::unique_ptr<RenderStage> half_stage = MakeStage(
      BufferTarget(1, VOG_DATA_TYPE_FLOAT16, VOG_ENDIAN_BIG, half, 2, 2), 1, 1, false, false, 1,
      memory.manager());
  ASSERT_TRUE(half_stage->PrepareForThreads(1).ok());
  feeder.row(0)[0] = 70000.0f;  // beyond the largest half: infinity 0x7C00
  // The feeder's row is used again, and the one-pixel stage reads just its first sample.
  float* row = feeder.row(0) - kRowXOffset;
  ASSERT_TRUE(half_stage->ProcessRow(StageRows(&row, 1), StageRows(), 0, 1, 0, 0, 0).ok());
  EXPECT_EQ(half[0], 0x7C);
  EXPECT_EQ(half[1], 0x00);
}

TEST(WriteToOutputStageTest, OpaqueAlphaWithoutAnAlphaChannel) {
  testing::CountingMemoryManager memory;
  struct Case {
    VogDataType type;
    std::vector<uint8_t> alpha;  // the alpha sample's bytes, little-endian
  };
  // Each entry is 1.0 in its type: 0x3C00 as a half and 0x3F800000 as a 32-bit float, low byte
  // first.
  const Case cases[] = {{VOG_DATA_TYPE_UINT8, {0xFF}},
                        {VOG_DATA_TYPE_UINT16, {0xFF, 0xFF}},
                        {VOG_DATA_TYPE_FLOAT16, {0x00, 0x3C}},
                        {VOG_DATA_TYPE_FLOAT32, {0x00, 0x00, 0x80, 0x3F}}};
  for (const Case& c : cases) {
    const size_t size = BytesPerSample(c.type);
    std::vector<uint8_t> out(4 * size * 3, kMarker);
    std::unique_ptr<RenderStage> stage =
        MakeStage(BufferTarget(4, c.type, VOG_ENDIAN_LITTLE, out.data(), out.size(), out.size()),
                  3, 1, /*has_alpha=*/false, false, 1, memory.manager());
    ASSERT_TRUE(stage->PrepareForThreads(1).ok());
    // Without alpha the stage reads only the colour channels.
    EXPECT_EQ(stage->ChannelMode(3), CHANNEL_IGNORED);
    // Only three rows exist here, so the stage has to supply the alpha samples without touching
    // channel 3.
    RowFeeder feeder(3, 3);
    ASSERT_TRUE(feeder.Feed(*stage, 3, 0, 0).ok());
    for (size_t x = 0; x < 3; ++x) {
      // Alpha is the fourth sample of a pixel: for x = 1 and 16-bit samples it starts at byte (4 +
      // 3) × 2 = 14.
      EXPECT_EQ(memcmp(&out[(4 * x + 3) * size], c.alpha.data(), size), 0) << c.type;
    }
  }
}

// Plays the caller's side of the callbacks and records what it is given. A target keeps a pointer
// to its log, and destroying the stage may call Destroy through it, so a log has to outlive its
// stages; the tests therefore declare it first.
struct CallbackLog {
  int inits = 0, destroys = 0;
  bool fail_init = false;
  size_t init_threads = 0, init_pixels = 0;
  struct Run {
    size_t thread, x, y, count;
    std::vector<uint8_t> bytes;
  };
  std::vector<Run> runs;
  size_t pixel_bytes = 4;

  static void* Init(void* opaque, size_t threads, size_t pixels) {
    auto* log = static_cast<CallbackLog*>(opaque);
    // A null return refuses the output, and a refused call is not counted in inits.
    if (log->fail_init) return nullptr;
    ++log->inits;
    log->init_threads = threads;
    log->init_pixels = pixels;
    // The log serves as its own run opaque, so Run_ and Destroy receive the same object.
    return log;
  }
  static void Run_(void* opaque, size_t thread, size_t x, size_t y, size_t count,
                   const void* pixels) {
    auto* log = static_cast<CallbackLog*>(opaque);
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    // The bytes are copied because the stage uses its conversion buffer again for the next run.
    log->runs.push_back({thread, x, y, count, std::vector<uint8_t>(p, p + count * log->pixel_bytes)});
  }
  static void Destroy(void* opaque) { ++static_cast<CallbackLog*>(opaque)->destroys; }

  ImageOutputTarget Target(uint32_t channels, VogDataType type, bool with_destroy = true) {
    ImageOutputTarget target;
    target.callbacks = {&Init, &Run_, with_destroy ? &Destroy : nullptr, this};
    target.format = {channels, type, VOG_ENDIAN_NATIVE, 0};
    // The factory checks this value only for integer types, so 8 also does for the FLOAT32 target.
    target.bits_per_sample = 8;
    // Run_ is told a pixel count only and needs this size to know how many bytes to copy.
    pixel_bytes = channels * BytesPerSample(type);
    return target;
  }
};

TEST(WriteToOutputStageTest, LongRowsComeInRunsOf1024) {
  testing::CountingMemoryManager memory;
  CallbackLog log;
  std::unique_ptr<RenderStage> stage =
      MakeStage(log.Target(3, VOG_DATA_TYPE_UINT8), 3000, 4, false, false, 1, memory.manager());
  ASSERT_TRUE(stage->PrepareForThreads(3).ok());
  // Init is told the number of threads and the longest run it will be handed.
  EXPECT_EQ(log.init_threads, 3u);
  EXPECT_EQ(log.init_pixels, 1024u);
  RowFeeder feeder(3, 2500);
  // The 2500 pixels split into 1024 + 1024 + 452, and each run starts where the one before ended:
  // 100, 1124, 2148.
  ASSERT_TRUE(feeder.Feed(*stage, 2500, 100, 2, /*thread=*/2).ok());
  ASSERT_EQ(log.runs.size(), 3u);
  const size_t counts[] = {1024, 1024, 452}, xs[] = {100, 1124, 2148};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.runs[i].count, counts[i]);
    EXPECT_EQ(log.runs[i].x, xs[i]);
    EXPECT_EQ(log.runs[i].y, 2u);
    EXPECT_EQ(log.runs[i].thread, 2u);
  }
  // Rows at or beyond the height or width write nothing; a row crossing the
  // right edge is cut there.
  log.runs.clear();
  EXPECT_TRUE(feeder.Feed(*stage, 10, 0, 4).ok());
  EXPECT_TRUE(feeder.Feed(*stage, 10, 3000, 0).ok());
  EXPECT_TRUE(log.runs.empty());
  // Of the 100 columns offered, 2990 to 2999 are inside the image.
  EXPECT_TRUE(feeder.Feed(*stage, 100, 2990, 0).ok());
  ASSERT_EQ(log.runs.size(), 1u);
  EXPECT_EQ(log.runs[0].count, 10u);
  // Extra columns are refused: the writer is always last.
  float* rows[3] = {feeder.row(0) - kRowXOffset, feeder.row(1) - kRowXOffset,
                    feeder.row(2) - kRowXOffset};
  EXPECT_FALSE(stage->ProcessRow(StageRows(rows, 1), StageRows(), 1, 10, 0, 0, 0).ok());
}

TEST(WriteToOutputStageTest, TransposedOrientationCallsOncePerPixel) {
  testing::CountingMemoryManager memory;
  CallbackLog log;
  // Orientation 6 on 4 × 2: pixel (x, y) goes to column 1 − y, row x.
  std::unique_ptr<RenderStage> stage =
      MakeStage(log.Target(1, VOG_DATA_TYPE_FLOAT32), 4, 2, false, false, 6, memory.manager());
  ASSERT_TRUE(stage->PrepareForThreads(1).ok());
  RowFeeder feeder(1, 4);
  for (size_t y = 0; y < 2; ++y) ASSERT_TRUE(feeder.Feed(*stage, 4, 0, y).ok());
  // Two rows of four pixels give eight calls, since the pixels of one source row fall into
  // different output rows.
  ASSERT_EQ(log.runs.size(), 8u);
  for (const CallbackLog::Run& run : log.runs) {
    EXPECT_EQ(run.count, 1u);
    // Find which source pixel carries this value.
    float value;
    // Copying the bytes reads the float without relying on the alignment of the byte vector.
    memcpy(&value, run.bytes.data(), 4);
    bool found = false;
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 4; ++x) {
        // The eight channel 0 samples of this image all differ, so a match names one source pixel,
        // whose place is then checked.
        if (Sample(0, x, y) == value && run.x == 1 - y && run.y == x) found = true;
      }
    }
    EXPECT_TRUE(found) << run.x << "," << run.y;
  }
}

float PremultipliedSample(size_t c, size_t x, size_t) {
  // Alpha 0.5 in pixel 0 and 0 in pixel 1; colour 0.25.
  if (c == 3) return x == 0 ? 0.5f : 0.0f;
  return 0.25f;
}

TEST(WriteToOutputStageTest, UnpremultipliesAndNeverDividesByZero) {
  testing::CountingMemoryManager memory;
  float out[8];
  std::unique_ptr<RenderStage> stage =
      MakeStage(BufferTarget(4, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, out, sizeof(out),
                             sizeof(out)),
                2, 1, true, /*unpremultiply=*/true, 1, memory.manager());
  ASSERT_TRUE(stage->PrepareForThreads(1).ok());
  RowFeeder feeder(4, 2);
  ASSERT_TRUE(feeder.Feed(*stage, 2, 0, 0, 0, PremultipliedSample).ok());
  // Colour becomes 0.25 / 0.5 = 0.5, while alpha itself is written undivided.
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[3], 0.5f);
  // Alpha 0 divides by 2^-26.
  EXPECT_EQ(out[4], 0.25f * 67108864.0f);
  EXPECT_EQ(out[7], 0.0f);
  // The pipeline's rows are not changed.
  EXPECT_EQ(feeder.row(0)[0], 0.25f);
}

TEST(WriteToOutputStageTest, InitAndDestroyArePaired) {
  testing::CountingMemoryManager memory;
  {
    // Prepared twice (two parallel loops): two inits and two destroys.
    CallbackLog log;
    {
      // The log is declared outside this block so that its counts can be read once the stage is
      // gone.
      std::unique_ptr<RenderStage> stage =
          MakeStage(log.Target(3, VOG_DATA_TYPE_UINT8), 8, 8, false, false, 1, memory.manager());
      ASSERT_TRUE(stage->PrepareForThreads(2).ok());
      ASSERT_TRUE(stage->PrepareForThreads(4).ok());
      EXPECT_EQ(log.inits, 2);
      // The second preparation has released the first run opaque; the second is released with the
      // stage.
      EXPECT_EQ(log.destroys, 1);
    }
    EXPECT_EQ(log.destroys, 2);
  }
  {
    // A failed init fails the preparation and is never destroyed.
    CallbackLog log;
    log.fail_init = true;
    {
      std::unique_ptr<RenderStage> stage =
          MakeStage(log.Target(3, VOG_DATA_TYPE_UINT8), 8, 8, false, false, 1, memory.manager());
      EXPECT_FALSE(stage->PrepareForThreads(1).ok());
      RowFeeder feeder(3, 8);
      // Rows are refused too, as no preparation has succeeded.
      EXPECT_FALSE(feeder.Feed(*stage, 8, 0, 0).ok());
    }
    EXPECT_EQ(log.destroys, 0);
  }
  {
    // No destroy callback at all: nothing to call.
    CallbackLog log;
    std::unique_ptr<RenderStage> stage = MakeStage(log.Target(3, VOG_DATA_TYPE_UINT8, false), 8, 8,
                                                   false, false, 1, memory.manager());
    ASSERT_TRUE(stage->PrepareForThreads(1).ok());
    // Preparing again replaces the first run opaque, which has to work without a destroy callback.
    ASSERT_TRUE(stage->PrepareForThreads(1).ok());
  }
  {
    // The colour init succeeds, an extra channel's init fails: the colour
    // output's run opaque is still destroyed once.
    CallbackLog colour, extra;
    extra.fail_init = true;
    {
      std::unique_ptr<RenderStage> stage =
          MakeStage(colour.Target(3, VOG_DATA_TYPE_UINT8), 8, 8, false, false, 1, memory.manager(),
                    {extra.Target(1, VOG_DATA_TYPE_UINT8)});
      // The colour output is prepared before the extra ones, so its init has already succeeded
      // when the extra one refuses.
      EXPECT_FALSE(stage->PrepareForThreads(1).ok());
    }
    EXPECT_EQ(colour.inits, 1);
    EXPECT_EQ(colour.destroys, 1);
    EXPECT_EQ(extra.destroys, 0);
  }
  // All the stages are destroyed by now, so a live allocation would be a buffer that was not given
  // back.
  EXPECT_EQ(memory.num_live(), 0u);
}

// A parallel loop that prepares the pipeline in its init step, as the frame
// decoder does: a refused image-output init stops the render with a failure
// before any row is written, and nothing is destroyed; an accepted one is
// destroyed once, with the pipeline.
TEST(WriteToOutputStageTest, RefusedInitStopsTheRender) {
  testing::CountingMemoryManager memory;
  for (bool refuse : {true, false}) {
    CallbackLog log;
    log.fail_init = refuse;
    {
      RenderPipelineBuilder builder(memory.manager(), 3, false);
      ASSERT_TRUE(builder
                      .AddStage(CreateWriteToOutputStage(log.Target(3, VOG_DATA_TYPE_UINT8), 300,
                                                         200, false, false, 3, 1, {},
                                                         memory.manager()))
                      .ok());
      FrameGrid grid;
      grid.Set(300, 200, 0, 0, 0, false, 1);
      auto made = builder.Finalize(grid);
      ASSERT_TRUE(made.ok());
      RenderPipeline* pipeline = made.value().get();
      // The init step receives the thread count and prepares the pipeline before any group runs;
      // its failure becomes the status of the whole loop.
      const Status status = RunTasksWithInit(
          ParallelRunnerHandle{}, static_cast<uint32_t>(grid.num_groups),
          [&](size_t n) { return pipeline->PrepareForThreads(n, false); },
          [&](uint32_t g, size_t thread) { return pipeline->GetInputBuffers(g, thread).Done(); });
      EXPECT_EQ(status.ok(), !refuse);
      // The groups are passed on without being filled, because only the arrival of runs matters
      // here, not their bytes.
      EXPECT_EQ(log.runs.empty(), refuse);
      // Zero in both cases, as the pipeline that owns the stage is still alive at this point.
      EXPECT_EQ(log.destroys, 0);
    }
    EXPECT_EQ(log.inits, refuse ? 0 : 1);
    EXPECT_EQ(log.destroys, refuse ? 0 : 1);
  }
}

TEST(WriteToOutputStageTest, BuffersThatDoNotHoldTheImageAreRefused) {
  testing::CountingMemoryManager memory;
  std::vector<uint8_t> buffer(3 * 10 * 4);
  struct Case {
    size_t size, stride;
    bool ok;
  };
  // 10 × 4 RGB8: rows of 30 bytes.
  const Case cases[] = {{120, 30, true}, {30 * 3 + 30, 30, true}, {119, 30, false},
                        {120, 29, false}, {0, 0, false}};
  // Four rows need 30 × 3 + 30 = 120 bytes, so 119 is one short, and a stride of 29 is less than a
  // row. The factory accepts each case; the refusal comes from PrepareForThreads.
  for (const Case& c : cases) {
    std::unique_ptr<RenderStage> stage =
        MakeStage(BufferTarget(3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, buffer.data(), c.size,
                               c.stride),
                  10, 4, false, false, 1, memory.manager());
    EXPECT_EQ(stage->PrepareForThreads(1).ok(), c.ok) << c.size << " " << c.stride;
  }
  // With neither buffer nor callbacks the stage can still be made, and again the preparation
  // refuses it.
  ImageOutputTarget none = BufferTarget(3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, nullptr, 0, 0);
  std::unique_ptr<RenderStage> stage = MakeStage(none, 10, 4, false, false, 1, memory.manager());
  EXPECT_FALSE(stage->PrepareForThreads(1).ok());
  ImageOutputTarget too_many_bits = BufferTarget(3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE,
                                                 buffer.data(), 120, 30);
  // Twelve bits do not fit an 8-bit sample. The factory checks this itself, so no stage is made.
  too_many_bits.bits_per_sample = 12;
  EXPECT_FALSE(CreateWriteToOutputStage(too_many_bits, 10, 4, false, false, 3, 1, {},
                                        memory.manager())
                   .ok());
}

TEST(WriteToOutputStageTest, ExtraChannelsGoToTheirOwnBuffers) {
  testing::CountingMemoryManager memory;
  const size_t w = 5, h = 3;
  // The second buffer has room for one 16-bit channel without row padding.
  std::vector<uint8_t> colour(w * h * 3), second(w * h * 2, kMarker);
  std::vector<ImageOutputTarget> extra(3);
  // Extra channel 0 has no output and is skipped; extra channel 1 (pipeline
  // channel 4) is written as 16-bit.
  extra[1] = BufferTarget(1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_LITTLE, second.data(),
                          second.size(), w * 2);
  std::unique_ptr<RenderStage> stage =
      MakeStage(BufferTarget(3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, colour.data(),
                             colour.size(), w * 3),
                w, h, false, false, 1, memory.manager(), extra);
  // Extra channel i is pipeline channel 3 + i. The image has no alpha here, so channel 3 is not
  // read for that purpose either.
  EXPECT_EQ(stage->ChannelMode(3), CHANNEL_IGNORED);
  EXPECT_EQ(stage->ChannelMode(4), CHANNEL_INPUT_ONLY);
  EXPECT_EQ(stage->ChannelMode(5), CHANNEL_IGNORED);
  ASSERT_TRUE(stage->PrepareForThreads(1).ok());
  // Three colour rows and three extra rows are fed, of which the stage reads four.
  RowFeeder feeder(6, w);
  for (size_t y = 0; y < h; ++y) ASSERT_TRUE(feeder.Feed(*stage, w, 0, y).ok());
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const float s = Sample(4, x, y);
      uint16_t expect;
      // 16-bit samples are not dithered, hence the null dither row.
      ConvertSamplesScalar(&s, 1, VOG_DATA_TYPE_UINT16, 65535, nullptr, 0, &expect);
      EXPECT_EQ(memcmp(&second[(y * w + x) * 2], &expect, 2), 0);
    }
  }
}

// Through a group-wise pipeline of 3 × 2 groups: the writer sees rows of
// every rectangle and the buffer holds the whole rotated image.
TEST(WriteToOutputStageTest, WholeImageThroughTheGroupwisePipeline) {
  testing::CountingMemoryManager memory;
  const size_t w = 300, h = 150;
  // Orientation 1 takes the path that writes straight into the buffer; 7 flips both axes and
  // transposes, so its pixels are stored one by one.
  for (uint32_t orientation : {1u, 7u}) {
    const OrientationFlips flips = FlipsForOrientation(orientation);
    const size_t out_w = flips.transpose ? h : w, out_h = flips.transpose ? w : h;
    std::vector<uint8_t> buffer(out_w * out_h * 4, kMarker);
    RenderPipelineBuilder builder(memory.manager(), 4, false);
    ASSERT_TRUE(builder
                    .AddStage(CreateWriteToOutputStage(
                        BufferTarget(4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, buffer.data(),
                                     buffer.size(), out_w * 4),
                        w, h, true, false, 3, orientation, {}, memory.manager()))
                    .ok());
    FrameGrid grid;
    grid.Set(w, h, 0, 0, 0, false, 1);
    auto made = builder.Finalize(grid);
    ASSERT_TRUE(made.ok());
    RenderPipeline& p = *made.value();
    ASSERT_TRUE(p.PrepareForThreads(1, false).ok());
    // The mixed order shows that where a group lands depends on its position and not on when it
    // arrives.
    for (size_t g : {5, 0, 3, 1, 4, 2}) {
      PipelineGroupInput input = p.GetInputBuffers(g, 0);
      for (size_t c = 0; c < 4; ++c) {
        const GroupInputBuffer b = input.Buffer(c);
        for (size_t y = 0; y < b.rect.ysize; ++y) {
          for (size_t x = 0; x < b.rect.xsize; ++x) {
            // Group 5 is column 2 of row 1, so its samples start at (256, 128) of the image.
            b.plane->Row<float>(b.rect.y0 + y)[b.rect.x0 + x] =
                Sample(c, (g % 3) * 128 + x, (g / 3) * 128 + y);
          }
        }
      }
      ASSERT_TRUE(input.Done().ok());
    }
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t xf = flips.flip_x ? w - 1 - x : x, yf = flips.flip_y ? h - 1 - y : y;
        const size_t ox = flips.transpose ? yf : xf, oy = flips.transpose ? xf : yf;
        float samples[4];
        for (size_t c = 0; c < 4; ++c) samples[c] = Sample(c, x, y);
        // Dither is looked up by position in the whole image, so group borders must leave no trace
        // in the bytes.
        const std::vector<uint8_t> expect =
            ExpectedPixel(samples, 4, VOG_DATA_TYPE_UINT8, false, yf, xf);
        ASSERT_EQ(memcmp(&buffer[(oy * out_w + ox) * 4], expect.data(), 4), 0) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace vog
