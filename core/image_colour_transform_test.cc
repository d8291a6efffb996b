// SPDX-License-Identifier: BSD-3-Clause
// Image colour conversion over a recording module and over the default one.
#include "core/image_colour_transform.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <vog/cms.h>
#include <vog/resizable_parallel_runner.h>
#include <vog/thread_parallel_runner.h>

#include <vector>

#include "core/allocator.h"
#include "core/colour_encoding.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/image_plane.h"

namespace vog {
namespace {

// A module that records its calls. Its "conversion" is out = 2 * in for
// three channels, in + 1 for one, and c + m + y + k for four inks.
struct Recorder {
  // Calls are counted even when they fail, so a zero sum of the four counters proves that the
  // module was not touched at all.
  int parse_calls = 0, init_calls = 0, run_calls = 0, destroy_calls = 0;
  size_t threads = 0, pixels = 0, in_channels = 0, out_channels = 0;
  // Highest thread index handed to FakeRun; with three threads in use it reaches 2.
  size_t max_thread_seen = 0;
  // Makes FakeInit return null, the module's way of refusing a transform.
  bool refuse_init = false;
  // Makes FakeRun report failure before it writes any output.
  bool fail_run = false;
  // One slice per thread, laid end to end. Both are sized once in FakeInit and not resized
  // afterwards, so the pointers given out by FakeInput and FakeOutput stay valid while the state
  // is in use.
  std::vector<float> in_storage, out_storage;
};

// What the module's `void*` state points to. The buffer, run and destroy callbacks receive only
// this state, so it has to lead back to the recorder.
struct FakeState {
  Recorder* recorder;
};
// One object serves every fake transform, and each successful FakeInit points it at its own
// recorder. Transforms with different recorders therefore must not be alive at the same time.
FakeState fake_state;

// Counts the call and reports failure; the conversions under test get their encodings ready-made
// and do not depend on parsing.
VogBool FakeParse(void* opaque, const uint8_t*, size_t, VogColorEncoding*, VogBool*) {
  static_cast<Recorder*>(opaque)->parse_calls++;
  return 0;
}

void* FakeInit(void* opaque, size_t threads, size_t pixels, const VogColorProfile* in,
               const VogColorProfile* out, float) {
  Recorder* r = static_cast<Recorder*>(opaque);
  // Counted before the refusal, so a refused start still shows up as a call.
  r->init_calls++;
  if (r->refuse_init) return nullptr;
  r->threads = threads;
  r->pixels = pixels;
  r->in_channels = in->num_channels;
  r->out_channels = out->num_channels;
  // The ICC bytes handed over are a copy, not the encoding's own.
  EXPECT_GT(in->icc_size, 0u);
  // Room for every thread at full row width: 3 threads, 5 pixels and 3 channels give 45 floats.
  // The -1 filling makes samples that were never written stand out, as the test images hold no
  // negative values.
  r->in_storage.assign(threads * pixels * in->num_channels, -1.0f);
  r->out_storage.assign(threads * pixels * out->num_channels, -1.0f);
  fake_state.recorder = r;
  return &fake_state;
}

// Start of the thread's slice: thread 2 with 5 pixels of 3 channels begins at float 30.
float* FakeInput(void* state, size_t thread) {
  Recorder* r = static_cast<FakeState*>(state)->recorder;
  return r->in_storage.data() + thread * r->pixels * r->in_channels;
}

// Steps by the output channel count, which differs from the input's for CMYK: 3 against 4.
float* FakeOutput(void* state, size_t thread) {
  Recorder* r = static_cast<FakeState*>(state)->recorder;
  return r->out_storage.data() + thread * r->pixels * r->out_channels;
}

VogBool FakeRun(void* state, size_t thread, const float* in, float* out, size_t n) {
  Recorder* r = static_cast<FakeState*>(state)->recorder;
  r->run_calls++;
  if (thread > r->max_thread_seen) r->max_thread_seen = thread;
  // Also refuses a thread index or row length beyond what FakeInit was told, so a caller that
  // breaks those limits gets a failed conversion instead of writes past the slices.
  if (r->fail_run || thread >= r->threads || n > r->pixels) return 0;
  for (size_t x = 0; x < n; ++x) {
    if (r->in_channels == 4) {
      // Every output channel gets the same sum, so one lost or misplaced ink changes all three.
      for (size_t c = 0; c < 3; ++c)
        out[3 * x + c] = in[4 * x + 0] + in[4 * x + 1] + in[4 * x + 2] + in[4 * x + 3];
    } else if (r->in_channels == 3) {
      // Doubling each channel separately keeps them apart, so swapped channels or a wrong stride
      // would show in the results.
      for (size_t c = 0; c < 3; ++c) out[3 * x + c] = 2 * in[3 * x + c];
    } else {
      out[x] = in[x] + 1;
    }
  }
  return 1;
}

// Only counts. The state is static and the buffers belong to the recorder, so there is nothing to
// free.
void FakeDestroy(void* state) { static_cast<FakeState*>(state)->recorder->destroy_calls++; }

// The recorder appears twice because parsing and starting a transform each take their own opaque
// pointer. The record keeps a bare pointer, so the recorder must outlive every transform made from
// it.
VogCmsInterface FakeCms(Recorder* r) {
  return {r, &FakeParse, r, &FakeInit, &FakeInput, &FakeOutput, &FakeRun, &FakeDestroy};
}

// A runner that announces `threads` threads and runs the tasks in order,
// task i on thread i % threads.
struct RoundRobin {
  size_t threads;
};
VogParallelRetCode RoundRobinRunner(void* runner_opaque, void* job, VogParallelRunInit init,
                                    VogParallelRunFunction task, uint32_t start, uint32_t end) {
  const size_t threads = static_cast<RoundRobin*>(runner_opaque)->threads;
  // The transform is created in this call, so no task may run before it, and none runs if it
  // fails.
  if (init(job, threads) != 0) return -1;
  // Runs on the calling thread and only the announced index changes: with 3 threads, tasks 0 to 3
  // get indices 0, 1, 2, 0. Thread-dependent buffer use can thus be tested without real
  // concurrency.
  for (uint32_t i = start; i < end; ++i) task(job, i, i % threads);
  return 0;
}

class ImageColourTransformTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the manager is ready for the images and transforms that
  // allocate from it.
  void SetUp() override { ASSERT_TRUE(InitMemoryManager(&manager_, nullptr).ok()); }

