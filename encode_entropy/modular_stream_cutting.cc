// SPDX-License-Identifier: BSD-3-Clause
// The streams of the modular encoder cut from the global image: the work
// items of a frame or chunk, the per-stream images (cut whole, stream by
// stream for a chunk of several groups, or read by each stream's task from
// a chunk's rows) and each stream's own transforms and settings.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "decode/modular_image.h"
#include "encode_entropy/forward_transforms.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/sample_to_integer.h"
#include "encode_entropy/transform_trials.h"

namespace vog {
namespace {

// Rows read and converted at a time when a stream of a chunk reads its
// samples: a strip of 64 x 256 floats (64 KiB) per task.
constexpr uint64_t kStripRows = 64;

Status CheckShifts(const ModularImage& image, const ModularEncodingSettings& settings) {
  ModularChannelLimits limits;
  limits.max_chan_size = settings.max_channel_size;
  limits.group_dim = settings.group_dim;
  return CheckGroupChannelShifts(image, limits);
}

}  // namespace

Status ModularStreamEncoder::PrepareStreams(const ModularFrameInput& input,
                                            const ParallelRunnerHandle* pool,
                                            EncoderStats* /*stats*/) {
  if (input.header == nullptr || input.metadata == nullptr) {
    return VOG_FAILURE("stream preparation without frame header or metadata");
  }
  VOG_RETURN_IF_ERROR(BuildGlobalImage(input, pool));
  VOG_RETURN_IF_ERROR(MakeWorkItems(input));
  return CutStreams(input.modular, pool);
}

Status ModularStreamEncoder::MakeWorkItems(const ModularFrameInput& input) {
  const FrameGrid& chunk = input.chunk_grid;
  work_items.clear();
  const uint64_t dc_dim = frame_grid.dc_group_dim;
  const uint64_t group_dim = frame_grid.group_dim;
  // The modular DC of each DC group.
  for (uint64_t g = 0; g < chunk.num_dc_groups; ++g) {
    const uint64_t gx = g % chunk.xsize_dc_groups, gy = g / chunk.xsize_dc_groups;
    ModularStreamWorkItem item;
    item.x0 = dc_dim * gx;
    item.y0 = dc_dim * gy;
    item.xsize = item.ysize = dc_dim;
    item.min_shift = 3;
    item.max_shift = 1000;
    item.number.kind = ModularStreamKind::kModularDc;
    // Chunks are whole DC groups: the chunk position counts in DC groups.
    item.number.group = static_cast<uint32_t>(
        (gx + input.chunk_x / dc_dim) + (gy + input.chunk_y / dc_dim) * frame_grid.xsize_dc_groups);
    work_items.push_back(item);
  }
  // Each group, pass by pass.
  for (uint64_t g = 0; g < chunk.num_groups; ++g) {
    const uint64_t gx = g % chunk.xsize_groups, gy = g / chunk.xsize_groups;
    for (uint32_t pass = 0; pass < num_passes; ++pass) {
      ModularStreamWorkItem item;
      item.x0 = group_dim * gx;
      item.y0 = group_dim * gy;
      item.xsize = item.ysize = group_dim;
      int min_shift, max_shift;
      PassDownsamplingShifts(input.header->passes, pass, &min_shift, &max_shift);
      item.min_shift = min_shift;
      item.max_shift = max_shift;
      item.number.kind = ModularStreamKind::kModularAc;
      item.number.group = static_cast<uint32_t>((gx + input.chunk_x / group_dim) +
                                                (gy + input.chunk_y / group_dim) *
                                                    frame_grid.xsize_groups);
      item.number.pass = pass;
      work_items.push_back(item);
    }
  }
  // The global stream in a frame of one group and one pass.
  if (work_items.size() == 2) {
    ModularStreamWorkItem item;
    item.xsize = chunk.xsize;
    item.ysize = chunk.ysize;
    item.min_shift = 0;
    item.max_shift = 1000;
    item.number.kind = ModularStreamKind::kGlobal;
    work_items.push_back(item);
  }
  for (const ModularStreamWorkItem& item : work_items) {
    if (StreamIndex(item.number) >= stream_images.size()) {
      return VOG_FAILURE("stream %u outside the frame", StreamIndex(item.number));
    }
  }
  return STATUS_OK;
}

Status ModularStreamEncoder::CutStreams(bool modular, const ParallelRunnerHandle* pool) {
  // The streams cut from the global image, in parallel; the global stream's
  // own preparation changes the global image and settings that the others
  // read, so it runs after them.
  stream_channels.assign(stream_images.size(), {});
  std::vector<const ModularStreamWorkItem*> group_items;
  const ModularStreamWorkItem* global_item = nullptr;
  for (const ModularStreamWorkItem& item : work_items) {
    if (item.number.kind == ModularStreamKind::kGlobal) {
      global_item = &item;
    } else {
      group_items.push_back(&item);
    }
  }
  // The stream images are cut one global channel at a time; a channel
  // larger than a group lives in the group streams from then on and is
  // freed as soon as it is cut, so that its samples are held about once.
  ModularImage& image = stream_images[0];
  const uint64_t group_dim = frame_grid.group_dim;
  size_t first_large = image.nb_meta_channels;
  while (first_large < image.channels.size() && image.channels[first_large].w <= group_dim &&
         image.channels[first_large].h <= group_dim) {
    ++first_large;
  }
  // A chunk of several groups leaves its streams to PrepareChunkStreams,
  // which cuts each in the task that writes it, so that only the chunk's
  // global image and the streams being written are held.
  pending_streams.assign(stream_images.size(), 0);
  prepare_modular = modular;
  if (chunk_rows != nullptr && global_item != nullptr) {
    return VOG_FAILURE("banded chunk with a global stream");
  }
  if (chunked && global_item == nullptr) {
    for (const ModularStreamWorkItem* item : group_items) {
      pending_streams[StreamIndex(item->number)] = 1;
    }
    return CheckShifts(image, stream_settings[0]);
  }
  // A chunk's streams take all of its channels.
  const size_t first_cut = chunked ? image.nb_meta_channels : first_large;
  for (const ModularStreamWorkItem* item : group_items) {
    VOG_ASSIGN_OR_RETURN(stream_images[StreamIndex(item->number)],
                         ModularImage::Construct(memory_manager, item->xsize, item->ysize,
                                                 image.bitdepth, 0));
  }
  for (size_t c = first_cut; c < image.channels.size(); ++c) {
    VOG_RETURN_IF_ERROR(RunTasksOrInline(
        pool, static_cast<uint32_t>(group_items.size()),
        [](size_t) -> Status { return STATUS_OK; },
        [&](uint32_t i, size_t) -> Status { return CutStreamChannel(*group_items[i], c); }));
    if (c >= first_large) image.channels[c].plane = ImagePlane();
  }
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      pool, static_cast<uint32_t>(group_items.size()), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status { return PrepareStreamSettings(*group_items[i], modular); }));
  if (global_item != nullptr) VOG_RETURN_IF_ERROR(PrepareStreamSettings(*global_item, modular));

  // Channels larger than a group live in the group streams from here on.
  bool release = false;
  for (size_t c = image.nb_meta_channels; c < image.channels.size(); ++c) {
    ModularChannel& channel = image.channels[c];
    release |= channel.w > group_dim || channel.h > group_dim;
    if (release) channel.plane = ImagePlane();
  }
  return CheckShifts(image, stream_settings[0]);
}

