// SPDX-License-Identifier: BSD-3-Clause
// A test-side writer of whole VarDCT frames: frame header, TOC and every
// section written field by field (default DC and AC tables, one histogram
// set, natural coefficient orders), with random varblocks, DC samples and
// quantized coefficients whose values a test reconstructs on its own.
#ifndef TESTING_VARDCT_TEST_FRAME_H_
#define TESTING_VARDCT_TEST_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_ops.h"
#include "encode_entropy/toc_writer.h"
#include "decode/ac_context.h"
#include "decode/block_context_map.h"
#include "decode/dequant_tables.h"
#include "decode/modular_decode.h"
#include "decode/quantizer.h"
#include "decode/transform_type.h"
#include "encode_entropy/ac_tokenize.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/modular_group_encode.h"
#include "testing/modular_test_image.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_sections.h"

namespace vog {
namespace testing {

struct VarDctTestOptions {
  uint32_t seed = 1;
  uint32_t global_scale = 2000;
  uint32_t dc_quantizer = 64;
  // Largest transform type drawn (the others fill gaps with DCT8).
  uint8_t max_type = kNumTransformTypes - 1;
  // Share in percent of non-zero coefficients.
  uint32_t density = 30;
  // First-pass coefficients lie in [-range, range] (later passes add -1, 0
  // or 1 at their own shift).
  int32_t first_pass_range = 4;
  // Flat dequantization weight (÷ 64) of each channel's tables; each table
  // kind adds 1/8 to it.
  float table_weights[3] = {0.5f, 0.25f, 0.75f};
  // The coefficients coded with prefix codes instead of ANS: with density 0
  // every symbol is the one symbol of its code, and the AC groups take no
  // byte at all.
  bool prefix_codes = false;
  // Section i at stream position permutation[i] (empty: in order).
  std::vector<uint32_t> permutation;
  // The three DC steps (channels 0, 1, 2) coded in the DC-global section
  // as half floats of 128 times their value; empty: the default steps.
  std::vector<float> dc_steps;
  // The chroma-from-luma DC fields coded instead of the defaults: colour
  // factor (coded with its 84 or 256 selector, else with 8 bits), base
  // correlations of channels 0 and 2 and the DC tile values (-128..127).
  bool code_cfl = false;
  uint32_t cfl_colour_factor = 84;
  float cfl_base_x = 0.0f, cfl_base_b = 1.0f;
  int32_t cfl_dc_x = 0, cfl_dc_b = 0;
  // Every DC sample of image channel i (stored Y, X, B) is dc_values[i]
  // instead of a random value in -60..60; empty: random.
  std::vector<int32_t> dc_values;
};

struct VarDctTestFrame {
  std::vector<uint8_t> bytes;
  size_t header_bytes = 0;
  // The varblocks as the decoder must place them.
  TransformTypeImage types;
  // Quantization value (1..256) at the first block of each varblock.
  ImagePlane quant;
  // Per group and channel: the quantized coefficients of the group's
  // varblocks in block order, each pass's values summed.
  std::vector<std::vector<int32_t>> coefficients[3];
  // Per pass, group and channel (index 3 × group + channel), laid out as
  // `coefficients`: the values each pass codes, before its shift.
  std::vector<std::vector<std::vector<int32_t>>> pass_coefficients;
};

// Builds a VarDCT frame of `header` (its metadata bound, no restoration
// filters, no features): the header's DC groups, groups, passes and chroma
// subsampling (which allows only 8 x 8 varblocks; a subsampled channel has
// coefficients only at the blocks of its own grid) (pass p codes every coefficient of the group
// divided among passes: pass 0 most, later passes refinements).
inline bool MakeVarDctTestFrame(const FrameHeader& header, const VarDctTestOptions& options,
                                VarDctTestFrame* out) {
  const VogMemoryManager* manager = Heap();
  std::mt19937 rng(options.seed);
  // The header does not code the group size of a VarDCT frame: it is 256.
  if (header.group_size_shift != 1) return false;
  const FrameGrid grid = FrameGridFromHeader(header);
  const size_t bw = grid.xsize_blocks, bh = grid.ysize_blocks;
  const size_t group_blocks = grid.group_dim / 8;
  const size_t num_passes = header.passes.num_passes;
  const size_t num_groups = grid.num_groups;

  // Varblocks: random types inside the group and the frame.
  auto types_made = CreateTransformTypeImage(manager, bw, bh);
  auto quant_made = CreatePlane(manager, bw, bh, 4, 0);
  auto dc_classes_made = CreateBytePlane(manager, bw, bh);
  if (!types_made.ok() || !quant_made.ok() || !dc_classes_made.ok()) return false;
  out->types = std::move(types_made).value();
  out->quant = std::move(quant_made).value();
  ImagePlane dc_classes = std::move(dc_classes_made).value();
  if (!FillBytePlane(kUnsetTransformCell, &out->types.cells).ok()) return false;
  // Per DC group: type, quant − 1 of its varblocks in block order.
  const size_t dc_group_blocks = grid.group_dim;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> varblocks(grid.num_dc_groups);
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) {
      dc_classes.Row<uint8_t>(y)[x] = 0;
      out->quant.Row<int32_t>(y)[x] = 0;
      if (out->types.Row(y)[x] != kUnsetTransformCell) continue;
      uint8_t type = static_cast<uint8_t>(rng() % (size_t{options.max_type} + 1));
      const size_t gx_end = (x / group_blocks + 1) * group_blocks;
      const size_t gy_end = (y / group_blocks + 1) * group_blocks;
      bool fits = x + kCoveredBlocksX[type] <= std::min(bw, gx_end) &&
                  y + kCoveredBlocksY[type] <= std::min(bh, gy_end);
      for (size_t iy = 0; fits && iy < kCoveredBlocksY[type]; ++iy) {
        for (size_t ix = 0; ix < kCoveredBlocksX[type]; ++ix) {
          fits &= out->types.Row(y + iy)[x + ix] == kUnsetTransformCell;
        }
      }
      if (!fits || !HasNoChromaSubsampling(header.chroma_subsampling)) type = DCT8;
      if (!out->types.Set(x, y, type, true).ok()) return false;
      const int32_t q = 1 + static_cast<int32_t>(rng() % 40);
      out->quant.Row<int32_t>(y)[x] = q;
      varblocks[(y / dc_group_blocks) * grid.xsize_dc_groups + x / dc_group_blocks].emplace_back(
          type, q - 1);
    }
  }