  // Each sample spells out its position: with base 0, plane 1, row 2, column 3 holds 123. Up to 10
  // by 10 pixels no two samples are equal, and these small whole numbers are exact in float, so
  // the tests can compare with EXPECT_EQ.
  ThreePlaneImage Image(size_t xsize, size_t ysize, float base) {
    ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(&manager_, xsize, ysize);
    EXPECT_TRUE(image.ok());
    ThreePlaneImage result = std::move(image).value();
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < ysize; ++y) {
        for (size_t x = 0; x < xsize; ++x) result.Row<float>(c, y)[x] = base + c * 100 + y * 10 + x;
      }
    }
    return result;
  }

  VogMemoryManager manager_;
};

// Tries both directions, since the check compares whether the two encodings are grey and not which
// one is.
TEST_F(ImageColourTransformTest, GreyAndColourDoNotMixAndNoModuleIsCalled) {
  Recorder r;
  const VogCmsInterface cms = FakeCms(&r);
  const ColourEncoding& colour = SrgbColourEncodings(false);
  const ColourEncoding& grey = SrgbColourEncodings(true);
  ThreePlaneImage image = Image(4, 3, 0);
  ThreePlaneImage out;
  EXPECT_FALSE(ConvertImageColours(&manager_, grey, image, nullptr, Rect{0, 0, 4, 3}, colour, cms,
                                   ParallelRunnerHandle(), &out, 255.0f)
                   .ok());
  EXPECT_FALSE(ConvertImageColours(&manager_, colour, image, nullptr, Rect{0, 0, 4, 3}, grey, cms,
                                   ParallelRunnerHandle(), &out, 255.0f)
                   .ok());
  EXPECT_EQ(r.parse_calls + r.init_calls + r.run_calls + r.destroy_calls, 0);
}