Status ModularStreamEncoder::PrepareChunkStreams(
    const std::vector<ModularStreamNumber>& numbers, const ParallelRunnerHandle* pool,
    const std::function<Status(size_t, size_t)>& then, const std::function<Status(size_t)>& init) {
  // The work item of each number whose stream is still pending, else null.
  std::vector<const ModularStreamWorkItem*> items(numbers.size(), nullptr);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const uint32_t index = StreamIndex(numbers[i]);
    if (index >= pending_streams.size() || pending_streams[index] == 0) continue;
    for (const ModularStreamWorkItem& item : work_items) {
      if (StreamIndex(item.number) == index) {
        items[i] = &item;
        break;
      }
    }
  }
  if (chunk_rows != nullptr && chunk_plane_pool == nullptr) {
    chunk_plane_pool.reset(new (std::nothrow) GroupPlanePool());
  }
  const ModularImage& global = stream_images[0];
  // One task per stream: its cut (or its reading), its own settings, then
  // the caller's step.
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(numbers.size()),
      [&](size_t num_threads) -> Status { return init ? init(num_threads) : STATUS_OK; },
      [&](uint32_t i, size_t thread) -> Status {
        if (items[i] != nullptr) {
          const ModularStreamWorkItem& item = *items[i];
          const uint32_t index = StreamIndex(item.number);
          if (chunk_rows != nullptr) {
            VOG_RETURN_IF_ERROR(ReadChunkStream(item));
          } else {
            VOG_ASSIGN_OR_RETURN(stream_images[index],
                                 ModularImage::Construct(memory_manager, item.xsize, item.ysize,
                                                         global.bitdepth, 0));
            for (size_t c = global.nb_meta_channels; c < global.channels.size(); ++c) {
              VOG_RETURN_IF_ERROR(CutStreamChannel(item, c));
            }
          }
          VOG_RETURN_IF_ERROR(PrepareStreamSettings(item, prepare_modular));
          pending_streams[index] = 0;
        }
        return then ? then(i, thread) : STATUS_OK;
      });
}

