// SPDX-License-Identifier: BSD-3-Clause
// Row copies into an ImagePack and into a three-plane float image, checked
// against the target planes' sizes.
#include "render/write_to_image_stages.h"

#include <algorithm>
#include <new>
#include <utility>

#include "render/list_resize.h"
#include "render/stage_factories.h"

namespace vog {
namespace {

// Copies columns −xextra … xsize + xextra − 1 of a row (relative to xpos)
// into row ypos of `plane` from column xpos − xextra; fails when the span
// lies outside the plane.
Status CopyRowInto(const float* row, size_t xextra, size_t xsize, size_t xpos, size_t ypos,
                   ImagePlane* plane) {
  if (ypos >= plane->ysize() || xpos < xextra || xsize > plane->xsize() ||
      xpos + xextra > plane->xsize() - xsize) {
    return VOG_FAILURE("row %zu, columns %zu..%zu outside a %ux%u plane", ypos, xpos - xextra,
                       xpos + xsize + xextra, plane->xsize(), plane->ysize());
  }
  std::copy_n(row + kRowXOffset - xextra, xsize + 2 * xextra,
              plane->Row<float>(ypos) + xpos - xextra);
  return STATUS_OK;
}

// The three colour rows into the planes of `image`.
Status CopyColourRows(const StageRows& input, size_t xextra, size_t xsize, size_t xpos,
                      size_t ypos, ThreePlaneImage* image) {
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(CopyRowInto(input.Row(c, 0), xextra, xsize, xpos, ypos, &image->Plane(c)));
  }
  return STATUS_OK;
}

// Whether `image` has three float planes of exactly `size`.
bool HoldsFloatPlanesOf(const ThreePlaneImage& image, const ChannelSize& size) {
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& plane = image.Plane(c);
    if (plane.element_size() != sizeof(float) || plane.xsize() != size.xsize ||
        plane.ysize() != size.ysize) {
      return false;
    }
  }
  return true;
}

}  // namespace

Status WriteToImagePackStage::SetInputSizes(const std::vector<ChannelSize>& sizes) {
  if (sizes.size() < 3) return VOG_FAILURE("image pack output of %zu channels", sizes.size());
  for (const ChannelSize& size : sizes) {
    if (size.xsize != sizes[0].xsize || size.ysize != sizes[0].ysize) {
      return VOG_FAILURE("image pack output channels of different sizes");
    }
  }
  // Extra planes of an earlier setup would not match the new colour size.
  target_->extra_channels().clear();
  // A frame that rebuilds a JPEG file writes its coefficients into the
  // pack's JPEG data and never draws: the pack gets no planes instead of
  // 12 bytes a pixel for nothing (a row written there fails).
  if (target_->jpeg_data != nullptr) return STATUS_OK;
  ThreePlaneImage colour;
  if (HoldsFloatPlanesOf(target_->colour(), sizes[0])) {
    // Every pixel is written again; an encoder rendering one frame several
    // times spares the page faults of a fresh image each time.
    colour = std::move(target_->colour());
  } else {
    VOG_ASSIGN_OR_RETURN(colour,
                         CreateThreePlaneImage(target_->manager(), sizes[0].xsize, sizes[0].ysize));
  }
  VOG_RETURN_IF_ERROR(target_->SetColourImage(std::move(colour), encoding_));
  std::vector<ImagePlane>& extra = target_->extra_channels();
  VOG_RETURN_IF_ERROR(ResizeList(&extra, sizes.size() - 3));
  for (ImagePlane& plane : extra) {
    VOG_ASSIGN_OR_RETURN(plane,
                         CreateFloatPlane(target_->manager(), sizes[0].xsize, sizes[0].ysize));
  }
  return STATUS_OK;
}

Status WriteToImagePackStage::ProcessRow(const StageRows& input, const StageRows& output,
                                         size_t xextra, size_t xsize, size_t xpos, size_t ypos,
                                         size_t thread) {
  (void)output;
  (void)thread;
  VOG_RETURN_IF_ERROR(CopyColourRows(input, xextra, xsize, xpos, ypos, &target_->colour()));
  std::vector<ImagePlane>& extra = target_->extra_channels();
  for (size_t e = 0; e < extra.size(); ++e) {
    VOG_RETURN_IF_ERROR(CopyRowInto(input.Row(3 + e, 0), xextra, xsize, xpos, ypos, &extra[e]));
  }
  return STATUS_OK;
}

Status WriteToFloatImageStage::SetInputSizes(const std::vector<ChannelSize>& sizes) {
  if (sizes.size() < 3) return VOG_FAILURE("float image output of %zu channels", sizes.size());
  for (size_t c = 1; c < 3; ++c) {
    if (sizes[c].xsize != sizes[0].xsize || sizes[c].ysize != sizes[0].ysize) {
      return VOG_FAILURE("float image output channels of different sizes");
    }
  }
  VOG_ASSIGN_OR_RETURN(*target_,
                       CreateThreePlaneImage(memory_manager_, sizes[0].xsize, sizes[0].ysize));
  return STATUS_OK;
}

Status WriteToFloatImageStage::ProcessRow(const StageRows& input, const StageRows& output,
                                          size_t xextra, size_t xsize, size_t xpos, size_t ypos,
                                          size_t thread) {
  (void)output;
  (void)thread;
  return CopyColourRows(input, xextra, xsize, xpos, ypos, target_);
}

StageOrStatus CreateWriteToImagePackStage(ImagePack* target, const ColourEncoding& encoding) {
  if (target == nullptr) return VOG_FAILURE("no image pack to write");
  std::unique_ptr<RenderStage> stage;
  try {
    // Copying the encoding copies its ICC bytes.
    stage.reset(new WriteToImagePackStage(target, encoding));
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for the image pack stage");
  }
  return stage;
}

StageOrStatus CreateWriteToFloatImageStage(const VogMemoryManager* manager,
                                           ThreePlaneImage* target) {
  if (target == nullptr) return VOG_FAILURE("no image to write");
  std::unique_ptr<RenderStage> stage(new (std::nothrow) WriteToFloatImageStage(manager, target));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the float image stage");
  return stage;
}

}  // namespace vog
