// SPDX-License-Identifier: BSD-3-Clause
// Debug-image dumps: every kind of image becomes float planes in a known
// colour encoding, then big-endian 16-bit RGB for the callback.
#include "encode_lossy/debug_images.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "core/aligned_buffer.h"
#include "core/rect.h"
#include "render/output_colour_info.h"
#include "render/planes_to_pixels.h"
#include "render/xyb_ycbcr_stages.h"

namespace vog {
namespace {

// Turns the encoder's intermediate images into 16-bit samples for a debug callback. Each public
// dump brings its input one step nearer to float planes and passes it on: a single plane is
// stretched to grey bytes, bytes are scaled to floats, XYB becomes linear RGB, and the last
// function converts the floats and makes the call. The size and sample-type checks come before any
// pixel is read, because rows are accessed through typed pointers. No state is kept between calls,
// and every intermediate image belongs to the function that made it.
Status CheckImage(const ThreePlaneImage& image, size_t element_size) {
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& plane = image.Plane(c);
    if (plane.xsize() != image.xsize() || plane.ysize() != image.ysize()) {
      return VOG_FAILURE("debug image planes of different sizes");
    }
    // A plane without storage has no samples to misread, so its element size is not compared and
    // an empty image can still be dumped.
    if (plane.HasStorage() && plane.element_size() != element_size) {
      return VOG_FAILURE("debug image of %zu-byte samples, not %zu", plane.element_size(),
                         element_size);
    }
  }
  return STATUS_OK;
}

// A three-plane byte image of the plane's size, every plane holding
// `to_byte(sample)`.
template <typename T, class ToByte>
ValueOrStatus<ThreePlaneImage> GreyBytes(const ImagePlane& plane, const ToByte& to_byte) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage bytes,
                       CreateThreePlaneImageOf(plane.manager(), plane.xsize(), plane.ysize(), 1));
  for (size_t y = 0; y < plane.ysize(); ++y) {
    const T* row = plane.Row<T>(y);
    uint8_t* out = bytes.Row<uint8_t>(0, y);
    for (size_t x = 0; x < plane.xsize(); ++x) out[x] = to_byte(row[x]);
    // The conversion runs once per sample, into plane 0; the other two planes are copies of that
    // row, one byte per sample.
    for (size_t c = 1; c < 3; ++c) memcpy(bytes.Row<uint8_t>(c, y), out, plane.xsize());
  }
  return bytes;
}

}  // namespace

Status DumpImageWithEncoding(const DebugImageTarget& target, const char* label,
                             const ColourEncoding& encoding, const ThreePlaneImage& image) {
  if (target.callback == nullptr) return STATUS_OK;
  VOG_RETURN_IF_ERROR(CheckImage(image, 4));
  const VogColorEncoding public_encoding = ColourEncodingToPublic(encoding);
  const size_t xsize = image.xsize(), ysize = image.ysize();
  // Must come before the overflow test, which divides by the row size: a width of 0 would make
  // that a division by zero.
  if (xsize == 0 || ysize == 0) {
    target.callback(target.opaque, label, xsize, ysize, &public_encoding, nullptr);
    return STATUS_OK;
  }
  // Sizes of planes are below 2^32 each way: only the product can overflow.
  const size_t row_bytes = xsize * 3 * sizeof(uint16_t);
  if (ysize > SIZE_MAX / row_bytes) return VOG_FAILURE("debug image of %zux%zu", xsize, ysize);
  const size_t bytes = row_bytes * ysize;
  VOG_ASSIGN_OR_RETURN(AlignedBuffer samples,
                       AllocateAlignedBuffer(image.Plane(0).manager(), bytes, 0));
  memset(samples.data(), 0, bytes);
  PixelWriteRequest request;
  request.bits_per_sample = 16;
  request.float_samples = false;
  request.endianness = VOG_ENDIAN_BIG;
  // Rows are packed without padding: 1000 pixels take 1000 × 3 × 2 = 6000 bytes, so 10 rows fill
  // exactly 60000.
  request.stride = row_bytes;
  request.buffer = samples.data();
  request.buffer_size = bytes;
  const ImagePlane* planes[3] = {&image.Plane(0), &image.Plane(1), &image.Plane(2)};
  VOG_RETURN_IF_ERROR(ConvertPlanesToPixelFormat(planes, 3, request, nullptr));
  // Both the samples and the encoding are locals of this function, so neither pointer outlives the
  // call. The samples are big-endian despite their type: on a little-endian host 0x1234 reads as
  // 0x3412 until its bytes are swapped.
  target.callback(target.opaque, label, xsize, ysize, &public_encoding,
                  samples.As<const uint16_t>());
  return STATUS_OK;
}

Status DumpImage(const DebugImageTarget& target, const char* label, const ThreePlaneImage& image) {
  return DumpImageWithEncoding(target, label, SrgbColourEncodings(false), image);
}