// Removes one callback per pass, six in all. ConvertImageColours and Init are tried separately
// because each makes its own check, and the first returns before it would reach the second.
TEST_F(ImageColourTransformTest, RecordWithANullMemberIsNeverCalled) {
  const ColourEncoding& colour = SrgbColourEncodings(false);
  const ColourEncoding& linear = LinearColourEncodings(false);
  ThreePlaneImage image = Image(4, 3, 0);
  for (int missing = 0; missing < 6; ++missing) {
    SCOPED_TRACE(missing);
    // A new recorder in each pass keeps the counters from carrying over.
    Recorder r;
    VogCmsInterface cms = FakeCms(&r);
    switch (missing) {
      case 0:
        cms.parse_icc = nullptr;
        break;
      case 1:
        cms.init_transform = nullptr;
        break;
      case 2:
        cms.get_input_buffer = nullptr;
        break;
      case 3:
        cms.get_output_buffer = nullptr;
        break;
      case 4:
        cms.run_transform = nullptr;
        break;
      default:
        cms.destroy_transform = nullptr;
        break;
    }
    ThreePlaneImage out;
    EXPECT_FALSE(ConvertImageColours(&manager_, colour, image, nullptr, Rect{0, 0, 4, 3}, linear,
                                     cms, ParallelRunnerHandle(), &out, 255.0f)
                     .ok());
    // Its destructor runs at the end of each pass with no state, so it must not reach for
    // `destroy_transform`, which is null in the last pass.
    ImageColourTransform transform(&manager_, cms);
    EXPECT_FALSE(transform.Init(colour, linear, 4, 1, 255.0f).ok());
    EXPECT_EQ(r.parse_calls + r.init_calls + r.run_calls + r.destroy_calls, 0);
  }
}

TEST_F(ImageColourTransformTest, CmykDestinationFailsInInit) {
  Recorder r;
  const VogCmsInterface cms = FakeCms(&r);
  ColourEncoding cmyk = SrgbColourEncodings(false);
  // Only the flag differs from the sRGB encoding, so the refusal comes from the flag and not from
  // a missing profile.
  cmyk.cmyk = true;
  ImageColourTransform transform(&manager_, cms);
  EXPECT_FALSE(transform.Init(SrgbColourEncodings(false), cmyk, 8, 1, 255.0f).ok());
  EXPECT_EQ(r.init_calls, 0);
}

// Covers a CMYK source without its black plane, then with it. The missing plane is noticed by the
// row task, not by the checks up front, which is why the module has already been started once.
TEST_F(ImageColourTransformTest, CmykSourceNeedsTheBlackPlane) {
  Recorder r;
  const VogCmsInterface cms = FakeCms(&r);
  ColourEncoding cmyk = SrgbColourEncodings(false);
  cmyk.cmyk = true;
  ThreePlaneImage image = Image(5, 2, 0);
  ThreePlaneImage out;
  EXPECT_FALSE(ConvertImageColours(&manager_, cmyk, image, nullptr, Rect{0, 0, 5, 2},
                                   SrgbColourEncodings(false), cms, ParallelRunnerHandle(), &out,
                                   255.0f)
                   .ok());
  // The first task failed; the transform was destroyed once.
  EXPECT_EQ(r.init_calls, 1);
  EXPECT_EQ(r.run_calls, 0);
  EXPECT_EQ(r.destroy_calls, 1);

  // Counters start from zero again, and the next FakeInit points the shared state at this
  // recorder.
  Recorder r2;
  const VogCmsInterface cms2 = FakeCms(&r2);
  ValueOrStatus<ImagePlane> black = CreateFloatPlane(&manager_, 5, 2, 0);
  ASSERT_TRUE(black.ok());
  for (size_t y = 0; y < 2; ++y) {
    // Larger than anything the other three inks can add up to, at most 14 + 114 + 214 = 342, so a
    // result without black cannot be mistaken for a correct one.
    for (size_t x = 0; x < 5; ++x) black.value().Row<float>(y)[x] = 1000.0f;
  }
  ASSERT_TRUE(ConvertImageColours(&manager_, cmyk, image, &black.value(), Rect{0, 0, 5, 2},
                                  SrgbColourEncodings(false), cms2, ParallelRunnerHandle(), &out,
                                  255.0f)
                  .ok());
  // The flag alone turns the three-channel encoding into four input channels; the output keeps
  // three.
  EXPECT_EQ(r2.in_channels, 4u);
  EXPECT_EQ(r2.out_channels, 3u);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 5; ++x) {
      // c + m + y + k of the fake: the three planes plus the black one.
      const float want = (0 + y * 10 + x) + (100 + y * 10 + x) + (200 + y * 10 + x) + 1000;
      for (size_t c = 0; c < 3; ++c) EXPECT_EQ(out.Row<float>(c, y)[x], want);
    }
  }
  EXPECT_EQ(r2.destroy_calls, 1);
}