  const std::vector<uint32_t> orders = NaturalCoefficientOrders();

  // Coefficients per group, split into passes.
  std::vector<std::vector<std::vector<int32_t>>> pass_coefficients(
      num_passes, std::vector<std::vector<int32_t>>(3 * num_groups));
  for (size_t c = 0; c < 3; ++c) out->coefficients[c].assign(num_groups, {});
  for (size_t g = 0; g < num_groups; ++g) {
    const size_t x0 = (g % grid.xsize_groups) * group_blocks;
    const size_t y0 = (g / grid.xsize_groups) * group_blocks;
    for (size_t y = y0; y < std::min(bh, y0 + group_blocks); ++y) {
      for (size_t x = x0; x < std::min(bw, x0 + group_blocks); ++x) {
        const uint8_t cell = out->types.Row(y)[x];
        if (!IsFirstBlock(cell)) continue;
        const uint8_t type = CellType(cell);
        const size_t size = CoefficientCount(type);
        for (size_t c = 0; c < 3; ++c) {
          std::vector<int32_t>& all = out->coefficients[c][g];
          const size_t start = all.size();
          all.resize(start + size, 0);
          for (size_t p = 0; p < num_passes; ++p) {
            pass_coefficients[p][3 * g + c].resize(start + size, 0);
          }
          const size_t hs = header.chroma_subsampling.HShift(c);
          const size_t vs = header.chroma_subsampling.VShift(c);
          if (((x >> hs) << hs) != x || ((y >> vs) << vs) != y) continue;
          for (size_t k = CoveredBlocks(type); k < size; ++k) {
            const uint32_t position = orders[CoefficientOrderOffset(kOrderBucket[type], c) + k];
            // Fewer non-zeros at high frequencies, as in real content.
            const uint32_t density = options.density * 64 / static_cast<uint32_t>(8 + k / CoveredBlocks(type));
            if (rng() % 100 >= density) continue;
            for (size_t p = 0; p < num_passes; ++p) {
              const uint32_t range = static_cast<uint32_t>(options.first_pass_range);
              const int32_t v = p == 0 ? static_cast<int32_t>(rng() % (2 * range + 1)) -
                                             options.first_pass_range
                                       : static_cast<int32_t>(rng() % 3) - 1;
              const int32_t scaled = v * (1 << header.passes.shift[p]);
              pass_coefficients[p][3 * g + c][start + position] = v;
              all[start + position] += scaled;
            }
          }
        }
      }
    }
  }

