// SPDX-License-Identifier: BSD-3-Clause
// Image packs: setting colour and extra-channel planes with their size checks.
#include "core/image_pack.h"

#include <utility>

#include "core/image_ops.h"

namespace vog {

// Holds an image's colour planes, extra-channel planes and optional JPEG data, and checks that the
// extra channels share the pack's size. The colour and extra-channel setters validate their input,
// move it in and then run VerifySizes, which measures the extra channels against xsize() and
// ysize(). Blank channels take their size from the colour planes, so the colour image has to be
// set before them. Lookups by type pair the metadata's channel list with the stored planes by
// index.
ImagePack::ImagePack(const VogMemoryManager* manager, const ImageMetadata* metadata)
    : manager_(manager), metadata_(metadata) {}

Status ImagePack::SetColourImage(ThreePlaneImage&& image, const ColourEncoding& encoding) {
  if (image.xsize() == 0 || image.ysize() == 0) return VOG_FAILURE("empty colour image");
  if (metadata_ == nullptr) return VOG_FAILURE("image pack without metadata");
  if (metadata_->colour_encoding.IsGrey() != encoding.IsGrey()) {
    return VOG_FAILURE("grey and colour encodings mixed");
  }
  colour_ = std::move(image);
  colour_encoding_ = encoding;
  // The image is already stored here, so channels set earlier are measured against the new size,
  // and a mismatch is reported with the new image in place.
  return VerifySizes();
}

Status ImagePack::SetExtraChannels(std::vector<ImagePlane>&& planes) {
  for (const ImagePlane& plane : planes) {
    if (plane.xsize() == 0 || plane.ysize() == 0) return VOG_FAILURE("empty extra channel");
  }
  extra_channels_ = std::move(planes);
  return VerifySizes();
}

Status ImagePack::SetBlankExtraChannels() {
  if (!HasColour()) return VOG_FAILURE("blank extra channels without a colour image");
  if (metadata_ == nullptr) return VOG_FAILURE("image pack without metadata");
  std::vector<ImagePlane> planes;
  for (size_t e = 0; e < metadata_->extra_channel_info.size(); ++e) {
    VOG_ASSIGN_OR_RETURN(ImagePlane plane,
                         CreateFloatPlane(manager_, colour_.xsize(), colour_.ysize()));
    ZeroFillPlane(&plane);
    planes.push_back(std::move(plane));
  }
  // With no extra channels in the metadata the pack's current planes stay as they are;
  // SetExtraChannels would replace them with an empty list.
  if (planes.empty()) return STATUS_OK;
  return SetExtraChannels(std::move(planes));
}

uint32_t ImagePack::xsize() const {
  if (jpeg_data) return jpeg_data->width;
  if (colour_.xsize() != 0) return colour_.xsize();
  return extra_channels_.empty() ? 0 : extra_channels_[0].xsize();
}

uint32_t ImagePack::ysize() const {
  if (jpeg_data) return jpeg_data->height;
  if (colour_.ysize() != 0) return colour_.ysize();
  return extra_channels_.empty() ? 0 : extra_channels_[0].ysize();
}

Status ImagePack::VerifySizes() const {
  if (extra_channels_.empty()) return STATUS_OK;
  // With neither JPEG data nor colour planes this is the first extra channel's own size, so the
  // other channels are compared with that one.
  const uint32_t width = xsize();
  const uint32_t height = ysize();
  if (width == 0 || height == 0) return VOG_FAILURE("image pack of no size");
  for (const ImagePlane& plane : extra_channels_) {
    if (plane.xsize() != width || plane.ysize() != height) {
      return VOG_FAILURE("extra channel of %u×%u in an image of %u×%u", plane.xsize(),
                         plane.ysize(), width, height);
    }
  }
  return STATUS_OK;
}

const ImagePlane* ImagePack::ExtraChannelOfType(ExtraChannelType type) const {
  if (metadata_ == nullptr) return nullptr;
  const std::vector<ExtraChannelInfo>& info = metadata_->extra_channel_info;
  for (size_t i = 0; i < info.size(); ++i) {
    if (info[i].type != type) continue;
    // The metadata may list more channels than there are planes. The first match then gives null,
    // and a later match would lie past the end too.
    return i < extra_channels_.size() ? &extra_channels_[i] : nullptr;
  }
  return nullptr;
}

const ImagePlane* ImagePack::AlphaChannel() const {
  return ExtraChannelOfType(ExtraChannelType::kAlpha);
}

const ImagePlane* ImagePack::BlackChannel() const {
  return ExtraChannelOfType(ExtraChannelType::kBlack);
}

}  // namespace vog