TEST_F(ImageColourTransformTest, RectangleAndOutputReuse) {
  Recorder r;
  const VogCmsInterface cms = FakeCms(&r);
  ThreePlaneImage image = Image(8, 6, 0);
  // An output larger than the rectangle is kept and shrunk to it.
  ThreePlaneImage out = Image(10, 10, 0);
  // Remembered so that the address can be compared afterwards: the same address means the planes
  // were shrunk and not allocated again.
  const float* storage = out.Row<float>(0, 0);
  RoundRobin runner_state{3};
  const ParallelRunnerHandle runner{&RoundRobinRunner, &runner_state};
  // Columns 2 to 6 and rows 1 to 4 of the 8 by 6 image. The offsets differ, so mixing up x0 and y0
  // would change the values read.
  const Rect rect{2, 1, 5, 4};
  ASSERT_TRUE(ConvertImageColours(&manager_, SrgbColourEncodings(false), image, nullptr, rect,
                                  LinearColourEncodings(false), cms, runner, &out, 255.0f)
                  .ok());
  EXPECT_EQ(out.Row<float>(0, 0), storage);
  EXPECT_EQ(out.xsize(), 5u);
  EXPECT_EQ(out.ysize(), 4u);
  EXPECT_EQ(r.threads, 3u);
  // The module is told the rectangle's width, not the image's 8.
  EXPECT_EQ(r.pixels, 5u);
  // Four rows over three threads use indices 0, 1, 2, 0, so the last thread's buffers are
  // exercised too.
  EXPECT_EQ(r.max_thread_seen, 2u);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 4; ++y) {
      for (size_t x = 0; x < 5; ++x) {
        // The first output sample of plane 0 comes from row 1, column 2, which holds 12, so it
        // must be 24.
        EXPECT_EQ(out.Row<float>(c, y)[x], 2 * image.Row<float>(c, y + 1)[x + 2]);
      }
    }
  }
  // A smaller output is replaced.
  ThreePlaneImage small = Image(2, 2, 0);
  ASSERT_TRUE(ConvertImageColours(&manager_, SrgbColourEncodings(false), image, nullptr, rect,
                                  LinearColourEncodings(false), cms, runner, &small, 255.0f)
                  .ok());
  // A 2 by 2 image cannot hold the 5 by 4 result, so a new one has to take its place.
  EXPECT_EQ(small.xsize(), 5u);
  EXPECT_EQ(small.ysize(), 4u);
  // A rectangle outside the image is refused.
  EXPECT_FALSE(ConvertImageColours(&manager_, SrgbColourEncodings(false), image, nullptr,
                                   Rect{4, 0, 5, 1}, LinearColourEncodings(false), cms, runner,
                                   &out, 255.0f)
                   .ok());
}

// The source planes differ by 100 from one to the next, so an output plane that matches plane 0
// plus one cannot have been made from plane 1 or 2. At row 1, column 3 all three outputs must be
// 14.
TEST_F(ImageColourTransformTest, GreyRowsAreReadInPlaceAndWrittenToAllPlanes) {
  Recorder r;
  const VogCmsInterface cms = FakeCms(&r);
  ThreePlaneImage image = Image(4, 2, 0);
  ThreePlaneImage out;
  ASSERT_TRUE(ConvertImageColours(&manager_, SrgbColourEncodings(true), image, nullptr,
                                  Rect{0, 0, 4, 2}, LinearColourEncodings(true), cms,
                                  ParallelRunnerHandle(), &out, 255.0f)
                  .ok());
  EXPECT_EQ(r.in_channels, 1u);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 4; ++x)
        EXPECT_EQ(out.Row<float>(c, y)[x], image.Row<float>(0, y)[x] + 1);
    }
  }
}

