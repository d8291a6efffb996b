// SPDX-License-Identifier: BSD-3-Clause
// Whole-plane pixel writer: orientation undone by copying, then one task per
// output row converting into the caller's format.
#include "render/planes_to_pixels.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "core/image_ops.h"
#include "render/list_resize.h"
#include "render/pixel_conversion.h"
#include "render/unpremultiply_alpha.h"
#include "render/write_to_output_stage.h"

namespace vog {
namespace {

// Turns one to four float planes into interleaved integer or float samples. The pack entry point
// picks planes, dividing alpha out of a copy of the colour when asked, and passes them to the
// plane entry point, which validates, orients and writes. Sizes are compared after the orientation
// is undone, because a transpose swaps width and height, and before any row is written. Row tasks
// share the source planes read-only and keep their scratch rows apart by thread index, so rows may
// finish in any order.
bool HostIsBigEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 0;
}

// A copy of `source` with the orientation undone: sample (x, y) of a W × H
// source goes to the column and row the orientation table names.
ValueOrStatus<ImagePlane> UndoOrientation(const ImagePlane& source, uint32_t orientation,
                                          const ParallelRunnerHandle* runner) {
  const OrientationFlips flips = FlipsForOrientation(orientation);
  const size_t w = source.xsize(), h = source.ysize();
  VOG_ASSIGN_OR_RETURN(ImagePlane out, CreateFloatPlane(source.manager(), flips.transpose ? h : w,
                                                        flips.transpose ? w : h));
  // Tasks can run at once without a lock: each source row fills its own output row or, when
  // transposed, its own output column, so no two tasks write the same sample.
  auto task = [&](uint32_t y, size_t) -> Status {
    // Samples move as 32-bit patterns rather than as floats, so NaN payloads arrive unchanged.
    const uint32_t* in = source.Row<uint32_t>(y);
    const size_t yy = flips.flip_y ? h - 1 - y : y;
    for (size_t x = 0; x < w; ++x) {
      const size_t xx = flips.flip_x ? w - 1 - x : x;
      if (flips.transpose) {
        // With w = 3, h = 2 and orientation 6 (transpose and flip_y), sample (2, 0) has xx = 2 and
        // yy = 1 and lands in row 2, column 1 of the 2 × 3 output.
        out.Row<uint32_t>(xx)[yy] = in[x];
      } else {
        out.Row<uint32_t>(yy)[xx] = in[x];
      }
    }
    return STATUS_OK;
  };
  VOG_RETURN_IF_ERROR(RunTasksOrInline(runner, static_cast<uint32_t>(h),
                                       [](size_t) -> Status { return STATUS_OK; }, task));
  return out;
}

}  // namespace