  // Sections.
  const bool single = num_groups == 1 && num_passes == 1;
  VarDctTestSections sections(manager, grid, 2 + grid.num_dc_groups + num_groups * num_passes,
                              single);
  auto bits = [&](size_t n, uint64_t v) { sections.Bits(n, v); };

  // DC global: default DC tables, the quantizer, default block contexts and
  // DC chroma from luma, no global tree (the global stream has no channel).
  if (options.dc_steps.size() == 3) {
    bits(1, 0);
    for (float step : options.dc_steps) sections.F16(step * 128.0f);
  } else {
    bits(1, 1);
  }
  QuantizerParameters quantizer;
  quantizer.global_scale = options.global_scale;
  quantizer.dc_quantizer = options.dc_quantizer;
  if (!WriteBundle(&quantizer, sections.writer(), 0, nullptr).ok()) return false;
  bits(1, 1);
  if (options.code_cfl) {
    bits(1, 0);
    if (options.cfl_colour_factor == 84 || options.cfl_colour_factor == 256) {
      bits(2, options.cfl_colour_factor == 84 ? 0 : 1);
    } else {
      if (options.cfl_colour_factor < 2 || options.cfl_colour_factor > 257) return false;
      bits(2, 2);
      bits(8, options.cfl_colour_factor - 2);
    }
    sections.F16(options.cfl_base_x);
    sections.F16(options.cfl_base_b);
    bits(8, static_cast<uint64_t>(options.cfl_dc_x + 128));
    bits(8, static_cast<uint64_t>(options.cfl_dc_b + 128));
  } else {
    bits(1, 1);
  }
  bits(1, 0);

  // DC groups: DC samples (stored Y, X, B), no modular DC, AC metadata.
  for (size_t dg = 0; dg < grid.num_dc_groups; ++dg) {
    sections.NextSection();
    const size_t x0 = (dg % grid.xsize_dc_groups) * dc_group_blocks;
    const size_t y0 = (dg / grid.xsize_dc_groups) * dc_group_blocks;
    const size_t rw = std::min(dc_group_blocks, bw - x0);
    const size_t rh = std::min(dc_group_blocks, bh - y0);
    bits(2, 0);
    // Image channels 0, 1, 2 hold colour channels 1, 0, 2.
    const ChromaSubsampling& cs = header.chroma_subsampling;
    ModularImage dc = MakeModularImage({{rw >> cs.HShift(1), rh >> cs.VShift(1)},
                                        {rw >> cs.HShift(0), rh >> cs.VShift(0)},
                                        {rw >> cs.HShift(2), rh >> cs.VShift(2)}});
    dc.w = rw;
    dc.h = rh;
    for (size_t c = 0; c < 3; ++c) {
      ModularChannel& channel = dc.channels[c];
      if (options.dc_values.size() == 3) {
        for (size_t y = 0; y < channel.h; ++y) {
          std::fill_n(channel.Row(y), channel.w, options.dc_values[c]);
        }
      } else {
        FillRandom(&channel, -60, 60, &rng);
      }
    }
    const uint32_t index = static_cast<uint32_t>(dg);
    if (!sections.Compress(dc, ModularStreamKind::kVarDctDc, index)) return false;
    const std::vector<std::pair<int32_t, int32_t>>& list = varblocks[dg];
    const uint64_t blocks = rw * rh;
    uint32_t count_bits = 0;
    while ((uint64_t{1} << count_bits) < blocks) ++count_bits;
    bits(count_bits, list.size() - 1);
    const size_t tiles_x = (rw + 7) / 8, tiles_y = (rh + 7) / 8;
    ModularImage metadata =
        MakeModularImage({{tiles_x, tiles_y}, {tiles_x, tiles_y}, {list.size(), 2}, {rw, rh}});
    metadata.w = rw;
    metadata.h = rh;
    for (size_t c = 0; c < 2; ++c) metadata.channels[c].hshift = metadata.channels[c].vshift = 3;
    for (size_t c : {size_t{0}, size_t{1}, size_t{3}}) {
      for (size_t y = 0; y < metadata.channels[c].h; ++y) {
        std::fill_n(metadata.channels[c].Row(y), metadata.channels[c].w, 0);
      }
    }
    for (size_t i = 0; i < list.size(); ++i) {
      metadata.channels[2].Row(0)[i] = list[i].first;
      metadata.channels[2].Row(1)[i] = list[i].second;
    }
    if (!sections.Compress(metadata, ModularStreamKind::kAcMetadata, index)) return false;
  }