Status ModularStreamEncoder::ReadChunkStream(const ModularStreamWorkItem& item) {
  const ModularImage& global = stream_images[0];
  if (chunk_rows == nullptr || global.nb_meta_channels != 0 ||
      chunk_sources.size() != global.channels.size()) {
    return VOG_FAILURE("chunk without the sources of its channels");
  }
  const uint32_t index = StreamIndex(item.number);
  VOG_ASSIGN_OR_RETURN(stream_images[index],
                       ModularImage::Construct(memory_manager, item.xsize, item.ysize,
                                               global.bitdepth, 0));
  ModularImage& image = stream_images[index];
  image.channels.reserve(global.channels.size());
  // Each channel's part a strip of rows at a time, converted straight into
  // the stream's rows; every sample's value is the same whichever task or
  // strip reads it.
  ImagePlane strip;
  for (size_t c = 0; c < global.channels.size(); ++c) {
    uint64_t col, row, w, h;
    if (!StreamPartOfChannel(item, global.channels[c], &col, &row, &w, &h)) continue;
    ModularChannel channel =
        ModularChannelShape(w, h, global.channels[c].hshift, global.channels[c].vshift);
    if (chunk_plane_pool != nullptr) {
      // Room for a whole group, so that the planes of edge groups serve
      // the others later.
      const uint64_t group_dim = frame_grid.group_dim;
      VOG_ASSIGN_OR_RETURN(channel.plane,
                           chunk_plane_pool->Take(memory_manager, w, h, group_dim, group_dim));
    } else {
      VOG_ASSIGN_OR_RETURN(channel.plane, CreatePlane(memory_manager, w, h, sizeof(int32_t), 0));
    }
    const ChunkChannelSource& source = chunk_sources[c];
    const SampleCoding& coding = source.coding;
    for (uint64_t y0 = 0; y0 < h; y0 += kStripRows) {
      const uint64_t rows = std::min(kStripRows, h - y0);
      if (strip.xsize() != w || strip.ysize() != rows) {
        strip = ImagePlane();
        VOG_ASSIGN_OR_RETURN(strip, CreateFloatPlane(memory_manager, w, rows));
      }
      VOG_RETURN_IF_ERROR(chunk_rows->ReadConcurrently(source.extra, source.index,
                                                       source.x0 + col, source.y0 + row + y0,
                                                       &strip));
      for (uint64_t r = 0; r < rows; ++r) {
        VOG_RETURN_IF_ERROR(ConvertRowToInteger(strip.Row<float>(r), channel.Row(y0 + r),
                                                static_cast<size_t>(w), coding.bits,
                                                coding.exponent_bits, coding.is_float,
                                                coding.factor));
      }
    }
    image.channels.push_back(std::move(channel));
    stream_channels[index].push_back(static_cast<uint32_t>(c));
  }
  if (image.channels.empty()) return STATUS_OK;
  if (image.channels.size() != global.channels.size()) {
    return VOG_FAILURE("stream %u took %zu of %zu channels", index, image.channels.size(),
                       global.channels.size());
  }
  // The global image's colour transforms, pixel by pixel on the stream.
  for (const ModularTransform& transform : chunk_transforms) {
    VOG_RETURN_IF_ERROR(ApplyForwardRct(&image, transform.begin_c, transform.rct_type, nullptr));
  }
  return STATUS_OK;
}