// Covers the two points where a module can fail, starting the transform and running a row. Only
// the second leaves a state that has to be destroyed.
TEST_F(ImageColourTransformTest, ModuleRefusalsBecomeErrors) {
  ThreePlaneImage image = Image(4, 3, 0);
  ThreePlaneImage out;
  Recorder refuse;
  refuse.refuse_init = true;
  EXPECT_FALSE(ConvertImageColours(&manager_, SrgbColourEncodings(false), image, nullptr,
                                   Rect{0, 0, 4, 3}, LinearColourEncodings(false), FakeCms(&refuse),
                                   ParallelRunnerHandle(), &out, 255.0f)
                   .ok());
  EXPECT_EQ(refuse.destroy_calls, 0);  // no state, nothing to destroy
  Recorder fail;
  // FakeInit still succeeds here, so the failure comes from the first row.
  fail.fail_run = true;
  EXPECT_FALSE(ConvertImageColours(&manager_, SrgbColourEncodings(false), image, nullptr,
                                   Rect{0, 0, 4, 3}, LinearColourEncodings(false), FakeCms(&fail),
                                   ParallelRunnerHandle(), &out, 255.0f)
                   .ok());
  // The inline loop stops at the first failing row.
  EXPECT_EQ(fail.run_calls, 1);
  // The transform is local to ConvertImageColours, so its state is released on the error path as
  // well.
  EXPECT_EQ(fail.destroy_calls, 1);
}

// Checks real colour values instead of the fake arithmetic, through the library's own module.
TEST_F(ImageColourTransformTest, DefaultModuleConvertsSrgbToLinear) {
  const VogCmsInterface& cms = *VogGetDefaultCms();
  ThreePlaneImage image;
  {
    ValueOrStatus<ThreePlaneImage> created = CreateThreePlaneImage(&manager_, 16, 4);
    ASSERT_TRUE(created.ok());
    image = std::move(created).value();
  }
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 4; ++y) {
      // The numerator runs from 0 to 2 * 64 + 3 * 16 + 15 = 191, so the 192 samples are all
      // different and cover 0 to 1 evenly.
      for (size_t x = 0; x < 16; ++x) image.Row<float>(c, y)[x] = (c * 64 + y * 16 + x) / 191.0f;
    }
  }
  ThreePlaneImage out;
  ASSERT_TRUE(ConvertImageColours(&manager_, SrgbColourEncodings(false), image, nullptr,
                                  Rect{0, 0, 16, 4}, LinearColourEncodings(false), cms,
                                  ParallelRunnerHandle(), &out, 255.0f)
                  .ok());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 4; ++y) {
      for (size_t x = 0; x < 16; ++x) {
        const double v = image.Row<float>(c, y)[x];
        // The sRGB decoding curve, straight near black and a power above it. Both branches are
        // used: 7 / 191 is about 0.037 and takes the first, 8 / 191 is about 0.042 and takes the
        // second.
        const double want = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
        // A tolerance is needed because the expected value is computed in double with `pow`, while
        // the module returns floats.
        EXPECT_NEAR(out.Row<float>(c, y)[x], want, 1e-6);
      }
    }
  }
}