Status ConvertPlanesToPixelFormat(const ImagePlane* const* planes, size_t num_channels,
                                  const PixelWriteRequest& request,
                                  const ParallelRunnerHandle* runner) {
  const uint32_t bits = request.bits_per_sample;
  if (num_channels < 1 || num_channels > 4) return VOG_FAILURE("%zu channels", num_channels);
  if (planes[0] == nullptr) return VOG_FAILURE("no first plane");
  // The integer limit of 16 also keeps the shift that forms max_value within 32 bits.
  if (request.float_samples ? (bits != 16 && bits != 32) : (bits < 1 || bits > 16)) {
    return VOG_FAILURE("%u bits per sample", bits);
  }
  // The two sides are equal both when neither destination is set and when both are.
  if ((request.buffer != nullptr) == request.callbacks.IsSet()) {
    return VOG_FAILURE("need exactly one of a buffer and a run callback");
  }
  if (request.callbacks.IsSet() && request.callbacks.init == nullptr) {
    return VOG_FAILURE("run callback without init");
  }

  // Holds the turned copies that sources points into, so it has to outlive the row loop. It gets
  // its full length once, which keeps those addresses stable.
  std::vector<ImagePlane> oriented;
  const ImagePlane* sources[4] = {};
  VOG_RETURN_IF_ERROR(ResizeList(&oriented, num_channels));
  for (size_t c = 0; c < num_channels; ++c) {
    sources[c] = planes[c];
    // Orientation 1 and values outside the table use the caller's plane as it is. A null plane
    // stays null, which later selects the row of ones.
    if (planes[c] == nullptr || request.orientation < 2 || request.orientation > 8) continue;
    VOG_ASSIGN_OR_RETURN(oriented[c], UndoOrientation(*planes[c], request.orientation, runner));
    sources[c] = &oriented[c];
  }
  const size_t w = sources[0]->xsize(), h = sources[0]->ysize();
  for (size_t c = 1; c < num_channels; ++c) {
    if (sources[c] != nullptr && (sources[c]->xsize() != w || sources[c]->ysize() != h)) {
      return VOG_FAILURE("plane %zu differs in size from the first", c);
    }
  }

  const VogDataType type = request.float_samples
                               ? (bits == 32 ? VOG_DATA_TYPE_FLOAT32 : VOG_DATA_TYPE_FLOAT16)
                               : (bits <= 8 ? VOG_DATA_TYPE_UINT8 : VOG_DATA_TYPE_UINT16);
  const size_t sample_bytes = BytesPerSample(type);
  const size_t pixel_bytes = num_channels * sample_bytes;
  // Dividing SIZE_MAX avoids computing a product that might wrap; the test for w = 0 keeps the
  // division defined.
  if (w != 0 && pixel_bytes > SIZE_MAX / w) return VOG_FAILURE("row size overflows");
  const size_t row_bytes = pixel_bytes * w;
  if (request.stride < row_bytes) return VOG_FAILURE("stride %zu below %zu", request.stride, row_bytes);
  if (request.buffer != nullptr && h != 0) {
    if (h - 1 > (SIZE_MAX - row_bytes) / request.stride) return VOG_FAILURE("image size overflows");
    // The last row needs no padding after it: rows of 10 bytes at stride 12 take 10 + 12 × 2 = 34
    // bytes for three rows.
    if (request.buffer_size < row_bytes + request.stride * (h - 1)) {
      return VOG_FAILURE("buffer of %zu bytes too small", request.buffer_size);
    }
  }
  // An empty image succeeds only after its arguments pass the checks, and no callback is called
  // for it.
  if (w == 0 || h == 0) return STATUS_OK;
  // The comparison alone would count native order as little-endian and swap it on a big-endian
  // host, hence the second condition.
  const bool swap = (request.endianness == VOG_ENDIAN_BIG) != HostIsBigEndian() &&
                    request.endianness != VOG_ENDIAN_NATIVE;
  const VogMemoryManager* manager = sources[0]->manager();

  // One row of ones serves every missing channel and every y; the HasStorage test keeps it from
  // being allocated twice.
  ImagePlane ones;
  for (size_t c = 1; c < num_channels; ++c) {
    if (sources[c] != nullptr || ones.HasStorage()) continue;
    VOG_ASSIGN_OR_RETURN(ones, CreateFloatPlane(manager, w, 1));
    std::fill_n(ones.Row<float>(0), w, 1.0f);
  }

  // 8 bits give 255 and 16 bits give 65535, both exact in a float; float output passes 0.
  const float max_value = static_cast<float>((uint32_t{1} << (request.float_samples ? 0 : bits)) - 1);
  ImagePlane staging;      // per thread: num_channels rows of w samples
  ImagePlane row_buffers;  // per thread, callback mode: one output row
  void* run_opaque = nullptr;
  auto init = [&](size_t threads) -> Status {
    // Four bytes per sample fit the widest output type. With three channels, thread 1 owns staging
    // rows 3 to 5.
    VOG_ASSIGN_OR_RETURN(staging, CreateBytePlane(manager, w * sizeof(float), num_channels * threads));
    if (!request.callbacks.IsSet()) return STATUS_OK;
    VOG_ASSIGN_OR_RETURN(row_buffers, CreateBytePlane(manager, request.stride, threads));
    // run_opaque stays null until init succeeds, so a null result can serve both as the failure
    // sign and as the reason to skip destroy.
    run_opaque = request.callbacks.init(request.callbacks.init_opaque, threads, request.stride);
    if (run_opaque == nullptr) return VOG_FAILURE("row callback init failed");
    return STATUS_OK;
  };
  auto task = [&](uint32_t y, size_t thread) -> Status {
    const uint8_t* channel_samples[4];
    for (size_t c = 0; c < num_channels; ++c) {
      const float* in = sources[c] != nullptr ? sources[c]->Row<float>(y) : ones.Row<float>(0);
      uint8_t* out = staging.ByteRow(thread * num_channels + c);
      ConvertSamples(in, w, type, max_value, nullptr, 0, out);
      channel_samples[c] = out;
    }
    uint8_t* row = request.callbacks.IsSet()
                       ? row_buffers.ByteRow(thread)
                       : static_cast<uint8_t*>(request.buffer) + y * request.stride;
    InterleaveSamples(channel_samples, num_channels, w, sample_bytes, row);
    // Swapping after the interleave handles all channels in one pass over w × num_channels
    // samples.
    if (swap) SwapSampleBytes(row, w * num_channels, sample_bytes);
    // The thread's next row reuses this memory, so the callback has to consume the pixels before
    // it returns.
    if (request.callbacks.IsSet()) request.callbacks.run(run_opaque, thread, 0, y, w, row);
    return STATUS_OK;
  };
  // The status is kept instead of returned at once, so that destroy also runs when a row task
  // failed.
  const Status status = RunTasksOrInline(runner, static_cast<uint32_t>(h), init, task);
  // destroy pairs with an init that succeeded, and only when there is one.
  if (run_opaque != nullptr && request.callbacks.destroy != nullptr) {
    request.callbacks.destroy(run_opaque);
  }
  return status;
}