bool StreamPartOfChannel(const ModularStreamWorkItem& item, const ModularChannel& channel,
                         uint64_t* col, uint64_t* row, uint64_t* w, uint64_t* h) {
  const int32_t m = std::min(channel.hshift, channel.vshift);
  if (m < item.min_shift || m > item.max_shift) return false;
  if (channel.hshift < 0 || channel.vshift < 0 || channel.hshift > 62 || channel.vshift > 62) {
    return false;
  }
  *col = item.x0 >> channel.hshift;
  *row = item.y0 >> channel.vshift;
  *w = channel.w > *col ? std::min(item.xsize >> channel.hshift, channel.w - *col) : 0;
  *h = channel.h > *row ? std::min(item.ysize >> channel.vshift, channel.h - *row) : 0;
  return *w != 0 && *h != 0;
}

Status ModularStreamEncoder::CutStreamChannel(const ModularStreamWorkItem& item, size_t c) {
  const uint32_t index = StreamIndex(item.number);
  const ModularChannel& source = stream_images[0].channels[c];
  uint64_t col, row, w, h;
  if (!StreamPartOfChannel(item, source, &col, &row, &w, &h)) return STATUS_OK;
  if (source.plane.xsize() != source.w || source.plane.ysize() != source.h) {
    return VOG_FAILURE("channel %zu has no samples to cut", c);
  }
  VOG_ASSIGN_OR_RETURN(ModularChannel part,
                       CreateModularChannel(memory_manager, w, h, source.hshift, source.vshift));
  for (size_t y = 0; y < h; ++y) {
    const int32_t* in = source.Row(row + y) + col;
    std::copy(in, in + w, part.Row(y));
  }
  stream_channels[index].push_back(static_cast<uint32_t>(c));
  stream_images[index].channels.push_back(std::move(part));
  return STATUS_OK;
}

Status ModularStreamEncoder::PrepareStreamSettings(const ModularStreamWorkItem& item,
                                                   bool modular) {
  const uint32_t index = StreamIndex(item.number);
  if (index != 0) {
    stream_settings[index] = stream_settings[0];
  } else if (frame_grid.num_groups != 1) {
    // The global stream is prepared here only in a frame of one group.
    return STATUS_OK;
  }
  // The streams cut from a VarDCT frame's global image hold only its extra
  // channels.
  stream_settings[index].one_leaf_when_constant = !modular_frame;
  ModularImage& image = stream_images[index];
  if (image.channels.empty()) return STATUS_OK;
  if (index != 0) TryGroupPalettes(&image, params);
  if (modular) VOG_RETURN_IF_ERROR(SearchStreamColourTransform(&image, params));
  return SearchWeightedPredictorPreset(image, params.speed_tier, &stream_settings[index]);
}

}  // namespace vog
