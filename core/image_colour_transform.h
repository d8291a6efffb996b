// SPDX-License-Identifier: BSD-3-Clause
// Colour conversion of images through a caller's colour-management module.
#ifndef CORE_IMAGE_COLOUR_TRANSFORM_H_
#define CORE_IMAGE_COLOUR_TRANSFORM_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/cms_interface.h>
#include <vog/memory_manager.h>

#include "core/padded_bytes.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"

namespace vog {

class ColourEncoding;
class ImagePack;
class ImagePlane;
struct ThreePlaneImage;

// One transform of a colour-management module: its state, made for a number
// of threads and a row width, and the ICC bytes the module reads until the
// state is destroyed. Not copyable; destroying it destroys the state.
class ImageColourTransform {
 public:
  // `manager` (initialised, outliving this object) holds the ICC copies.
  ImageColourTransform(const VogMemoryManager* manager, const VogCmsInterface& cms);
  ImageColourTransform(const ImageColourTransform&) = delete;
  ImageColourTransform& operator=(const ImageColourTransform&) = delete;
  ~ImageColourTransform();

  // Creates the module's state for converting rows of up to `xsize` pixels on
  // `num_threads` threads. Fails, without calling the module, when the record
  // has a null member, the destination is CMYK or either encoding has no ICC
  // bytes; fails when the module refuses. Call once.
  Status Init(const ColourEncoding& source, const ColourEncoding& destination, size_t xsize,
              size_t num_threads, float intensity_target);

  // The module's buffers of a thread (after a successful Init).
  float* InputBuffer(size_t thread) const;
  float* OutputBuffer(size_t thread) const;

  // Converts `num_pixels` interleaved pixels on thread `thread`.
  Status Run(size_t thread, const float* input, float* output, size_t num_pixels) const;

  // Converts one row of `xsize` pixels (at most Init's) on thread `thread`
  // from planar rows: in[0], in[1], in[2] the colour (in[0] alone for a
  // grey source) and in[3] the black ink of a CMYK source; into out[0],
  // out[1], out[2] (each the grey value for grey). `out` may be `in`.
  Status RunPlanarRow(size_t thread, const float* const in[4], size_t xsize,
                      float* const out[3]) const;

 private:
  VogCmsInterface cms_;
  void* state_ = nullptr;
  size_t source_channels_ = 0;
  PaddedBytes source_icc_;
  PaddedBytes destination_icc_;
};

// Converts `rect` of `image` (three float planes; for grey encodings only
// plane 0 is read) from `source` to `destination` into `out`, row by row over
// the runner. A CMYK source also reads `black` (its fourth ink, same size as
// the image). `out` is reused when it is at least the rectangle's size (and
// shrunk to it), else replaced by a new image from `manager`. Fails without
// calling the module when one encoding is grey and the other not, or the
// record has a null member. `out` may be `image` when `rect` covers it
// whole. For grey output all three planes receive the grey value.
Status ConvertImageColours(const VogMemoryManager* manager, const ColourEncoding& source,
                           const ThreePlaneImage& image, const ImagePlane* black, const Rect& rect,
                           const ColourEncoding& destination, const VogCmsInterface& cms,
                           const ParallelRunnerHandle& runner, ThreePlaneImage* out,
                           float intensity_target);

// Converts the colour planes of `pack` in place from its colour encoding to
// `destination` (with its black extra channel for CMYK, at the intensity
// target of its metadata) and makes `destination` its colour encoding.
Status TransformImagePackTo(ImagePack* pack, const ColourEncoding& destination,
                            const VogCmsInterface& cms, const ParallelRunnerHandle& runner);

// Gives the colours of `in` in `destination`: `*out` becomes `in` itself when
// the encodings are the same and no extra channel is black ink (nothing is
// copied), else `store` (made with `in`'s metadata), which receives a
// converted copy of `in`'s colour and extra-channel planes.
Status TransformImagePack(const ImagePack& in, const ColourEncoding& destination,
                          const VogCmsInterface& cms, const ParallelRunnerHandle& runner,
                          ImagePack* store, const ImagePack** out);

}  // namespace vog

#endif  // CORE_IMAGE_COLOUR_TRANSFORM_H_
