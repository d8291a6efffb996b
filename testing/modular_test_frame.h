// SPDX-License-Identifier: BSD-3-Clause
// A test-side writer of whole modular frames: frame header, TOC (with an
// optional permutation) and every section, written field by field from the
// modular stream writer of modular_test_stream.h, with the float samples a
// decoder must give back.
#ifndef TESTING_MODULAR_TEST_FRAME_H_
#define TESTING_MODULAR_TEST_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/toc.h"
#include "encode_entropy/toc_writer.h"
#include "decode/modular_decode.h"
#include "decode/modular_transform.h"
#include "testing/entropy_test_writer.h"
#include "testing/modular_test_stream.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace testing {

struct TestFrameOptions {
  uint32_t seed = 1;
  // Global transforms of the frame's stream: an RCT undone per group when
  // the frame has several groups, a palette (single-group frames) kept in
  // the full image.
  bool rct = false;
  bool palette = false;
  // Stream position of each logical section (empty: stored in order).
  std::vector<uint32_t> permutation;
  uint32_t max_residual = 40;
  // One leaf with the zero predictor: samples are the residuals themselves,
  // small values around 0.
  bool zero_predictor = false;
  // Bits at the start of the DC-global section, before the DC quantization:
  // the patches, splines and noise the header's flags announce.
  BitBuilder features;
};

struct TestFrame {
  std::vector<uint8_t> bytes;
  // Bytes of the frame header and TOC.
  size_t header_bytes = 0;
  // Section sizes in stream order.
  std::vector<size_t> section_sizes;
  // Expected float samples of every channel (colour first, then extra
  // channels), frame-sized, row-major.
  std::vector<std::vector<float>> expected;
  // The integer samples behind them.
  ModularImage samples = ModularImage::ConstructEmpty(nullptr);
};

inline void AppendBytesAsBits(const std::vector<uint8_t>& bytes, BitWriter* writer) {
  writer
      ->WriteBounded(bytes.size() * 8 + 8, 0, nullptr,
                     [&]() -> Status {
                       for (uint8_t b : bytes) writer->Write(8, b);
                       return STATUS_OK;
                     })
      .IgnoreError();
}

inline MaTree TestFrameTree(uint32_t seed) {
  std::mt19937 rng(seed);
  RandomTreeOptions options;
  options.max_splits = 6;
  // No splits on the stream index, so one tree suits every group.
  options.properties = {0, 2, 3, 4, 5, 6, 7, 8, 9};
  options.predictors = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  return RandomMaTree(options, &rng);
}

