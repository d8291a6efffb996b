// Streams of a chunk cut straight from its rows: each batch of streams is
// read from the row source a band of rows at a time, converted into the
// streams' own channels and given the global image's colour transforms, so
// that no integer image of the whole chunk exists.
#include <algorithm>
#include <utility>
#include <vector>

#include "encode_entropy/forward_transforms.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/sample_to_integer.h"

namespace vog {
namespace {

// Rows read and converted at a time.
constexpr uint64_t kBandRows = 64;

// Where one stream's part of a global channel lands.
struct StreamPart {
  ModularChannel* channel = nullptr;
  uint64_t col = 0, row = 0, w = 0, h = 0;
};

}  // namespace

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
  band = ImagePlane();

  // The global image's colour transforms, pixel by pixel on each stream,
  // then the stream's own settings.
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(items.size()), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        const ModularStreamWorkItem& item = *items[i];
        const uint32_t index = StreamIndex(item.number);
        ModularImage& image = stream_images[index];
        if (!image.channels.empty()) {
          if (image.channels.size() != global.channels.size()) {
            return VOG_FAILURE("stream %u took %zu of %zu channels", index,
                               image.channels.size(), global.channels.size());
          }
          for (const ModularTransform& transform : chunk_transforms) {
            VOG_RETURN_IF_ERROR(
                ApplyForwardRct(&image, transform.begin_c, transform.rct_type, nullptr));
          }
        }
        VOG_RETURN_IF_ERROR(PrepareStreamSettings(item, prepare_modular));
        pending_streams[index] = 0;
        return STATUS_OK;
      });
}

}  // namespace vog