Status ConvertImagePackToPixelFormat(const ImagePack& image, size_t num_channels,
                                     const PixelWriteRequest& request, bool unpremultiply,
                                     const ParallelRunnerHandle* runner) {
  // Checked here as well because the switch below would take any other count for four channels.
  if (num_channels < 1 || num_channels > 4) return VOG_FAILURE("%zu channels", num_channels);
  const ImagePlane* alpha = image.AlphaChannel();
  const ExtraChannelInfo* alpha_info =
      image.metadata() != nullptr ? image.metadata()->Find(ExtraChannelType::kAlpha) : nullptr;
  const ThreePlaneImage* colour = &image.colour();
  // Declared outside the branch because planes points into it until the conversion has finished.
  ThreePlaneImage straight;
  // The channel count plays no part: grey or RGB output without alpha is unpremultiplied too.
  if (unpremultiply && alpha != nullptr && alpha_info != nullptr && alpha_info->alpha_associated) {
    VOG_ASSIGN_OR_RETURN(straight,
                         CreateThreePlaneImage(image.manager(), colour->xsize(), colour->ysize()));
    VOG_RETURN_IF_ERROR(CopyThreePlaneImage(*colour, &straight));
    // The loop below reads alpha rows at the colour's width, so the sizes have to agree first.
    if (alpha->xsize() != straight.xsize() || alpha->ysize() != straight.ysize()) {
      return VOG_FAILURE("alpha differs in size from the colour");
    }
    for (size_t y = 0; y < straight.ysize(); ++y) {
      UnpremultiplyAlpha(straight.Row<float>(0, y), straight.Row<float>(1, y),
                         straight.Row<float>(2, y), alpha->Row<float>(y), straight.xsize());
    }
    colour = &straight;
  }
  // Slots start null, and an absent alpha leaves its slot null, which the plane writer reads as
  // 1.0.
  const ImagePlane* planes[4] = {};
  switch (num_channels) {
    case 1: planes[0] = &colour->Plane(0); break;
    case 2: planes[0] = &colour->Plane(0); planes[1] = alpha; break;
    case 3: for (size_t c = 0; c < 3; ++c) planes[c] = &colour->Plane(c); break;
    default:
      for (size_t c = 0; c < 3; ++c) planes[c] = &colour->Plane(c);
      planes[3] = alpha;
      break;
  }
  return ConvertPlanesToPixelFormat(planes, num_channels, request, runner);
}

}  // namespace vog