// A pack of 6x3 pixels in `encoding`, with one plane per extra channel of
// `metadata` (channel i holds 0.5 + i).
ImagePack MakePack(const VogMemoryManager* manager, const ImageMetadata* metadata,
                   const ColourEncoding& encoding) {
  ImagePack pack(manager, metadata);
  ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(manager, 6, 3);
  EXPECT_TRUE(image.ok());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 3; ++y) {
      // Values run from 0 to (2 + 12 + 5) / 40 = 0.475, so they stay within the normal range and
      // reach both parts of the sRGB curve.
      for (size_t x = 0; x < 6; ++x) image.value().Row<float>(c, y)[x] = (c + y * 6 + x) / 40.0f;
    }
  }
  EXPECT_TRUE(pack.SetColourImage(std::move(image).value(), encoding).ok());
  std::vector<ImagePlane> extra;
  for (size_t i = 0; i < metadata->extra_channel_info.size(); ++i) {
    ValueOrStatus<ImagePlane> plane = CreateFloatPlane(manager, 6, 3, 0);
    EXPECT_TRUE(plane.ok());
    for (size_t y = 0; y < 3; ++y) {
      // A constant per channel identifies the plane later: channel 0 holds 0.5 and channel 1 holds
      // 1.5.
      for (size_t x = 0; x < 6; ++x) plane.value().Row<float>(y)[x] = 0.5f + i;
    }
    extra.push_back(std::move(plane).value());
  }
  EXPECT_TRUE(pack.SetExtraChannels(std::move(extra)).ok());
  return pack;
}

// Equal encodings and an extra channel that is alpha, not black, are the one combination where no
// copy is made.
TEST_F(ImageColourTransformTest, TransformImagePackSharesTheInputWhenNothingChanges) {
  ImageMetadata metadata;
  metadata.extra_channel_info.resize(1);
  metadata.extra_channel_info[0].type = ExtraChannelType::kAlpha;
  metadata.num_extra_channels = 1;
  const ImagePack in = MakePack(&manager_, &metadata, SrgbColourEncodings(false));
  ImagePack store(&manager_, &metadata);
  const ImagePack* result = nullptr;
  // A module that must not be called at all.
  Recorder r;
  ASSERT_TRUE(TransformImagePack(in, SrgbColourEncodings(false), FakeCms(&r),
                                 ParallelRunnerHandle(), &store, &result)
                  .ok());
  // Compares addresses: the result has to be the input object itself, not an equal pack.
  EXPECT_EQ(result, &in);
  // `store` was never filled, which shows that the early return comes before any copying.
  EXPECT_FALSE(store.HasColour());
  EXPECT_EQ(r.parse_calls + r.init_calls + r.run_calls + r.destroy_calls, 0);
}

// Covers both reasons for making a copy: a black channel although the encodings are equal, and a
// different destination.
TEST_F(ImageColourTransformTest, TransformImagePackConvertsACopy) {
  ImageMetadata metadata;
  metadata.extra_channel_info.resize(2);
  metadata.extra_channel_info[0].type = ExtraChannelType::kAlpha;
  metadata.extra_channel_info[1].type = ExtraChannelType::kBlack;
  metadata.num_extra_channels = 2;
  const ImagePack in = MakePack(&manager_, &metadata, SrgbColourEncodings(false));
  const VogCmsInterface& cms = *VogGetDefaultCms();
  // Equal encodings, but a black channel: the copy goes through the module
  // (which copies sRGB to sRGB unchanged).
  {
    // Lives in its own block, so the conversion to linear below starts with an empty store.
    ImagePack store(&manager_, &metadata);
    const ImagePack* result = nullptr;
    ASSERT_TRUE(TransformImagePack(in, SrgbColourEncodings(false), cms, ParallelRunnerHandle(),
                                   &store, &result)
                    .ok());
    ASSERT_EQ(result, &store);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 6; ++x) {
          // Exact equality, with no tolerance, as the samples have to come back bit for bit.
          EXPECT_EQ(store.colour().Row<float>(c, y)[x], in.colour().Row<float>(c, y)[x]);
        }
      }
    }
  }
  // To linear: the copy holds the converted colours and the extra channels,
  // and the input is untouched.
  ImagePack store(&manager_, &metadata);
  const ImagePack* result = nullptr;
  ASSERT_TRUE(TransformImagePack(in, LinearColourEncodings(false), cms, ParallelRunnerHandle(),
                                 &store, &result)
                  .ok());
  ASSERT_EQ(result, &store);
  EXPECT_TRUE(SameColourEncoding(store.colour_encoding(), LinearColourEncodings(false)));
  EXPECT_TRUE(SameColourEncoding(in.colour_encoding(), SrgbColourEncodings(false)));
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 3; ++y) {
      for (size_t x = 0; x < 6; ++x) {
        const double v = (c + y * 6 + x) / 40.0f;
        // The quotient is computed in float and only widened to double, so casting it back gives
        // exactly the sample MakePack stored. Any change to the input would show.
        EXPECT_EQ(in.colour().Row<float>(c, y)[x], static_cast<float>(v));
        const double want = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(store.colour().Row<float>(c, y)[x], want, 1e-6);
      }
    }
  }
  ASSERT_EQ(store.extra_channels().size(), 2u);
  // The last sample of the black channel keeps its value of 0.5 + 1: extra channels are copied,
  // not converted.
  EXPECT_EQ(store.extra_channels()[1].Row<float>(2)[5], 1.5f);
  // Different addresses show that the plane was duplicated and that the two packs do not share
  // storage.
  EXPECT_NE(store.extra_channels()[1].Row<float>(0), in.extra_channels()[1].Row<float>(0));
}

