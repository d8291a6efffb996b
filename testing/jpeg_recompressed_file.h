// SPDX-License-Identifier: BSD-3-Clause
// A test-side writer of recompressed JPEG files: a JPEG file's quantized
// coefficients laid out field by field as a VarDCT frame (raw JPEG tables,
// DCT8 varblocks, the DC as the modular DC, optionally luma subtracted from
// chroma by the integer chroma from luma), its reconstruction data in a
// "jbrd" box, and its Exif and XMP segments as boxes, in a container.
#ifndef TESTING_JPEG_RECOMPRESSED_FILE_H_
#define TESTING_JPEG_RECOMPRESSED_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_ops.h"
#include "core/jpeg_data.h"
#include "decode/ac_context.h"
#include "decode/block_context_map.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"
#include "decode/modular_decode.h"
#include "decode/quantizer.h"
#include "decode/transform_type.h"
#include "encode_entropy/ac_tokenize.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/modular_group_encode.h"
#include "encode_entropy/toc_writer.h"
#include "testing/container_builder.h"
#include "testing/jpeg_codec.h"
#include "testing/modular_test_image.h"
#include "testing/vardct_test_sections.h"

namespace vog {
namespace testing {

struct RecompressOptions {
  // Random chroma-from-luma tile values (4:4:4 colour files only): chroma is
  // stored less its luma share, which the decoder adds back.
  bool chroma_from_luma = false;
  uint32_t seed = 1;
  // Box layout of the container.
  BoxSize jbrd_size = BoxSize::kPlain;
  BoxSize codestream_size = BoxSize::kPlain;
  // The Exif and XMP boxes after the codestream instead of before it.
  bool metadata_last = false;
  // Added to one value of the luma table in the frame (not in the
  // reconstruction data): a frame the stored file does not fit.
  int32_t raise_luma_table_value = 0;
  // Clear to write a frame that leaves adaptive DC smoothing on (4:4:4
  // only: subsampled VarDCT frames must skip it).
  bool skip_adaptive_dc_smoothing = true;
  // Frame fields other than those of a JPEG frame, each of which keeps the
  // frame from rebuilding the stored file (it still decodes to pixels):
  // the chroma-from-luma colour factor, base correlations and Y-to-B DC
  // value, the raw table's denominator (written as a half float), XYB.
  uint32_t colour_factor = 84;
  float base_x = 0.0f;
  float base_b = 0.0f;
  int32_t ytob_dc = 0;
  float table_denominator = 1.0f / 2040;
  bool xyb = false;
};

struct RecompressedJpeg {
  Bytes container;
  Bytes codestream;
  Bytes jbrd;
  // The frame's colour transform and subsampling.
  ColourTransform colour_transform = ColourTransform::kYCbCr;
  ChromaSubsampling subsampling;
  std::string error;
};

// The luma share of one chroma coefficient as the decoder computes it:
// round(luma × (luma step / chroma step) × tile / 84) in the fixed point of
// 11 fractional bits, written out here with plain 64-bit arithmetic.
inline int64_t TestJpegChromaFromLuma(int64_t luma_step, int64_t chroma_step, int32_t tile,
                                      int64_t luma) {
  auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int64_t scaled = luma_step * 2048 / chroma_step;
  const int64_t ratio = int64_t{tile} * 2048 / 84;
  const int64_t scale = floor_div(scaled * ratio + 1024, 2048);
  return floor_div(luma * scale + 1024, 2048);
}

inline bool RecompressJpegForTest(const Bytes& file, const RecompressOptions& options,
                                  RecompressedJpeg* out) {
  const VogMemoryManager* manager = Heap();
  auto fail = [&](const char* why) {
    out->error = why;
    return false;
  };
  JpegData jpeg(manager);
  if (!ReadJpegBytes(file, &jpeg).ok()) return fail("JPEG reader");
  const size_t num_components = jpeg.components.size();
  if (num_components != 1 && num_components != 3) return fail("component count");
  const bool grey = num_components == 1;
  const bool rgb = !grey && jpeg.components[0].id == 'R' && jpeg.components[1].id == 'G' &&
                   jpeg.components[2].id == 'B';
  // Channel c holds component map[c].
  size_t map[3] = {0, 0, 0};
  if (!grey) {
    for (size_t c = 0; c < 3; ++c) map[c] = rgb ? c : (c == 0 ? 1 : c == 1 ? 0 : 2);
  }
  const ColourTransform transform =
      grey || rgb ? ColourTransform::kNone : ColourTransform::kYCbCr;

  // Sampling: a channel's mode holds its component's factors (1 or 2 each
  // way); the channels of the largest factors are the full-size ones.
  ChromaSubsampling cs;
  static constexpr uint32_t kModes[2][2] = {{0, 3}, {2, 1}};  // [h factor - 1][v factor - 1]
  for (size_t c = 0; c < 3 && !grey; ++c) {
    const JpegComponent& component = jpeg.components[map[c]];
    if (component.h_samp_factor < 1 || component.h_samp_factor > 2 ||
        component.v_samp_factor < 1 || component.v_samp_factor > 2) {
      return fail("sampling factors");
    }
    cs.channel_mode[c] = kModes[component.h_samp_factor - 1][component.v_samp_factor - 1];
  }
  cs.max_hshift = cs.max_vshift = 0;
  for (uint32_t mode : cs.channel_mode) {
    if (mode == 1 || mode == 2) cs.max_hshift = 1;
    if (mode == 1 || mode == 3) cs.max_vshift = 1;
  }
  const bool subsampled = !HasNoChromaSubsampling(cs);
  const bool cfl = options.chroma_from_luma && !subsampled && !grey;

  // Image headers.
  CodestreamMetadata metadata;
  if (!metadata.size.Set(jpeg.width, jpeg.height).ok()) return fail("size");
  metadata.image_metadata.xyb_encoded = options.xyb;
  if (grey) metadata.image_metadata.colour_encoding = SrgbColourEncodings(true);

  FrameHeader header(&metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.colour_transform = options.xyb ? ColourTransform::kXyb : transform;
  header.chroma_subsampling = cs;
  header.flags = options.skip_adaptive_dc_smoothing ? kFrameFlagSkipAdaptiveLfSmoothing : 0;
  header.restoration_filter.gab = false;
  header.restoration_filter.epf_iters = 0;
  header.is_last = true;
  const FrameGrid grid = FrameGridFromHeader(header);
  if (grid.num_dc_groups != 1) return fail("more than one DC group");
  const size_t bw = grid.xsize_blocks, bh = grid.ysize_blocks;
  const size_t group_blocks = grid.group_dim / 8;
  const size_t num_groups = grid.num_groups;

  // The tables, and the component blocks each channel reads.
  const JpegQuantTable* tables[3];
  const JpegComponent* components[3];
  for (size_t c = 0; c < 3; ++c) {
    const size_t k = grey ? 0 : map[c];
    components[c] = &jpeg.components[k];
    if (components[c]->quant_idx >= jpeg.quant.size()) return fail("table index");
    tables[c] = &jpeg.quant[components[c]->quant_idx];
    if (!grey && (components[c]->width_in_blocks != bw >> cs.HShift(c) ||
                  components[c]->height_in_blocks != bh >> cs.VShift(c))) {
      return fail("component blocks do not match the frame");
    }
  }
  if (grey && (components[1]->width_in_blocks != bw || components[1]->height_in_blocks != bh)) {
    return fail("component blocks do not match the frame");
  }
  // The level shift of frames without colour transform goes into the DC.
  int32_t dc_offset[3] = {0, 0, 0};
  for (size_t c = 0; c < 3 && transform == ColourTransform::kNone; ++c) {
    dc_offset[c] = 1024 / static_cast<int32_t>(tables[c]->values[0]);
  }
  // Quantized JPEG value (natural order) of channel c at block (x, y) of
  // the channel's own grid; 0 for the chroma of grey files.
  auto jpeg_value = [&](size_t c, size_t x, size_t y, size_t k) -> int32_t {
    if (grey && c != 1) return 0;
    const JpegComponent& component = *components[c];
    return component.coefficients()[(y * component.width_in_blocks + x) * 64 + k];
  };

  // Chroma-from-luma tiles.
  std::mt19937 rng(options.seed);
  const size_t tiles_x = (bw + 7) / 8, tiles_y = (bh + 7) / 8;
  std::vector<int32_t> ytox(tiles_x * tiles_y, 0), ytob(tiles_x * tiles_y, 0);
  if (cfl) {
    for (size_t i = 0; i < ytox.size(); ++i) {
      ytox[i] = static_cast<int32_t>(rng() % 61) - 30;
      ytob[i] = static_cast<int32_t>(rng() % 61) - 30;
    }
  }

  // Quantized AC coefficients per group and channel in the varblock layout
  // (transposed against JPEG's), chroma less its luma share.
  std::vector<std::vector<int32_t>> coefficients(3 * num_groups);
  for (size_t g = 0; g < num_groups; ++g) {
    const size_t x0 = (g % grid.xsize_groups) * group_blocks;
    const size_t y0 = (g / grid.xsize_groups) * group_blocks;
    for (size_t y = y0; y < std::min(bh, y0 + group_blocks); ++y) {
      for (size_t x = x0; x < std::min(bw, x0 + group_blocks); ++x) {
        for (size_t c = 0; c < 3; ++c) {
          std::vector<int32_t>& all = coefficients[3 * g + c];
          const size_t start = all.size();
          all.resize(start + 64, 0);
          const size_t hs = cs.HShift(c), vs = cs.VShift(c);
          if (((x >> hs) << hs) != x || ((y >> vs) << vs) != y) continue;
          const size_t tile = (y / 8) * tiles_x + x / 8;
          for (size_t k = 1; k < 64; ++k) {
            int64_t v = jpeg_value(c, x >> hs, y >> vs, k);
            if (cfl && c != 1) {
              v -= TestJpegChromaFromLuma(tables[1]->values[k], tables[c]->values[k],
                                          c == 0 ? ytox[tile] : ytob[tile],
                                          jpeg_value(1, x, y, k));
            }
            all[start + (k % 8) * 8 + k / 8] = static_cast<int32_t>(v);
          }
        }
      }
    }
  }

  // Sections.
  VarDctTestSections sections(manager, grid, 3 + num_groups, num_groups == 1);
  auto bits = [&](size_t n, uint64_t v) { sections.Bits(n, v); };
  auto f16 = [&](float v) { sections.F16(v); };

  // DC global: DC steps of the JPEG tables (for decoding to pixels), a
  // quantizer whose scales are 1, default block contexts, chroma from luma
  // (without base correlations unless the options give them), no global
  // tree.
  bits(1, 0);
  for (size_t c = 0; c < 3; ++c) f16(128.0f * static_cast<float>(tables[c]->values[0]) / 2040);
  QuantizerParameters quantizer;
  quantizer.global_scale = 32768;
  quantizer.dc_quantizer = 2;
  if (!WriteBundle(&quantizer, sections.writer(), 0, nullptr).ok()) return fail("quantizer");
  bits(1, 1);
  bits(1, 0);
  if (options.colour_factor == 84) {
    bits(2, 0);
  } else if (options.colour_factor == 256) {
    bits(2, 1);
  } else if (options.colour_factor >= 2 && options.colour_factor < 258) {
    bits(2, 2);
    bits(8, options.colour_factor - 2);
  } else {
    bits(2, 3);
    bits(16, options.colour_factor - 258);
  }
  f16(options.base_x);
  f16(options.base_b);
  bits(8, 128);
  bits(8, static_cast<uint64_t>(128 + options.ytob_dc));
  bits(1, 0);

  // DC group: the quantized DC (stored Y, X, B), then one DCT8 per block.
  sections.NextSection();
  bits(2, 0);
  std::vector<std::pair<size_t, size_t>> dc_sizes;
  for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
    dc_sizes.emplace_back(bw >> cs.HShift(c), bh >> cs.VShift(c));
  }
  ModularImage dc = MakeModularImage(dc_sizes, 12);
  dc.w = bw;
  dc.h = bh;
  for (size_t i = 0; i < 3; ++i) {
    const size_t c = i == 0 ? 1 : i == 1 ? 0 : 2;
    ModularChannel& channel = dc.channels[i];
    for (size_t y = 0; y < channel.h; ++y) {
      for (size_t x = 0; x < channel.w; ++x) {
        channel.Row(y)[x] = jpeg_value(c, x, y, 0) + dc_offset[c];
      }
    }
  }
  if (!sections.Compress(dc, ModularStreamKind::kVarDctDc, 0)) return fail("DC");
  const uint64_t blocks = bw * bh;
  uint32_t count_bits = 0;
  while ((uint64_t{1} << count_bits) < blocks) ++count_bits;
  bits(count_bits, blocks - 1);
  ModularImage side = MakeModularImage({{tiles_x, tiles_y}, {tiles_x, tiles_y}, {blocks, 2}, {bw, bh}});
  side.w = bw;
  side.h = bh;
  for (size_t c = 0; c < 2; ++c) side.channels[c].hshift = side.channels[c].vshift = 3;
  for (size_t y = 0; y < tiles_y; ++y) {
    for (size_t x = 0; x < tiles_x; ++x) {
      side.channels[0].Row(y)[x] = ytox[y * tiles_x + x];
      side.channels[1].Row(y)[x] = ytob[y * tiles_x + x];
    }
  }
  for (size_t i = 0; i < blocks; ++i) {
    side.channels[2].Row(0)[i] = DCT8;
    side.channels[2].Row(1)[i] = 1;  // quantization value 2
  }
  for (size_t y = 0; y < bh; ++y) std::fill_n(side.channels[3].Row(y), bw, 0);
  if (!sections.Compress(side, ModularStreamKind::kAcMetadata, 0)) return fail("AC metadata");

  // AC global: the JPEG tables as the raw DCT8 table (transposed), every
  // other kind the library default; one histogram set; natural orders.
  sections.NextSection();
  bits(1, 0);
  bits(3, QUANT_MODE_RAW);
  f16(options.table_denominator);
  ModularImage raw = MakeModularImage({{8, 8}, {8, 8}, {8, 8}}, 16);
  raw.w = raw.h = 8;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 8; ++y) {
      for (size_t x = 0; x < 8; ++x) {
        raw.channels[c].Row(y)[x] = static_cast<int32_t>(tables[c]->values[x * 8 + y]) +
                                    (c == 1 && x == 2 && y == 3 ? options.raise_luma_table_value
                                                                : 0);
      }
    }
  }
  if (!sections.Compress(raw, ModularStreamKind::kQuantTable, 0)) return fail("table");
  for (size_t kind = 1; kind < kNumQuantKinds; ++kind) bits(3, QUANT_MODE_LIBRARY);
  uint32_t histogram_bits = 0;
  while ((uint64_t{1} << histogram_bits) < num_groups) ++histogram_bits;
  bits(histogram_bits, 0);
  bits(2, 2);  // no coded orders
  const std::vector<uint32_t> orders = NaturalCoefficientOrders();
  auto types_made = CreateTransformTypeImage(manager, bw, bh);
  auto quant_made = CreatePlane(manager, bw, bh, 4, 0);
  auto classes_made = CreateBytePlane(manager, bw, bh);
  auto counts = CreateThreePlaneImageOf(manager, group_blocks, group_blocks, 4);
  if (!types_made.ok() || !quant_made.ok() || !classes_made.ok() || !counts.ok()) {
    return fail("planes");
  }
  TransformTypeImage types = std::move(types_made).value();
  ImagePlane quant = std::move(quant_made).value();
  ImagePlane classes = std::move(classes_made).value();
  if (!FillBytePlane(kUnsetTransformCell, &types.cells).ok()) return fail("types");
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) {
      if (!types.Set(x, y, DCT8, true).ok()) return fail("types");
      quant.Row<int32_t>(y)[x] = 2;
      classes.Row<uint8_t>(y)[x] = 0;
    }
  }
  BlockContextMap block_map;
  const size_t num_contexts = block_map.num_contexts * kAcContextsPerBlockContext;
  std::vector<TokenStream> tokens(num_groups);
  EntropyEncodingTables codes;
  std::vector<uint8_t> context_map;
  for (size_t g = 0; g < num_groups; ++g) {
    const int32_t* rows[3] = {coefficients[3 * g].data(), coefficients[3 * g + 1].data(),
                              coefficients[3 * g + 2].data()};
    if (!GroupCoefficientTokens(orders, grid, g, rows, types, cs, &counts.value(), classes, quant,
                                block_map, &tokens[g])
             .ok()) {
      return fail("tokens");
    }
  }
  if (!BuildEntropyCode(manager, EntropyEncodingOptions(), num_contexts, &tokens, &codes,
                        &context_map, sections.writer(), 0, nullptr)
           .ok()) {
    return fail("entropy code");
  }
  for (size_t g = 0; g < num_groups; ++g) {
    sections.NextSection();
    if (!EmitTokenStream(tokens[g], codes, context_map, 0, sections.writer(), 0, nullptr).ok()) {
      return fail("tokens written");
    }
  }
  const bool assembled = sections.Finish(
      [&](BitWriter* frame) -> Status {
        VOG_RETURN_IF_ERROR(WriteCodestreamHeaders(&metadata, frame, nullptr));
        VOG_RETURN_IF_ERROR(frame->ZeroPadToByte(0, nullptr));
        return WriteBundle(&header, frame, 0, nullptr);
      },
      &out->codestream);
  if (!assembled) return fail("frame");

  // The reconstruction data, and the boxes of the segments it leaves out.
  PaddedBytes jbrd(manager);
  if (!WriteReconstructionData(&jpeg, &jbrd).ok()) return fail("reconstruction data");
  out->jbrd.assign(jbrd.data(), jbrd.data() + jbrd.size());
  ContainerBuilder builder;
  builder.Signature().Ftyp().Box("jbrd", out->jbrd, options.jbrd_size);
  if (options.metadata_last) builder.Jxlc(out->codestream, options.codestream_size);
  for (size_t i = 0; i < jpeg.app_data.size(); ++i) {
    const PaddedBytes& payload = jpeg.app_data[i];
    if (jpeg.app_marker_type[i] == kJpegAppExif) {
      // A zero offset field, then the Exif data.
      Bytes box(4 + payload.size() - kJpegExifHeaderSize, 0);
      std::copy(payload.data() + kJpegExifHeaderSize, payload.data() + payload.size(),
                box.begin() + 4);
      builder.Box("Exif", box);
    } else if (jpeg.app_marker_type[i] == kJpegAppXmp) {
      builder.Box("xml ", Bytes(payload.data() + kJpegXmpHeaderSize,
                                payload.data() + payload.size()));
    } else if (jpeg.app_marker_type[i] == kJpegAppIcc) {
      return fail("ICC profiles are not written by this helper");
    }
  }
  if (!options.metadata_last) builder.Jxlc(out->codestream, options.codestream_size);
  out->container = builder.bytes();
  out->colour_transform = transform;
  out->subsampling = cs;
  return true;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_RECOMPRESSED_FILE_H_