  // AC global: coded tables (flat weights, one DCT band per table kind,
  // since the defaults of the larger transforms are not built in), one
  // histogram set, natural orders, one code per pass for every group's
  // tokens.
  sections.NextSection();
  bits(1, 0);
  for (size_t kind = 0; kind < kNumQuantKinds; ++kind) {
    bits(3, QUANT_MODE_DCT);
    bits(4, 0);  // one band
    for (size_t c = 0; c < 3; ++c) {
      sections.F16(options.table_weights[c] + 0.125f * static_cast<float>(kind));
    }
  }
  uint32_t histogram_bits = 0;
  while ((uint64_t{1} << histogram_bits) < num_groups) ++histogram_bits;
  bits(histogram_bits, 0);
  BlockContextMap map;
  const size_t num_contexts = map.num_contexts * kAcContextsPerBlockContext;
  std::vector<std::vector<TokenStream>> tokens(num_passes, std::vector<TokenStream>(num_groups));
  std::vector<EntropyEncodingTables> tables(num_passes);
  std::vector<std::vector<uint8_t>> context_maps(num_passes);
  auto counts = CreateThreePlaneImageOf(manager, group_blocks, group_blocks, 4);
  if (!counts.ok()) return false;
  for (size_t p = 0; p < num_passes; ++p) {
    bits(2, 2);  // no coded orders
    for (size_t g = 0; g < num_groups; ++g) {
      const int32_t* rows[3] = {pass_coefficients[p][3 * g].data(),
                                pass_coefficients[p][3 * g + 1].data(),
                                pass_coefficients[p][3 * g + 2].data()};
      if (!GroupCoefficientTokens(orders, grid, g, rows, out->types, header.chroma_subsampling,
                                  &counts.value(), dc_classes, out->quant, map, &tokens[p][g])
               .ok()) {
        return false;
      }
    }
    EntropyEncodingOptions entropy_options;
    entropy_options.force_prefix = options.prefix_codes;
    if (!BuildEntropyCode(manager, entropy_options, num_contexts, &tokens[p], &tables[p],
                          &context_maps[p], sections.writer(), 0, nullptr)
             .ok()) {
      return false;
    }
  }

  // AC groups, pass by pass: the tokens (no selector bits with one set).
  for (size_t p = 0; p < num_passes; ++p) {
    for (size_t g = 0; g < num_groups; ++g) {
      sections.NextSection();
      if (!EmitTokenStream(tokens[p][g], tables[p], context_maps[p], 0, sections.writer(), 0,
                           nullptr)
               .ok()) {
        return false;
      }
    }
  }
  out->pass_coefficients = std::move(pass_coefficients);
  FrameHeader written = header;
  return sections.Finish(
      [&](BitWriter* frame) { return WriteBundle(&written, frame, 0, nullptr); }, &out->bytes,
      &out->header_bytes, options.permutation);
}

// A codestream of one VarDCT frame of `shape` as MakeVarDctTestFrame builds
// it, in groups of 256 pixels with adaptive LF smoothing off; empty when the
// frame cannot be made.
inline Bytes VarDctTestCodestream(const TestImageShape& shape, const VarDctTestOptions& options) {
  CodestreamMetadata metadata = TestMetadata(shape);
  FrameHeader header = TestFrameHeader(&metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.group_size_shift = 1;
  header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
  VarDctTestFrame vardct;
  if (!MakeVarDctTestFrame(header, options, &vardct)) return Bytes();
  TestFrame frame;
  frame.bytes = vardct.bytes;
  return TestCodestream(&metadata, {&frame});
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_VARDCT_TEST_FRAME_H_
