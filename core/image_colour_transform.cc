// SPDX-License-Identifier: BSD-3-Clause
// Image colour conversion over a VogCmsInterface.
#include "core/image_colour_transform.h"

#include <string.h>

#include <utility>
#include <vector>

#include "core/colour_encoding.h"
#include "core/image_ops.h"
#include "core/image_pack.h"
#include "core/image_plane.h"

namespace vog {
namespace {

// Converts float images between colour encodings by running their rows through a caller-supplied
// colour-management module. ConvertImageColours checks its arguments, prepares the output planes
// and gives the runner two callbacks: one creates the module's state once the thread count is
// known, the other converts a single row. For a row, planar samples are interleaved into the
// thread's input buffer, the module fills that thread's output buffer, and the result is split
// back into planes. Threads share one state but use the buffers of their own index. The two
// image-pack functions build on this, in place or on a copy.
size_t ChannelsOf(const ColourEncoding& c) {
  if (c.cmyk) return 4;
  return c.IsGrey() ? 1 : 3;
}

}  // namespace

ImageColourTransform::ImageColourTransform(const VogMemoryManager* manager,
                                           const VogCmsInterface& cms)
    : cms_(cms), source_icc_(manager), destination_icc_(manager) {}

// A null state means Init was not called or did not succeed; the record may then lack
// `destroy_transform`, so it must not be called. The ICC copies are members and are freed after
// this body, so they are still there while the module destroys its state.
ImageColourTransform::~ImageColourTransform() {
  if (state_ != nullptr) cms_.destroy_transform(state_);
}

Status ImageColourTransform::Init(const ColourEncoding& source, const ColourEncoding& destination,
                                  size_t xsize, size_t num_threads, float intensity_target) {
  // A second successful call would overwrite `state_`, and the first state would never be
  // destroyed.
  if (state_ != nullptr) return VOG_FAILURE("transform initialised twice");
  if (!IsCompleteCms(&cms_)) return VOG_FAILURE("colour-management record lacks a member");
  if (destination.cmyk) return VOG_FAILURE("CMYK destination");
  if (source.icc.size() == 0 || destination.icc.size() == 0) {
    return VOG_FAILURE("encoding without ICC profile");
  }
  // Emptying first matters when an earlier Init failed after filling the copies: Append would
  // otherwise put the new profile behind the old bytes.
  VOG_RETURN_IF_ERROR(source_icc_.Resize(0));
  VOG_RETURN_IF_ERROR(source_icc_.Append(source.icc.data(), source.icc.size()));
  VOG_RETURN_IF_ERROR(destination_icc_.Resize(0));
  VOG_RETURN_IF_ERROR(destination_icc_.Append(destination.icc.data(), destination.icc.size()));

  VogColorProfile input;
  memset(&input, 0, sizeof(input));
  // Points at the member's copy, not at `source`, so the bytes stay in place after the caller's
  // encoding is gone. The profile structs themselves are locals and end with Init.
  input.icc_data = source_icc_.data();
  input.icc_size = source_icc_.size();
  input.color_encoding = ColourEncodingToPublic(source);
  input.num_channels = ChannelsOf(source);
  VogColorProfile output;
  memset(&output, 0, sizeof(output));
  output.icc_data = destination_icc_.data();
  output.icc_size = destination_icc_.size();
  output.color_encoding = ColourEncodingToPublic(destination);
  output.num_channels = ChannelsOf(destination);

  state_ =
      cms_.init_transform(cms_.init_opaque, num_threads, xsize, &input, &output, intensity_target);
  if (state_ == nullptr) return VOG_FAILURE("the colour-management module refused the transform");
  // Set only on success; RunPlanarRow chooses its interleaving by this count.
  source_channels_ = input.num_channels;
  return STATUS_OK;
}

float* ImageColourTransform::InputBuffer(size_t thread) const {
  return state_ != nullptr ? cms_.get_input_buffer(state_, thread) : nullptr;
}

float* ImageColourTransform::OutputBuffer(size_t thread) const {
  return state_ != nullptr ? cms_.get_output_buffer(state_, thread) : nullptr;
}

// Nothing is written to `out` until the module has finished the row in its own output buffer,
// which is why `out` may be the same rows as `in`.
Status ImageColourTransform::RunPlanarRow(size_t thread, const float* const in[4], size_t xsize,
                                          float* const out[3]) const {
  const float* input;
  if (source_channels_ == 1) {
    // One channel is already laid out as the module expects, so the plane's row is passed directly
    // and the input buffer is not used.
    input = in[0];
  } else {
    float* buffer = InputBuffer(thread);
    if (buffer == nullptr) return VOG_FAILURE("no input buffer for thread %zu", thread);
    const float* r = in[0];
    const float* g = in[1];
    const float* b = in[2];
    if (source_channels_ == 4) {
      const float* k = in[3];
      for (size_t x = 0; x < xsize; ++x) {
        // Four samples per pixel: pixel x = 2 fills buffer[8] to buffer[11]. With three channels
        // it fills buffer[6] to buffer[8].
        buffer[4 * x + 0] = r[x];
        buffer[4 * x + 1] = g[x];
        buffer[4 * x + 2] = b[x];
        buffer[4 * x + 3] = k[x];
      }
    } else {
      for (size_t x = 0; x < xsize; ++x) {
        buffer[3 * x + 0] = r[x];
        buffer[3 * x + 1] = g[x];
        buffer[3 * x + 2] = b[x];
      }
    }
    input = buffer;
  }
  float* output = OutputBuffer(thread);
  if (output == nullptr) return VOG_FAILURE("no output buffer for thread %zu", thread);
  VOG_RETURN_IF_ERROR(Run(thread, input, output, xsize));
  if (source_channels_ == 1) {
    // Reads one output sample per pixel, which relies on the destination being grey as well;
    // ConvertImageColours checks that before it starts.
    for (size_t x = 0; x < xsize; ++x) out[0][x] = out[1][x] = out[2][x] = output[x];
  } else {
    for (size_t x = 0; x < xsize; ++x) {
      out[0][x] = output[3 * x + 0];
      out[1][x] = output[3 * x + 1];
      out[2][x] = output[3 * x + 2];
    }
  }
  return STATUS_OK;
}

Status ImageColourTransform::Run(size_t thread, const float* input, float* output,
                                 size_t num_pixels) const {
  if (state_ == nullptr) return VOG_FAILURE("transform not initialised");
  if (!cms_.run_transform(state_, thread, input, output, num_pixels)) {
    return VOG_FAILURE("the colour-management module failed a row");
  }
  return STATUS_OK;
}

Status ConvertImageColours(const VogMemoryManager* manager, const ColourEncoding& source,
                           const ThreePlaneImage& image, const ImagePlane* black, const Rect& rect,
                           const ColourEncoding& destination, const VogCmsInterface& cms,
                           const ParallelRunnerHandle& runner, ThreePlaneImage* out,
                           float intensity_target) {
  if (source.IsGrey() != destination.IsGrey()) {
    return VOG_FAILURE("grey and colour encodings cannot be converted into each other");
  }
  if (!IsCompleteCms(&cms)) return VOG_FAILURE("colour-management record lacks a member");
  const bool grey = source.IsGrey();
  const bool cmyk = source.cmyk;
  // Grey looks at plane 0 alone, since the row task takes no input from the other two.
  for (size_t c = 0; c < (grey ? 1 : 3); ++c) {
    if (!rect.FitsIn(image.Plane(c).xsize(), image.Plane(c).ysize())) {
      return VOG_FAILURE("rectangle outside the image");
    }
  }
  if (cmyk && black != nullptr && !rect.FitsIn(black->xsize(), black->ysize())) {
    return VOG_FAILURE("rectangle outside the black plane");
  }
  // The runner counts rows in 32 bits, so the casts below need this bound.
  if (rect.ysize > UINT32_MAX) return VOG_FAILURE("too many rows");
  // Leaves `out` as it is and creates no transform.
  if (rect.empty()) return STATUS_OK;

  if (out->xsize() < rect.xsize || out->ysize() < rect.ysize) {
    VOG_ASSIGN_OR_RETURN(*out, CreateThreePlaneImage(manager, rect.xsize, rect.ysize));
  } else {
    // Shrinking keeps the planes' storage. When `out` is `image` and the rectangle covers it
    // whole, the size does not change and the pixels survive to be read below.
    for (size_t c = 0; c < 3; ++c) {
      VOG_RETURN_IF_ERROR(out->Plane(c).ShrinkTo(static_cast<uint32_t>(rect.xsize),
                                                 static_cast<uint32_t>(rect.ysize)));
    }
  }

  ImageColourTransform transform(manager, cms);
  const size_t xsize = rect.xsize;
  // Runs inside the runner's start, because the module needs the thread count to make its
  // per-thread buffers.
  const auto init = [&](size_t num_threads) -> Status {
    return transform.Init(source, destination, xsize, num_threads, intensity_target);
  };
  const auto task = [&](uint32_t y, size_t thread) -> Status {
    // Rows of `out` start at 0 while source rows start at rect.y0: with y0 = 1, task 0 reads row 1
    // and writes row 0.
    const size_t sy = rect.y0 + y;
    // Found only when a row runs, so the module's state has been made by then; the destructor of
    // `transform` releases it.
    if (cmyk && black == nullptr) return VOG_FAILURE("CMYK source without a black plane");
    const float* in[4] = {image.Plane(0).Row<float>(sy) + rect.x0, nullptr, nullptr, nullptr};
    if (!grey) {
      in[1] = image.Plane(1).Row<float>(sy) + rect.x0;
      in[2] = image.Plane(2).Row<float>(sy) + rect.x0;
    }
    if (cmyk) in[3] = black->Row<float>(sy) + rect.x0;
    float* const out_rows[3] = {out->Plane(0).Row<float>(y), out->Plane(1).Row<float>(y),
                                out->Plane(2).Row<float>(y)};
    return transform.RunPlanarRow(thread, in, xsize, out_rows);
  };
  return RunTasksWithInit(runner, static_cast<uint32_t>(rect.ysize), init, task);
}

Status TransformImagePackTo(ImagePack* pack, const ColourEncoding& destination,
                            const VogCmsInterface& cms, const ParallelRunnerHandle& runner) {
  ThreePlaneImage& colour = pack->colour();
  const Rect whole{0, 0, colour.xsize(), colour.ysize()};
  // `colour` is both source and output, which is allowed because `whole` covers it.
  VOG_RETURN_IF_ERROR(ConvertImageColours(pack->manager(), pack->colour_encoding(), colour,
                                          pack->BlackChannel(), whole, destination, cms, runner,
                                          &colour, pack->metadata()->IntensityTarget()));
  // Moved out first: SetColourImage must not move the planes onto themselves.
  ThreePlaneImage converted = std::move(colour);
  return pack->SetColourImage(std::move(converted), destination);
}

// `*out` stays null on every failure and is set only once its target is ready to use.
Status TransformImagePack(const ImagePack& in, const ColourEncoding& destination,
                          const VogCmsInterface& cms, const ParallelRunnerHandle& runner,
                          ImagePack* store, const ImagePack** out) {
  *out = nullptr;
  if (SameColourEncoding(in.colour_encoding(), destination) && in.BlackChannel() == nullptr) {
    *out = &in;
    return STATUS_OK;
  }
  const ThreePlaneImage& colour = in.colour();
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage copy,
                       CreateThreePlaneImage(in.manager(), colour.xsize(), colour.ysize()));
  VOG_RETURN_IF_ERROR(CopyThreePlaneImage(colour, &copy));
  // The copy enters `store` under the old encoding, because TransformImagePackTo takes the source
  // encoding from the pack it converts.
  VOG_RETURN_IF_ERROR(store->SetColourImage(std::move(copy), in.colour_encoding()));
  std::vector<ImagePlane> extra;
  extra.reserve(in.extra_channels().size());
  for (const ImagePlane& plane : in.extra_channels()) {
    // Uses each plane's own size and element size, so extra channels need not match the colour
    // planes or be float.
    VOG_ASSIGN_OR_RETURN(
        ImagePlane plane_copy,
        CreatePlane(in.manager(), plane.xsize(), plane.ysize(), plane.element_size(), 0));
    VOG_RETURN_IF_ERROR(CopyPlane(plane, &plane_copy));
    extra.push_back(std::move(plane_copy));
  }
  // Must come before the conversion, which asks `store` for its black channel.
  VOG_RETURN_IF_ERROR(store->SetExtraChannels(std::move(extra)));
  VOG_RETURN_IF_ERROR(TransformImagePackTo(store, destination, cms, runner));
  *out = store;
  return STATUS_OK;
}

}  // namespace vog