// Builds a modular frame of `header` (its metadata bound) with random
// samples. Colour channels: 1 for a grey image, else 3; then one channel
// per extra channel, all at the frame's coded size (no upsampling).
inline bool MakeModularTestFrame(FrameHeader header, const TestFrameOptions& options,
                                 TestFrame* out) {
  const VogMemoryManager* manager = Heap();
  const CodestreamMetadata& metadata = *header.metadata;
  const ImageMetadata& image = metadata.image_metadata;
  const FrameGrid grid = FrameGridFromHeader(header);
  const bool grey = image.colour_encoding.IsGrey();
  const size_t num_colour = grey ? 1 : 3;
  const size_t num_channels = num_colour + image.num_extra_channels;
  const int32_t bits = static_cast<int32_t>(image.bit_depth.bits_per_sample);
  const bool single = grid.num_groups == 1 && header.passes.num_passes == 1;
  const MaTree tree = options.zero_predictor ? MaTree{LeafNode(0, 0)} : TestFrameTree(options.seed);

  ModularGroupHeader global_header;
  if (options.rct && num_colour == 3) {
    ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
    rct.rct_type = 6;
    global_header.transforms.push_back(rct);
  }
  if (options.palette) {
    ModularTransform palette = ModularTransform::Construct(ModularTransformKind::kPalette);
    palette.begin_c = 0;
    palette.num_c = static_cast<uint32_t>(num_colour);
    palette.nb_colors = 12;
    palette.nb_deltas = 0;
    global_header.transforms.push_back(palette);
  }

  std::vector<BitWriter> sections;
  auto new_section = [&]() -> BitWriter& {
    sections.emplace_back(manager);
    return sections.back();
  };
  std::vector<std::pair<size_t, size_t>> full_sizes(num_channels,
                                                    {static_cast<size_t>(grid.xsize),
                                                     static_cast<size_t>(grid.ysize)});
  ModularImage full = MakeModularImage(full_sizes, bits);
  full.w = grid.xsize;
  full.h = grid.ysize;

  // DC global: default DC quantization, no global tree, the global stream.
  BitWriter& dc_global = new_section();
  dc_global
      .WriteBounded(options.features.bits() + 8, 0, nullptr,
                    [&]() -> Status {
                      const std::vector<uint8_t>& feature_bytes = options.features.bytes();
                      for (size_t i = 0; i < options.features.bits(); ++i) {
                        dc_global.Write(1, (feature_bytes[i / 8] >> (i % 8)) & 1);
                      }
                      dc_global.Write(1, 1);
                      dc_global.Write(1, 0);
                      return STATUS_OK;
                    })
      .IgnoreError();
  if (single) {
    TestStreamOptions stream_options;
    stream_options.seed = options.seed;
    stream_options.max_residual = options.max_residual;
    stream_options.limits.max_chan_size = grid.group_dim;
    stream_options.limits.group_dim = grid.group_dim;
    TestStream stream;
    if (!MakeModularStream(full, global_header, tree, stream_options, &stream)) return false;
    AppendBytesAsBits(stream.bytes, &dc_global);
    full = std::move(stream.undone);
  } else {
    std::vector<uint8_t> header_bytes;
    BitWriter header_writer(manager);
    if (!WriteBundle(&global_header, &header_writer, 0, nullptr).ok()) return false;
    if (!header_writer.ZeroPadToByte(0, nullptr).ok()) return false;
    header_bytes.assign(header_writer.data(), header_writer.data() + header_writer.WrittenBytes());
    AppendBytesAsBits(header_bytes, &dc_global);
    for (size_t d = 0; d < grid.num_dc_groups; ++d) new_section();  // modular DC: nothing
    new_section();                                                  // AC global: nothing
    for (size_t g = 0; g < grid.num_groups; ++g) {
      const size_t x0 = (g % grid.xsize_groups) * grid.group_dim;
      const size_t y0 = (g / grid.xsize_groups) * grid.group_dim;
      const size_t w = std::min<size_t>(grid.group_dim, grid.xsize - x0);
      const size_t h = std::min<size_t>(grid.group_dim, grid.ysize - y0);
      ModularImage part = MakeModularImage(
          std::vector<std::pair<size_t, size_t>>(num_channels, {w, h}), bits);
      part.w = w;
      part.h = h;
      TestStreamOptions stream_options;
      stream_options.seed = options.seed * 977 + static_cast<uint32_t>(g);
      stream_options.max_residual = options.max_residual;
      ModularStreamNumber number;
      number.kind = ModularStreamKind::kModularAc;
      number.group = static_cast<uint32_t>(g);
      stream_options.stream_index =
          ModularStreamIndex(number, static_cast<uint32_t>(grid.num_dc_groups),
                             static_cast<uint32_t>(grid.num_groups));
      TestStream stream;
      if (!MakeModularStream(part, ModularGroupHeader(), tree, stream_options, &stream)) {
        return false;
      }
      AppendBytesAsBits(stream.bytes, &new_section());
      for (size_t c = 0; c < num_channels; ++c) {
        for (size_t y = 0; y < h; ++y) {
          std::copy_n(stream.undone.channels[c].Row(y), w, full.channels[c].Row(y0 + y) + x0);
        }
      }
    }
    if (!global_header.transforms.empty()) {
      full.transforms = global_header.transforms;
      if (!UndoModularTransforms(&full, global_header.wp_header, nullptr).ok()) return false;
    }
  }
  for (BitWriter& section : sections) {
    if (!section.ZeroPadToByte(0, nullptr).ok()) return false;
  }

  // Stream order: logical section i is stored at position permutation[i].
  const size_t n = sections.size();
  std::vector<const BitWriter*> stored(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t position = options.permutation.empty() ? i : options.permutation[i];
    if (position >= n) return false;
    stored[position] = &sections[i];
  }
  BitWriter writer(manager);
  if (!WriteBundle(&header, &writer, 0, nullptr).ok()) return false;
  if (!WriteToc(stored, options.permutation, &writer, nullptr).ok()) return false;
  out->header_bytes = writer.WrittenBytes();
  if (!writer.AppendByteAligned(stored).ok()) return false;
  out->bytes.assign(writer.data(), writer.data() + writer.WrittenBytes());
  out->section_sizes.clear();
  for (const BitWriter* section : stored) out->section_sizes.push_back(section->WrittenBytes());

  out->expected.assign(3 + image.num_extra_channels, std::vector<float>());
  auto to_float = [&](const ModularChannel& channel, const BitDepth& depth) {
    std::vector<float> plane(grid.xsize * grid.ysize);
    const double factor = 1.0 / (std::ldexp(1.0, static_cast<int>(depth.bits_per_sample)) - 1.0);
    for (size_t y = 0; y < grid.ysize; ++y) {
      for (size_t x = 0; x < grid.xsize; ++x) {
        const int32_t v = channel.Row(y)[x];
        plane[y * grid.xsize + x] = depth.bits_per_sample <= 22
                                        ? static_cast<float>(v) * static_cast<float>(factor)
                                        : static_cast<float>(v * factor);
      }
    }
    return plane;
  };
  for (size_t c = 0; c < 3; ++c) {
    out->expected[c] = to_float(full.channels[grey ? 0 : c], image.bit_depth);
  }
  for (size_t e = 0; e < image.num_extra_channels; ++e) {
    out->expected[3 + e] =
        to_float(full.channels[num_colour + e], image.extra_channel_info[e].bit_depth);
  }
  out->samples = std::move(full);
  return true;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_MODULAR_TEST_FRAME_H_
