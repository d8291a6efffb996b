// The streams of the modular encoder cut from the global image: the work
// items of a frame or chunk, the per-stream images (cut whole, batch by
// batch for a chunk of several groups, or read band by band from a chunk's
// rows) and each stream's own transforms and settings.
#include <algorithm>
#include <utility>
#include <vector>

#include "decode/modular_image.h"
#include "encode_entropy/forward_transforms.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/sample_to_integer.h"
#include "encode_entropy/transform_trials.h"

namespace vog {
namespace {

// Rows read and converted at a time when a chunk is read band by band: a
// row of groups of the default size in one band, so that each band costs
// two parallel loops (each waking the runner's threads) per channel, for a
// band of at most 2048 x 256 floats (2 MiB).
constexpr uint64_t kBandRows = 256;

// Where one stream's part of a global channel lands.
struct StreamPart {
  ModularChannel* channel = nullptr;
  uint64_t col = 0, row = 0, w = 0, h = 0;
};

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
  // which cuts them batch by batch as they are written, so that only the
  // chunk's global image and one batch are held.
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

Status ModularStreamEncoder::PrepareChunkStreams(const std::vector<ModularStreamNumber>& numbers,
                                                 const ParallelRunnerHandle* pool,
                                                 const std::function<Status(size_t)>& then) {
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
  if (chunk_rows != nullptr) VOG_RETURN_IF_ERROR(ReadChunkStreams(items, pool));
  const ModularImage& global = stream_images[0];
  // One task per stream: its cut (or the rest of its reading), its own
  // settings, then the caller's step.
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(numbers.size()), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        if (items[i] != nullptr) {
          const ModularStreamWorkItem& item = *items[i];
          const uint32_t index = StreamIndex(item.number);
          if (chunk_rows != nullptr) {
            VOG_RETURN_IF_ERROR(FinishReadStream(item));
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
        return then ? then(i) : STATUS_OK;
      });
}

Status ModularStreamEncoder::ReadChunkStreams(
    const std::vector<const ModularStreamWorkItem*>& items, const ParallelRunnerHandle* pool) {
  const ModularImage& global = stream_images[0];
  const size_t meta = global.nb_meta_channels;
  if (chunk_rows == nullptr || meta != 0 || chunk_sources.size() != global.channels.size()) {
    return VOG_FAILURE("chunk without the sources of its channels");
  }
  // Every stream's channels, allocated in the order of the global image.
  std::vector<std::vector<StreamPart>> parts(global.channels.size());
  for (const ModularStreamWorkItem* item : items) {
    if (item == nullptr) continue;
    const uint32_t index = StreamIndex(item->number);
    VOG_ASSIGN_OR_RETURN(stream_images[index],
                         ModularImage::Construct(memory_manager, item->xsize, item->ysize,
                                                 global.bitdepth, 0));
    ModularImage& image = stream_images[index];
    image.channels.reserve(global.channels.size());
    for (size_t c = 0; c < global.channels.size(); ++c) {
      const ModularChannel& source = global.channels[c];
      StreamPart part;
      if (!StreamPartOfChannel(*item, source, &part.col, &part.row, &part.w, &part.h)) continue;
      VOG_ASSIGN_OR_RETURN(ModularChannel channel,
                           CreateModularChannel(memory_manager, part.w, part.h, source.hshift,
                                                source.vshift));
      image.channels.push_back(std::move(channel));
      stream_channels[index].push_back(static_cast<uint32_t>(c));
    }
    // Pointers into the list once it no longer grows.
    for (size_t k = 0; k < image.channels.size(); ++k) {
      const size_t c = stream_channels[index][k];
      StreamPart part;
      StreamPartOfChannel(*item, global.channels[c], &part.col, &part.row, &part.w, &part.h);
      part.channel = &image.channels[k];
      parts[c].push_back(part);
    }
  }

  // Each global channel band by band over the columns and rows its streams
  // cover; a band is converted straight into the streams' rows.
  ImagePlane band;
  for (size_t c = 0; c < global.channels.size(); ++c) {
    const std::vector<StreamPart>& targets = parts[c];
    if (targets.empty()) continue;
    const ChunkChannelSource& source = chunk_sources[c];
    uint64_t x_begin = UINT64_MAX, x_end = 0, y_begin = UINT64_MAX, y_end = 0;
    for (const StreamPart& part : targets) {
      x_begin = std::min(x_begin, part.col);
      x_end = std::max(x_end, part.col + part.w);
      y_begin = std::min(y_begin, part.row);
      y_end = std::max(y_end, part.row + part.h);
    }
    for (uint64_t y0 = y_begin; y0 < y_end; y0 += kBandRows) {
      const uint64_t rows = std::min(kBandRows, y_end - y0);
      if (band.xsize() != x_end - x_begin || band.ysize() != rows) {
        band = ImagePlane();
        VOG_ASSIGN_OR_RETURN(band, CreateFloatPlane(memory_manager, x_end - x_begin, rows));
      }
      VOG_RETURN_IF_ERROR(chunk_rows->Read(source.extra, source.index, source.x0 + x_begin,
                                           source.y0 + y0, &band, pool));
      const SampleCoding& coding = source.coding;
      VOG_RETURN_IF_ERROR(RunTasksOrInline(
          pool, static_cast<uint32_t>(rows), [](size_t) -> Status { return STATUS_OK; },
          [&](uint32_t r, size_t) -> Status {
            const uint64_t y = y0 + r;
            const float* in = band.Row<float>(r);
            for (const StreamPart& part : targets) {
              if (y < part.row || y >= part.row + part.h) continue;
              VOG_RETURN_IF_ERROR(ConvertRowToInteger(
                  in + (part.col - x_begin), part.channel->Row(y - part.row),
                  static_cast<size_t>(part.w), coding.bits, coding.exponent_bits, coding.is_float,
                  coding.factor));
            }
            return STATUS_OK;
          }));
    }
  }
  return STATUS_OK;
}

Status ModularStreamEncoder::FinishReadStream(const ModularStreamWorkItem& item) {
  // The global image's colour transforms, pixel by pixel on the stream.
  const ModularImage& global = stream_images[0];
  const uint32_t index = StreamIndex(item.number);
  ModularImage& image = stream_images[index];
  if (image.channels.empty()) return STATUS_OK;
  if (image.channels.size() != global.channels.size()) {
    return VOG_FAILURE("stream %u took %zu of %zu channels", index, image.channels.size(),
                       global.channels.size());
  }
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
  ModularImage& image = stream_images[index];
  if (image.channels.empty()) return STATUS_OK;
  if (index != 0) TryGroupPalettes(&image, params);
  if (modular) VOG_RETURN_IF_ERROR(SearchStreamColourTransform(&image, params));
  return SearchWeightedPredictorPreset(image, params.speed_tier, &stream_settings[index]);
}

}  // namespace vog