Status DumpIntImage(const DebugImageTarget& target, const char* label,
                    const ColourEncoding& encoding, const ThreePlaneImage& image) {
  if (target.callback == nullptr) return STATUS_OK;
  VOG_RETURN_IF_ERROR(CheckImage(image, 1));
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage scaled, CreateThreePlaneImage(image.Plane(0).manager(),
                                                                     image.xsize(), image.ysize()));
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < image.ysize(); ++y) {
      const uint8_t* in = image.Row<uint8_t>(c, y);
      float* out = scaled.Row<float>(c, y);
      // The factor is about 1/255, so a byte s ends up near s × 257 in the 16-bit output: 128
      // becomes about 0.50196, then 32896.
      for (size_t x = 0; x < image.xsize(); ++x) out[x] = in[x] * 0.003921569f;
    }
  }
  return DumpImageWithEncoding(target, label, encoding, scaled);
}

Status DumpXybImage(const DebugImageTarget& target, const char* label,
                    const ThreePlaneImage& image) {
  if (target.callback == nullptr) return STATUS_OK;
  VOG_RETURN_IF_ERROR(CheckImage(image, 4));
  OpsinParams params;
  InitOpsinParams(&params, 255.0f);
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage linear, CreateThreePlaneImage(image.Plane(0).manager(),
                                                                     image.xsize(), image.ysize()));
  const Rect whole{0, 0, image.xsize(), image.ysize()};
  VOG_RETURN_IF_ERROR(ConvertXybToLinear(image, whole, ParallelRunnerHandle(), &linear, params));
  // The inverse transform yields linear light, so the samples must be labelled linear; an sRGB
  // label would make a viewer show them with the wrong brightness.
  return DumpImageWithEncoding(target, label, LinearColourEncodings(false), linear);
}

Status DumpFloatPlane(const DebugImageTarget& target, const char* label, const ImagePlane& plane) {
  if (target.callback == nullptr) return STATUS_OK;
  if (plane.HasStorage() && plane.element_size() != 4) {
    return VOG_FAILURE("float plane dump of %zu-byte samples", plane.element_size());
  }
  // Infinities and NaN would make the range infinite and the scale 0 or NaN;
  // the range is that of the finite samples, and the arithmetic is in
  // double, where the difference of two floats cannot overflow.
  float lo = FLT_MAX, hi = -FLT_MAX;
  // The range starts inverted, so a plane that is empty or has no finite sample leaves hi below lo
  // and gets scale 0 below.
  for (size_t y = 0; y < plane.ysize(); ++y) {
    const float* row = plane.Row<float>(y);
    for (size_t x = 0; x < plane.xsize(); ++x) {
      if (!isfinite(row[x])) continue;
      lo = std::min(lo, row[x]);
      hi = std::max(hi, row[x]);
    }
  }
  // Samples from -1 to 3 give 255 / 4 = 63.75, so a sample of 1 maps to 63.75 × 2 = 127.5 and is
  // stored as 127.
  const double scale = hi > lo ? 255.0 / (double{hi} - lo) : 0.0;
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage bytes, GreyBytes<float>(plane, [&](float v) -> uint8_t {
                         const double level = scale * (double{v} - lo);
                         // NaN fails both tests, so it shows as 0.
                         if (!(level > 0.0)) return 0;
                         // Tested before the cast, since converting a double beyond the range of
                         // uint8_t is undefined; with a nonzero scale this is where +∞ ends up.
                         if (level >= 255.0) return 255;
                         return static_cast<uint8_t>(level);
                       }));
  // At most 256 grey levels survive the byte step, so small differences within a wide range can
  // vanish from the dump.
  return DumpIntImage(target, label, SrgbColourEncodings(false), bytes);
}

Status DumpBytePlane(const DebugImageTarget& target, const char* label, const ImagePlane& plane) {
  if (target.callback == nullptr) return STATUS_OK;
  // Checked here, before the range scan, because the later check in DumpIntImage sees only the
  // newly made grey bytes, not this plane.
  if (plane.HasStorage() && plane.element_size() != 1) {
    return VOG_FAILURE("byte plane dump of %zu-byte samples", plane.element_size());
  }
  uint8_t lo = 255, hi = 0;
  for (size_t y = 0; y < plane.ysize(); ++y) {
    const uint8_t* row = plane.Row<uint8_t>(y);
    for (size_t x = 0; x < plane.xsize(); ++x) {
      lo = std::min(lo, row[x]);
      hi = std::max(hi, row[x]);
    }
  }
  // The difference is taken in int, so it cannot wrap: an empty plane gives 0 against 255, fails
  // the test and gets scale 0. With lo 10 and hi 60 the scale is 5.1, and a byte of 35 becomes
  // about 127.5, stored as 127.
  const float scale = hi > lo ? 255.0f / (hi - lo) : 0.0f;
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage bytes, GreyBytes<uint8_t>(plane, [&](uint8_t v) -> uint8_t {
                         // v >= lo, and the product stays within 255 plus
                         // rounding, which truncation removes.
                         return static_cast<uint8_t>(std::min(255.0f, scale * (v - lo)));
                       }));
  return DumpIntImage(target, label, SrgbColourEncodings(false), bytes);
}

}  // namespace vog
