// SPDX-License-Identifier: BSD-3-Clause
// Modular channels and images: creation, shrinking and copying.
#include "decode/modular_image.h"

#include <utility>

#include "core/image_ops.h"

namespace vog {

// Creates, resizes, copies and releases the integer channels that modular decoding works on. A
// channel pairs a stated size and shifts with a plane of samples, and the two may disagree until
// ShrinkModularChannel makes them match. Image channels take their plane from the image's pool
// when it has one, else from its memory manager. CheckRange answers true for a bad run: with 3
// channels, begin 1 and count 2 end at 2 and pass, while count 3 ends at 3 and is reported, as is
// a count of 0.
bool SqueezeStep::CheckRange(size_t channel_count) const {
  const int64_t begin = static_cast<int32_t>(begin_c);
  const int64_t end = begin + static_cast<int64_t>(num_c) - 1;
  if (begin < 0 || end < 0 || end < begin) return true;
  return static_cast<uint64_t>(end) >= channel_count ||
         static_cast<uint64_t>(begin) >= channel_count;
}

ModularChannel ModularChannelShape(uint64_t w, uint64_t h, int32_t hshift, int32_t vshift) {
  ModularChannel channel;
  channel.w = w;
  channel.h = h;
  channel.hshift = hshift;
  channel.vshift = vshift;
  return channel;
}

ValueOrStatus<ModularChannel> CreateModularChannel(const VogMemoryManager* manager, uint64_t w,
                                                   uint64_t h, int32_t hshift, int32_t vshift) {
  ModularChannel channel = ModularChannelShape(w, h, hshift, vshift);
  VOG_ASSIGN_OR_RETURN(channel.plane, CreatePlane(manager, w, h, sizeof(int32_t), 0));
  return channel;
}

ValueOrStatus<ModularChannel> CreateImageChannel(const ModularImage& image, uint64_t w, uint64_t h,
                                                 int32_t hshift, int32_t vshift) {
  if (image.plane_pool == nullptr) {
    return CreateModularChannel(image.memory_manager, w, h, hshift, vshift);
  }
  ModularChannel channel = ModularChannelShape(w, h, hshift, vshift);
  // The size is passed twice: the samples wanted, then the size the plane is allocated for, which
  // are the same here. DecodeGroup passes a larger second pair for edge groups.
  VOG_ASSIGN_OR_RETURN(channel.plane, image.plane_pool->Take(image.memory_manager, w, h, w, h));
  return channel;
}

void ReleaseImageChannel(const ModularImage& image, ModularChannel&& channel) {
  // The plane moves into a local, so without a pool it is freed when this function returns.
  ImagePlane plane = std::move(channel.plane);
  if (image.plane_pool != nullptr) image.plane_pool->Give(std::move(plane));
}

Status ShrinkModularChannel(const VogMemoryManager* manager, ModularChannel* channel) {
  // The caller sets w and h first and then calls this; a plane that already fits keeps its
  // samples.
  if (channel->plane.xsize() == channel->w && channel->plane.ysize() == channel->h) {
    return STATUS_OK;
  }
  VOG_ASSIGN_OR_RETURN(channel->plane,
                       CreatePlane(manager, channel->w, channel->h, sizeof(int32_t), 0));
  return STATUS_OK;
}

ValueOrStatus<ModularImage> ModularImage::Construct(const VogMemoryManager* manager, uint64_t w,
                                                    uint64_t h, int32_t bitdepth,
                                                    size_t channel_count) {
  ModularImage image;
  image.memory_manager = manager;
  image.w = w;
  image.h = h;
  image.bitdepth = bitdepth;
  image.channels.reserve(channel_count);
  for (size_t c = 0; c < channel_count; ++c) {
    VOG_ASSIGN_OR_RETURN(ModularChannel channel, CreateModularChannel(manager, w, h, 0, 0));
    image.channels.push_back(std::move(channel));
  }
  return image;
}

ModularImage ModularImage::ConstructEmpty(const VogMemoryManager* manager) {
  ModularImage image;
  image.memory_manager = manager;
  return image;
}

ValueOrStatus<ModularImage> ModularImage::Clone() const {
  // plane_pool stays null in the copy, so CreateImageChannel on it allocates from memory_manager.
  // A failure part way returns the error and drops the channels copied so far.
  ModularImage copy;
  copy.memory_manager = memory_manager;
  copy.transforms = transforms;
  copy.w = w;
  copy.h = h;
  copy.bitdepth = bitdepth;
  copy.nb_meta_channels = nb_meta_channels;
  copy.channels.reserve(channels.size());
  for (const ModularChannel& channel : channels) {
    VOG_ASSIGN_OR_RETURN(ModularChannel twin,
                         CreateModularChannel(memory_manager, channel.w, channel.h,
                                              channel.hshift, channel.vshift));
    VOG_RETURN_IF_ERROR(CopyPlane(channel.plane, &twin.plane));
    copy.channels.push_back(std::move(twin));
  }
  return copy;
}

}  // namespace vog