// The result must not depend on which thread converts a row or on how many there are. The inline
// run serves as the reference for a fixed pool and a resizable one.
TEST_F(ImageColourTransformTest, ThreadPoolsGiveTheInlineResult) {
  const VogCmsInterface& cms = *VogGetDefaultCms();
  const ColourEncoding& srgb = SrgbColourEncodings(false);
  // P3 has other primaries than sRGB, so each output channel depends on all three inputs and a
  // mix-up between threads' buffers would spread through the pixel.
  const ColourEncoding p3 = MakeColourEncodingPair(Primaries::kP3, TransferFunctionType::kSrgb)[0];
  ThreePlaneImage image = Image(40, 24, 0);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 24; ++y) {
      // Brings the samples down to between 0 and 469 / 400, about 1.17, so some lie slightly above
      // 1.
      for (size_t x = 0; x < 40; ++x) image.Row<float>(c, y)[x] /= 400.0f;
    }
  }
  const Rect rect{0, 0, 40, 24};
  ThreePlaneImage inline_out;
  ASSERT_TRUE(ConvertImageColours(&manager_, srgb, image, nullptr, rect, p3, cms,
                                  ParallelRunnerHandle(), &inline_out, 255.0f)
                  .ok());
  // Compares bits, not values within a tolerance, and only the 40 pixels of each row, leaving out
  // whatever follows them in storage. A failed ASSERT here leaves the lambda, not the test.
  const auto expect_same = [&](const ThreePlaneImage& out) {
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 24; ++y) {
        ASSERT_EQ(memcmp(out.Row<float>(c, y), inline_out.Row<float>(c, y), 40 * sizeof(float)), 0);
      }
    }
  };

  void* pool = VogThreadParallelRunnerCreate(nullptr, 4);
  ASSERT_NE(pool, nullptr);
  ThreePlaneImage pooled;
  ASSERT_TRUE(ConvertImageColours(&manager_, srgb, image, nullptr, rect, p3, cms,
                                  ParallelRunnerHandle{&VogThreadParallelRunner, pool}, &pooled,
                                  255.0f)
                  .ok());
  expect_same(pooled);
  VogThreadParallelRunnerDestroy(pool);

  // A resizable runner starts and joins workers between runs, so the module
  // meets threads it has not seen and threads that are gone.
  void* resizable = VogResizableParallelRunnerCreate(nullptr);
  ASSERT_NE(resizable, nullptr);
  // Goes down, up and down again, so the runner both drops and adds workers between conversions.
  for (size_t threads : {4, 1, 3, 2}) {
    SCOPED_TRACE(threads);
    VogResizableParallelRunnerSetThreads(resizable, threads);
    // New in each pass, so a result left from the previous thread count cannot satisfy the
    // comparison.
    ThreePlaneImage out;
    ASSERT_TRUE(ConvertImageColours(&manager_, srgb, image, nullptr, rect, p3, cms,
                                    ParallelRunnerHandle{&VogResizableParallelRunner, resizable},
                                    &out, 255.0f)
                    .ok());
    expect_same(out);
  }
  VogResizableParallelRunnerDestroy(resizable);
}

}  // namespace
}  // namespace vog
