// SPDX-License-Identifier: BSD-3-Clause
// An image with its metadata: colour planes and their encoding, extra-channel
// planes and, for a recompressed JPEG file, its reconstruction data.
#ifndef CORE_IMAGE_PACK_H_
#define CORE_IMAGE_PACK_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <vog/memory_manager.h>

#include "core/colour_encoding.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/jpeg_data.h"
#include "core/status.h"

namespace vog {

class ImagePack {
 public:
  // `metadata` is borrowed and must outlive the pack.
  ImagePack(const VogMemoryManager* manager, const ImageMetadata* metadata);
  ImagePack(ImagePack&&) = default;
  ImagePack& operator=(ImagePack&&) = default;

  // Moves `image` in and copies `encoding` (ICC bytes included). Fails on an
  // empty image, and when exactly one of `encoding` and the metadata's colour
  // encoding is grey; then the sizes are checked (VerifySizes).
  Status SetColourImage(ThreePlaneImage&& image, const ColourEncoding& encoding);
  // Replaces the extra channels; fails on an empty plane, then checks sizes.
  Status SetExtraChannels(std::vector<ImagePlane>&& planes);
  // Gives every extra channel of the metadata a float plane of zeros of the
  // colour image's size (none without extra channels); call after
  // SetColourImage.
  Status SetBlankExtraChannels();
  // Every extra channel has the pack's size, which must not be empty.
  Status VerifySizes() const;

  // The JPEG data's size when the pack holds one; else the colour planes'
  // size, a zero taken from the first extra channel (0 without any).
  uint32_t xsize() const;
  uint32_t ysize() const;
  bool HasColour() const { return colour_.xsize() != 0 && colour_.ysize() != 0; }

  // The plane of the first extra channel of that type in the metadata, or
  // null.
  const ImagePlane* AlphaChannel() const;
  const ImagePlane* BlackChannel() const;

  const VogMemoryManager* manager() const { return manager_; }
  const ImageMetadata* metadata() const { return metadata_; }
  ThreePlaneImage& colour() { return colour_; }
  const ThreePlaneImage& colour() const { return colour_; }
  const ColourEncoding& colour_encoding() const { return colour_encoding_; }
  std::vector<ImagePlane>& extra_channels() { return extra_channels_; }
  const std::vector<ImagePlane>& extra_channels() const { return extra_channels_; }

  std::unique_ptr<JpegData> jpeg_data;
  ColourTransform colour_transform = ColourTransform::kNone;
  ChromaSubsampling chroma_subsampling;
  // Frame bookkeeping of the encoder; only initialised here.
  int32_t origin_x0 = 0;
  int32_t origin_y0 = 0;
  uint32_t duration = 0;
  uint32_t timecode = 0;
  uint32_t use_for_next_frame = 0;
  BlendMode blend_mode = BlendMode::kBlend;
  std::string name;

 private:
  const ImagePlane* ExtraChannelOfType(ExtraChannelType type) const;

  const VogMemoryManager* manager_;
  const ImageMetadata* metadata_;
  ThreePlaneImage colour_;
  ColourEncoding colour_encoding_;
  std::vector<ImagePlane> extra_channels_;
};

}  // namespace vog

#endif  // CORE_IMAGE_PACK_H_
