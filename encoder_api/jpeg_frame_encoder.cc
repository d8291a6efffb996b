// SPDX-License-Identifier: BSD-3-Clause
// Recompression of a JPEG file as a VarDCT frame: 8×8 DCTs everywhere that
// carry the file's quantized coefficients exactly, its quantization tables
// as raw dequantization tables, its DC as a modular image, and chroma from
// luma computed in integers so that the coefficients come back unchanged.
#include "encoder_api/jpeg_frame_encoder.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/image_ops.h"
#include "core/image_plane.h"
#include "core/log2.h"
#include "core/rect.h"
#include "decode/ac_context.h"
#include "decode/block_context_map.h"
#include "decode/chroma_from_luma.h"
#include "decode/dc_dequant.h"
#include "decode/dequant_tables.h"
#include "decode/modular_decode.h"
#include "decode/modular_image.h"
#include "decode/quantizer.h"
#include "decode/transform_type.h"
#include "encode_entropy/ac_tokenize.h"
#include "encode_entropy/coefficient_order_writer.h"
#include "encode_entropy/context_map_writer.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/toc_writer.h"
#include "encode_lossy/coefficient_passes.h"
#include "encode_lossy/colour_correlation_writer.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/noise_curve.h"
#include "encoder_api/frame_core.h"
#include "encoder_api/frame_header_builder.h"
#include "encoder_api/frame_sections.h"
#include "encoder_api/jpeg_frame_cfl.h"
#include "encoder_api/jpeg_group_tokens.h"
#include "encoder_api/jpeg_input.h"
#include "encoder_api/progressive_passes.h"

namespace vog {
namespace {

// Statistics layers of the sections' parts.
constexpr size_t kLayerNoise = 4;
constexpr size_t kLayerQuant = 5;
constexpr size_t kLayerDc = 8;
constexpr size_t kLayerAcMetadata = 10;
constexpr size_t kLayerOrders = 11;
constexpr size_t kLayerAcHistograms = 12;
constexpr size_t kLayerAcTokens = 13;

constexpr size_t kDcHistogramBins = 2048;

// Everything the sections of a JPEG frame are written from.
struct JpegFrameState {
  explicit JpegFrameState(const VogMemoryManager* m) : manager(m) {}
  const VogMemoryManager* manager;
  FrameGrid grid;
  size_t group_blocks = 0;
  size_t dc_group_blocks = 0;
  // JPEG component of each frame channel X, Y, B.
  size_t component_of[3] = {0, 0, 0};
  bool grey = false;
  // Per channel the quantization table in the frame's coefficient layout.
  uint32_t qt[3][64] = {};
  TransformTypeImage types;
  ImagePlane raw_quant_field;
  ImagePlane quant_dc;
  ImagePlane sharpness;
  ChromaFromLumaMap cmap;
  DequantizationTables tables;
  BlockContextMap block_contexts;
  PassLayout layout;
  // Per DC group the quantized DC (channels Y, X, B).
  std::vector<ModularImage> dc_images;
  // Per pass kCoefficientOrderSize entries, and the order kinds it codes.
  std::vector<uint32_t> orders;
  std::vector<uint32_t> custom_orders;
  // One pass whose orders start at the DC: its orders in both block
  // layouts, which make the tokens straight from the file's blocks.
  std::vector<JpegBlockOrders> block_orders;
  // The AC code's options. When it needs only the tokens' histograms, the
  // tokens are made twice, counted and then written, and never kept.
  EntropyEncodingOptions ac_options;
  bool ac_from_histograms = false;
  // Per pass one token list per group, or the histograms of its contexts.
  std::vector<std::vector<TokenStream>> tokens;
  std::vector<std::vector<SymbolHistogram>> histograms;
  // The DC and block-metadata streams under one frame-wide tree.
  ModularStreamEncoder side_streams;
  bool global_tree = false;
  // The frame's noise curve, written when the header keeps its noise flag.
  bool has_noise = false;
  NoiseCurve noise;
};

Rect GroupBlocks(const FrameGrid& grid, size_t side, uint64_t columns, uint64_t index) {
  Rect r;
  r.x0 = (index % columns) * side;
  r.y0 = (index / columns) * side;
  r.xsize = std::min<uint64_t>(side, grid.xsize_blocks - r.x0);
  r.ysize = std::min<uint64_t>(side, grid.ysize_blocks - r.y0);
  return r;
}

// The tables of the channels and the DC steps and raw tables built from them.
Status SetUpTables(const JpegData& jpeg, JpegFrameState* s) {
  for (size_t c = 0; c < 3; ++c) {
    const JpegComponent& component = jpeg.components[s->component_of[c]];
    if (component.quant_idx >= jpeg.quant.size()) return VOG_FAILURE("component without table");
    const JpegQuantTable& table = jpeg.quant[component.quant_idx];
    for (size_t row = 0; row < 8; ++row) {
      for (size_t column = 0; column < 8; ++column) {
        const uint32_t value = table.values[8 * row + column];
        if (value == 0 || value > 65535) return VOG_FAILURE("quantization value %u", value);
        s->qt[c][8 * column + row] = value;
      }
    }
  }
  float weights[3];
  for (size_t c = 0; c < 3; ++c) weights[c] = 2040.0f / static_cast<float>(s->qt[c][0]);
  VOG_RETURN_IF_ERROR(SetDcQuantWeights(s->manager, weights, &s->tables));
  std::vector<int32_t> values(192);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < 64; ++i) values[64 * c + i] = static_cast<int32_t>(s->qt[c][i]);
  }
  std::vector<QuantTableEncoding> encodings(kNumQuantKinds);
  encodings[0] = MakeJpegQuantEncoding(values, 0);
  VOG_RETURN_IF_ERROR(SetCustomDequantMatrices(s->manager, encodings, &s->tables));
  return s->tables.EnsureComputed(s->manager, 1u << DCT8);
}

// The JPEG's DC values as the frame's quantized DC, per DC group, with the
// per-channel histograms that choose the DC contexts.
Status FillDc(const JpegData& jpeg, const FrameHeader& header, JpegFrameState* s,
              std::vector<uint32_t> histograms[3], uint64_t counts[3]) {
  const FrameGrid& grid = s->grid;
  const ChromaSubsampling& cs = header.chroma_subsampling;
  const bool transformed = header.colour_transform == ColourTransform::kYCbCr;
  s->dc_images.clear();
  for (uint64_t d = 0; d < grid.num_dc_groups; ++d) {
    const Rect r = GroupBlocks(grid, s->dc_group_blocks, grid.xsize_dc_groups, d);
    VOG_ASSIGN_OR_RETURN(ModularImage image,
                         ModularImage::Construct(s->manager, r.xsize, r.ysize, 8, 3));
    for (size_t c = 0; c < 3; ++c) {
      ModularChannel& channel = image.channels[c < 2 ? 1 - c : 2];
      channel.w = r.xsize >> cs.HShift(c);
      channel.h = r.ysize >> cs.VShift(c);
      VOG_RETURN_IF_ERROR(ShrinkModularChannel(s->manager, &channel));
    }
    s->dc_images.push_back(std::move(image));
  }
  static constexpr size_t kChannelOrder[3] = {1, 0, 2};
  for (size_t c : kChannelOrder) {
    histograms[c].assign(kDcHistogramBins, 0);
    counts[c] = 0;
    const uint32_t hs = cs.HShift(c), vs = cs.VShift(c);
    if (s->grey && c != 1) {
      for (ModularImage& image : s->dc_images) {
        ModularChannel& channel = image.channels[c < 2 ? 1 - c : 2];
        for (size_t y = 0; y < channel.h; ++y) std::fill_n(channel.Row(y), channel.w, 0);
      }
      histograms[c][1024] = 1;
      counts[c] = 1;
      continue;
    }
    const JpegComponent& component = jpeg.components[s->component_of[c]];
    const int16_t* coeffs = component.coefficients();
    const int32_t offset = transformed ? 0 : static_cast<int32_t>(1024 / s->qt[c][0]);
    for (uint64_t d = 0; d < grid.num_dc_groups; ++d) {
      const Rect r = GroupBlocks(grid, s->dc_group_blocks, grid.xsize_dc_groups, d);
      ModularChannel& channel = s->dc_images[d].channels[c < 2 ? 1 - c : 2];
      for (size_t y = 0; y < channel.h; ++y) {
        const size_t jy = (r.y0 >> vs) + y;
        if (jy >= component.height_in_blocks) return VOG_FAILURE("component too small");
        int32_t* row = channel.Row(y);
        for (size_t x = 0; x < channel.w; ++x) {
          const size_t jx = (r.x0 >> hs) + x;
          if (jx >= component.width_in_blocks) return VOG_FAILURE("component too small");
          const int32_t g = coeffs[64 * (jy * component.width_in_blocks + jx)] + offset;
          const int32_t bin = g + 1024;
          ++histograms[c][bin >= 0 && bin <= 2046 ? bin : 2047];
          ++counts[c];
          // The integer goes into the stream as it is: the decoder's DC of
          // JPEG frames is this integer, not a dequantized value.
          row[x] = g;
        }
      }
    }
  }
  return STATUS_OK;
}

// DC thresholds splitting each channel's DC values into buckets of about
// equal counts (more buckets for larger images), and the block context map
// over those DC classes.
void ChooseBlockContexts(const std::vector<uint32_t> histograms[3], const uint64_t counts[3],
                         BlockContextMap* map) {
  size_t num_dc = 1;
  for (size_t c = 0; c < 3; ++c) {
    map->dc_thresholds[c].clear();
    const uint64_t n = counts[c];
    const uint32_t log2n = n <= 1 ? 0 : CeilLog2(n);
    const uint32_t s = log2n > 12 ? (log2n - 12) >> 1 : 0;
    const uint64_t buckets = std::min<uint32_t>(s, 2) + 1;
    uint64_t sum = 0;
    for (size_t bin = 0; bin < kDcHistogramBins; ++bin) {
      sum += histograms[c][bin];
      const uint64_t target = (n + n * map->dc_thresholds[c].size()) / buckets;
      if (sum > target) map->dc_thresholds[c].push_back(static_cast<int32_t>(bin) - 1025);
    }
    num_dc *= map->dc_thresholds[c].size() + 1;
  }
  map->quant_thresholds.clear();
  const size_t q = map->dc_thresholds[1].size() + 1;
  map->context_map.assign(39 * num_dc, 0);
  for (size_t k = 0; k < num_dc; ++k) {
    map->context_map[k] = static_cast<uint8_t>(k / q);
    const uint8_t chroma = static_cast<uint8_t>(k + num_dc / q - (k / q) * q);
    map->context_map[13 * num_dc + k] = chroma;
    map->context_map[26 * num_dc + k] = chroma;
  }
  map->num_dc_classes = num_dc;
  map->num_contexts =
      size_t{*std::max_element(map->context_map.begin(), map->context_map.end())} + 1;
}

// The DC classes of every block, as the decoder derives them from the DC.
Status ComputeDcClasses(const FrameHeader& header, JpegFrameState* s) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage dc, CreateThreePlaneImage(s->manager, s->grid.xsize_blocks,
                                                                 s->grid.ysize_blocks));
  const float unit[3] = {1.0f, 1.0f, 1.0f};
  const float no_cfl[4] = {0, 0, 0, 0};
  for (uint64_t d = 0; d < s->grid.num_dc_groups; ++d) {
    const Rect r = GroupBlocks(s->grid, s->dc_group_blocks, s->grid.xsize_dc_groups, d);
    VOG_RETURN_IF_ERROR(DequantizeDc(r, &dc, &s->quant_dc, s->dc_images[d], unit, 1.0f, no_cfl,
                                     header.chroma_subsampling, s->block_contexts));
  }
  return STATUS_OK;
}

// One thread's rows for the group at hand: its coefficients in the frame's
// layout and, with several passes, one pass's share of them; 65536 32-bit
// samples per channel each. Only frames the block-by-block tokens below
// cannot take (several passes, orders that do not start at the DC) need
// them; their coefficients are filled again for each use instead of being
// kept for the whole frame.
struct GroupRows {
  ImagePlane all;
  ImagePlane pass;
};

ValueOrStatus<GroupRows> CreateGroupRows(const JpegFrameState& s) {
  GroupRows rows;
  VOG_ASSIGN_OR_RETURN(rows.all, CreatePlane(s.manager, 65536, 3, 4, 0));
  if (s.layout.num_passes > 1) {
    VOG_ASSIGN_OR_RETURN(rows.pass, CreatePlane(s.manager, 65536, 3, 4, 0));
  }
  return rows;
}

Status FillGroupRows(const JpegFrameCoefficients& source, const JpegFrameState& s, uint64_t g,
                     GroupRows* rows) {
  int32_t* const all[3] = {rows->all.Row<int32_t>(0), rows->all.Row<int32_t>(1),
                           rows->all.Row<int32_t>(2)};
  const Rect r = GroupBlocks(s.grid, s.group_blocks, s.grid.xsize_groups, g);
  return FillJpegGroupCoefficients(source, r, all);
}

// Sets pass_rows to the rows of pass p of group g, filled in `rows`: with
// one pass the group's coefficients themselves, otherwise each 8×8 block's
// share in pass p of the split over the frame's layout (the decoder adds
// the passes back up). One pass at a time keeps a thread's rows at two
// however many passes there are.
Status GroupPassRows(const JpegFrameState& s, uint64_t g, uint64_t p, GroupRows* rows,
                     const int32_t* pass_rows[3]) {
  if (s.layout.num_passes == 1) {
    for (size_t c = 0; c < 3; ++c) pass_rows[c] = rows->all.Row<int32_t>(c);
    return STATUS_OK;
  }
  const Rect r = GroupBlocks(s.grid, s.group_blocks, s.grid.xsize_groups, g);
  // The other passes' shares are dropped.
  int32_t others[Passes::kMaxPasses][64];
  int32_t* outputs[Passes::kMaxPasses];
  for (size_t c = 0; c < 3; ++c) {
    const int32_t* in = rows->all.Row<int32_t>(c);
    int32_t* out = rows->pass.Row<int32_t>(c);
    pass_rows[c] = out;
    for (size_t b = 0; b < r.xsize * r.ysize; ++b) {
      for (uint64_t q = 0; q < s.layout.num_passes; ++q) {
        outputs[q] = q == p ? out + 64 * b : others[q];
      }
      VOG_RETURN_IF_ERROR(SplitCoefficientsByPass(s.layout, in + 64 * b, DCT8, outputs));
    }
  }
  return STATUS_OK;
}

// The zero counts of every group and pass and each pass's orders derived
// from them. Which blocks a pass counts is drawn block by block in frame
// order first, from that pass's own counts; the groups are then counted on
// the runner (one pass: straight from the file's blocks; several: from
// each pass's share of the filled group) and their counts summed per pass.
Status DeriveJpegCoefficientOrders(const JpegFrameCoefficients& source, int tier, uint32_t used,
                                   const ParallelRunnerHandle* runner, JpegFrameState* s) {
  const uint64_t num_passes = s->layout.num_passes;
  std::vector<CoefficientZeroCounts> counts;
  bool counting = false;
  for (uint64_t p = 0; p < num_passes; ++p) {
    counts.emplace_back(tier, s->custom_orders[p]);
    counting |= counts.back().counting();
  }
  if (counting) {
    const FrameGrid& grid = s->grid;
    // Every block is an 8x8 DCT, so every block is a first block and takes
    // one draw.
    std::vector<uint64_t> first_block(grid.num_groups + 1, 0);
    for (uint64_t g = 0; g < grid.num_groups; ++g) {
      const Rect r = GroupBlocks(grid, s->group_blocks, grid.xsize_groups, g);
      first_block[g + 1] = first_block[g] + r.xsize * r.ysize;
    }
    const uint64_t num_blocks = first_block.back();
    // Per pass one flag per block.
    std::vector<uint8_t> counted(num_passes * num_blocks, 0);
    for (uint64_t p = 0; p < num_passes; ++p) {
      if (!counts[p].counting()) continue;
      uint8_t* flags = counted.data() + p * num_blocks;
      for (uint64_t k = 0; k < num_blocks; ++k) flags[k] = counts[p].DrawBlock() ? 1 : 0;
    }
    struct GroupCounts {
      int32_t zeros[3][64];
      bool any;
    };
    // Per pass one entry per group.
    std::vector<GroupCounts> group_counts(num_passes * grid.num_groups);
    std::vector<GroupRows> rows;
    VOG_RETURN_IF_ERROR(RunTasksOrInline(
        runner, static_cast<uint32_t>(grid.num_groups),
        [&](size_t threads) -> Status {
          for (size_t t = 0; t < threads && num_passes > 1; ++t) {
            VOG_ASSIGN_OR_RETURN(GroupRows thread_rows, CreateGroupRows(*s));
            rows.push_back(std::move(thread_rows));
          }
          return STATUS_OK;
        },
        [&](uint32_t g, size_t thread) -> Status {
          const Rect r = GroupBlocks(grid, s->group_blocks, grid.xsize_groups, g);
          if (num_passes > 1) VOG_RETURN_IF_ERROR(FillGroupRows(source, *s, g, &rows[thread]));
          const uint64_t blocks = first_block[g + 1] - first_block[g];
          for (uint64_t p = 0; p < num_passes; ++p) {
            GroupCounts& out = group_counts[p * grid.num_groups + g];
            memset(out.zeros, 0, sizeof(out.zeros));
            out.any = false;
            if (!counts[p].counting()) continue;
            const uint8_t* flags = counted.data() + p * num_blocks + first_block[g];
            if (num_passes == 1) {
              VOG_RETURN_IF_ERROR(AddJpegGroupZeroCounts(source, r, flags, out.zeros, &out.any));
              continue;
            }
            const int32_t* pass_rows[3];
            VOG_RETURN_IF_ERROR(GroupPassRows(*s, g, p, &rows[thread], pass_rows));
            for (uint64_t k = 0; k < blocks; ++k) {
              if (!flags[k]) continue;
              out.any = true;
              for (size_t c = 0; c < 3; ++c) {
                const int32_t* block = pass_rows[c] + 64 * k;
                for (size_t i = 0; i < 64; ++i) out.zeros[c][i] += block[i] == 0;
              }
            }
          }
          return STATUS_OK;
        }));
    for (uint64_t p = 0; p < num_passes; ++p) {
      if (!counts[p].counting()) continue;
      int32_t total[3][64] = {};
      bool any = false;
      for (uint64_t g = 0; g < grid.num_groups; ++g) {
        const GroupCounts& group = group_counts[p * grid.num_groups + g];
        any |= group.any;
        for (size_t c = 0; c < 3; ++c) {
          for (size_t i = 0; i < 64; ++i) total[c][i] += group.zeros[c][i];
        }
      }
      for (size_t c = 0; c < 3; ++c) counts[p].AddCounts(DCT8, c, total[c], any);
    }
  }
  for (uint64_t p = 0; p < num_passes; ++p) {
    uint32_t all_used = 0;
    VOG_RETURN_IF_ERROR(CoefficientOrdersFromZeroCounts(
        counts[p], &all_used, 0, used, &s->custom_orders[p],
        s->orders.data() + p * kCoefficientOrderSize));
  }
  return STATUS_OK;
}

// What one thread makes a group's tokens with.
struct GroupTokenScratch {
  ThreePlaneImage nonzeros;
  // Only for the frames that fill their groups' rows.
  GroupRows rows;
  // Holds one group and pass at a time; its storage stays from group to
  // group.
  TokenStream tokens;
};

// Scratch for `threads` threads.
Status CreateTokenScratch(const JpegFrameState& s, size_t threads,
                          std::vector<GroupTokenScratch>* scratch) {
  scratch->clear();
  for (size_t t = 0; t < threads; ++t) {
    GroupTokenScratch thread;
    VOG_ASSIGN_OR_RETURN(thread.nonzeros, CreateThreePlaneImageOf(s.manager, s.group_blocks,
                                                                  s.group_blocks, 4));
    if (s.block_orders.empty()) {
      VOG_ASSIGN_OR_RETURN(thread.rows, CreateGroupRows(s));
    }
    thread.tokens = TokenStream(s.manager);
    scratch->push_back(std::move(thread));
  }
  return STATUS_OK;
}

// Calls use(p, tokens) with the tokens of each pass of group g in turn,
// made in `scratch`.
template <typename UseTokens>
Status ForEachGroupPassTokens(const JpegFrameCoefficients& source, const FrameHeader& header,
                              const JpegFrameState& s, uint64_t g, GroupTokenScratch* scratch,
                              UseTokens use) {
  const Rect r = GroupBlocks(s.grid, s.group_blocks, s.grid.xsize_groups, g);
  TokenStream& tokens = scratch->tokens;
  if (!s.block_orders.empty()) {
    VOG_RETURN_IF_ERROR(MakeJpegGroupTokens(source, s.block_orders[0], r, s.quant_dc,
                                            s.raw_quant_field, s.block_contexts,
                                            &scratch->nonzeros, &tokens));
    return use(0, tokens);
  }
  VOG_RETURN_IF_ERROR(FillGroupRows(source, s, g, &scratch->rows));
  for (uint64_t p = 0; p < s.layout.num_passes; ++p) {
    const int32_t* pass_rows[3];
    VOG_RETURN_IF_ERROR(GroupPassRows(s, g, p, &scratch->rows, pass_rows));
    VOG_RETURN_IF_ERROR(MakeCoefficientTokens(
        s.orders.data() + p * kCoefficientOrderSize, r, pass_rows, s.types,
        header.chroma_subsampling, &scratch->nonzeros, &tokens, s.quant_dc, s.raw_quant_field,
        s.block_contexts, /*shrink=*/false));
    VOG_RETURN_IF_ERROR(use(p, tokens));
  }
  return STATUS_OK;
}

// The AC tokens of every pass of every group, one task per group: kept per
// group and pass, or, when the AC code needs only their histograms, counted
// into those and dropped (WriteSections makes them again).
Status TokenizeGroups(const JpegFrameCoefficients& source, const FrameHeader& header,
                      const ParallelRunnerHandle* runner, JpegFrameState* s) {
  const FrameGrid& grid = s->grid;
  const uint64_t num_passes = s->layout.num_passes;
  const size_t num_contexts = s->block_contexts.num_contexts * kAcContextsPerBlockContext;
  const bool counted = s->ac_from_histograms;
  if (!counted) {
    s->tokens.assign(num_passes,
                     std::vector<TokenStream>(grid.num_groups, TokenStream(s->manager)));
  }
  std::vector<GroupTokenScratch> scratch;
  // Per thread and pass the histograms of its groups, summed afterwards.
  std::vector<std::vector<std::vector<SymbolHistogram>>> thread_histograms;
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      runner, static_cast<uint32_t>(grid.num_groups),
      [&](size_t threads) -> Status {
        if (counted) {
          thread_histograms.assign(threads, std::vector<std::vector<SymbolHistogram>>(
                                                num_passes,
                                                std::vector<SymbolHistogram>(num_contexts)));
        }
        return CreateTokenScratch(*s, threads, &scratch);
      },
      [&](uint32_t g, size_t thread) -> Status {
        return ForEachGroupPassTokens(
            source, header, *s, g, &scratch[thread],
            [&](uint64_t p, const TokenStream& tokens) -> Status {
              if (counted) {
                return AddContextHistograms(s->ac_options, tokens, &thread_histograms[thread][p]);
              }
              // Copied out at their size.
              s->tokens[p][g] = tokens;
              return s->tokens[p][g].status();
            });
      }));
  if (!counted) return STATUS_OK;
  s->histograms.assign(num_passes, std::vector<SymbolHistogram>(num_contexts));
  for (const auto& thread : thread_histograms) {
    for (uint64_t p = 0; p < num_passes; ++p) {
      for (size_t i = 0; i < num_contexts; ++i) s->histograms[p][i].AddHistogram(thread[p][i]);
    }
  }
  return STATUS_OK;
}

ModularStreamNumber StreamNumber(ModularStreamKind kind, uint32_t group) {
  ModularStreamNumber number;
  number.kind = kind;
  number.group = group;
  return number;
}

// The DC and block metadata of every DC group as the side streams, one task
// per DC group, then the frame-wide tree over them and their tokens.
Status AddSideStreams(const ParallelRunnerHandle* runner, JpegFrameState* s) {
  const FrameGrid& grid = s->grid;
  ModularStreamEncoder& streams = s->side_streams;
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      runner, static_cast<uint32_t>(grid.num_dc_groups),
      [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t d, size_t) -> Status {
        const Rect r = GroupBlocks(grid, s->dc_group_blocks, grid.xsize_dc_groups, d);
        VOG_RETURN_IF_ERROR(streams.AddDcGroup(d, std::move(s->dc_images[d]), false));
        return streams.AddBlockMetadataGroup(r, d, /*jpeg=*/true, s->cmap.ytox, s->cmap.ytob,
                                             s->types.cells, s->raw_quant_field, s->sharpness);
      }));
  s->dc_images.clear();
  if (!s->global_tree) return STATUS_OK;
  VOG_RETURN_IF_ERROR(streams.BuildGlobalTree(runner));
  return streams.TokenizeStreams(runner);
}

Status WriteSections(const JpegFrameCoefficients& source, const FrameHeader& header,
                     const ParallelRunnerHandle* runner, JpegFrameState* s, EncoderStats* stats,
                     std::vector<BitWriter>* writers) {
  const FrameGrid& grid = s->grid;
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  const uint64_t num_passes = s->layout.num_passes;
  const bool single = num_groups == 1 && num_passes == 1;
  const size_t num_sections =
      single ? 1 : static_cast<size_t>(num_dc + 2 + num_passes * num_groups);
  writers->clear();
  writers->reserve(num_sections);
  for (size_t i = 0; i < num_sections; ++i) writers->emplace_back(s->manager);
  auto writer = [&](uint64_t index) -> BitWriter* {
    return &(*writers)[single ? 0 : static_cast<size_t>(index)];
  };
  auto bits = [&](BitWriter* w, size_t n, uint64_t value, size_t layer) -> Status {
    if (n == 0) return STATUS_OK;
    return w->WriteBounded(n, layer, stats, [&]() -> Status {
      w->Write(n, value);
      return STATUS_OK;
    });
  };

  // DC global: the noise curve first (a JPEG frame has no patches or
  // splines ahead of it).
  BitWriter* global = writer(0);
  if (s->has_noise) {
    VOG_RETURN_IF_ERROR(WriteNoiseCurve(s->noise, global, kLayerNoise, stats));
  }
  VOG_RETURN_IF_ERROR(WriteDcQuantWeights(s->tables, global, kLayerQuant, stats));
  QuantizerParameters quantizer;
  quantizer.global_scale = 65536;
  quantizer.dc_quantizer = 1;
  VOG_RETURN_IF_ERROR(WriteBundle(&quantizer, global, kLayerQuant, stats));
  const BlockContextMap& map = s->block_contexts;
  VOG_RETURN_IF_ERROR(WriteBlockContextMap(map.dc_thresholds, map.quant_thresholds,
                                           map.context_map, map.num_contexts, global, stats));
  VOG_RETURN_IF_ERROR(WriteColourCorrelationHeader(s->cmap, global, kLayerDc, stats));
  VOG_RETURN_IF_ERROR(s->side_streams.WriteGlobalSection(false, global, stats));

  // DC groups: no extra precision, the DC, the block metadata.
  for (uint64_t d = 0; d < num_dc; ++d) {
    BitWriter* w = writer(1 + d);
    const Rect r = GroupBlocks(grid, s->dc_group_blocks, grid.xsize_dc_groups, d);
    VOG_RETURN_IF_ERROR(bits(w, 2, 0, kLayerDc));
    VOG_RETURN_IF_ERROR(s->side_streams.WriteStream(
        w, stats, kLayerDc, StreamNumber(ModularStreamKind::kVarDctDc, d)));
    const uint64_t blocks = r.xsize * r.ysize;
    if (s->side_streams.block_counts[d] != blocks) return VOG_FAILURE("block count");
    const uint32_t count_bits = blocks <= 1 ? 0 : CeilLog2(blocks);
    VOG_RETURN_IF_ERROR(bits(w, count_bits, blocks - 1, kLayerAcMetadata));
    VOG_RETURN_IF_ERROR(s->side_streams.WriteStream(
        w, stats, kLayerAcMetadata, StreamNumber(ModularStreamKind::kAcMetadata, d)));
  }

  // AC global: the tables, one histogram set, the orders and the AC code.
  BitWriter* ac_global = writer(num_dc + 1);
  uint32_t stream_ids[kNumQuantKinds];
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kQuantTable;
    number.table = static_cast<uint32_t>(k);
    stream_ids[k] = ModularStreamIndex(number, static_cast<uint32_t>(num_dc),
                                       static_cast<uint32_t>(num_groups));
  }
  VOG_RETURN_IF_ERROR(
      WriteDequantMatrices(s->manager, s->tables, stream_ids, ac_global, kLayerQuant, stats,
                           &s->side_streams));
  VOG_RETURN_IF_ERROR(bits(ac_global, CeilLog2(num_groups), 0, kLayerAcHistograms));
  // Per pass its orders and its AC code.
  std::vector<EntropyEncodingTables> codes(num_passes);
  std::vector<std::vector<uint8_t>> context_maps(num_passes);
  const size_t num_contexts = map.num_contexts * kAcContextsPerBlockContext;
  for (uint64_t p = 0; p < num_passes; ++p) {
    VOG_RETURN_IF_ERROR(ac_global->WriteBounded(15, kLayerOrders, stats, [&]() -> Status {
      return WriteU32(U32Distributions(Val(0x5F), Val(0x13), Val(0), Bits(13)),
                      s->custom_orders[p], ac_global);
    }));
    VOG_RETURN_IF_ERROR(WriteCoefficientOrders(s->custom_orders[p],
                                               s->orders.data() + p * kCoefficientOrderSize,
                                               ac_global, kLayerOrders, stats));
    if (s->ac_from_histograms) {
      VOG_RETURN_IF_ERROR(BuildEntropyCodeFromHistograms(
                              s->manager, s->ac_options, std::move(s->histograms[p]), &codes[p],
                              &context_maps[p], ac_global, kLayerAcHistograms, stats)
                              .status());
    } else {
      VOG_RETURN_IF_ERROR(BuildEntropyCode(s->manager, s->ac_options, num_contexts,
                                           &s->tokens[p], &codes[p], &context_maps[p], ac_global,
                                           kLayerAcHistograms, stats)
                              .status());
    }
  }

  // AC groups: the tokens (one histogram set: no selector bits), each group
  // of each pass into its own writer on the runner, the kept tokens one task
  // per group and pass, the tokens made again one task per group.
  // Statistics are counted per thread and merged: the counters these writes
  // touch are integers.
  std::vector<EncoderStats> thread_stats;
  std::vector<GroupTokenScratch> scratch;
  auto emit = [&](uint64_t p, uint64_t g, const TokenStream& tokens, size_t thread) {
    return EmitTokenStream(tokens, codes[p], context_maps[p], 0,
                           writer(num_dc + 2 + p * num_groups + g), kLayerAcTokens,
                           stats != nullptr ? &thread_stats[thread] : nullptr);
  };
  const bool made_again = s->ac_from_histograms;
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      runner, static_cast<uint32_t>(made_again ? num_groups : num_passes * num_groups),
      [&](size_t threads) -> Status {
        if (stats != nullptr) thread_stats.resize(threads);
        return made_again ? CreateTokenScratch(*s, threads, &scratch) : STATUS_OK;
      },
      [&](uint32_t task, size_t thread) -> Status {
        if (!made_again) {
          const uint64_t p = task / num_groups, g = task % num_groups;
          return emit(p, g, s->tokens[p][g], thread);
        }
        return ForEachGroupPassTokens(source, header, *s, task, &scratch[thread],
                                      [&](uint64_t p, const TokenStream& tokens) {
                                        return emit(p, task, tokens, thread);
                                      });
      }));
  for (const EncoderStats& counted : thread_stats) stats->Merge(counted);
  for (BitWriter& w : *writers) VOG_RETURN_IF_ERROR(w.ZeroPadToByte(kLayerAcHistograms, stats));
  return STATUS_OK;
}

}  // namespace

void JpegChromaFromLumaRatios(const uint32_t qt[3][64], int64_t ratios[3][64]) {
  for (size_t c = 0; c < 3; ++c) {
    for (size_t j = 0; j < 64; ++j) {
      ratios[c][j] = qt[c][j] == 0 ? 0 : int64_t{qt[1][j]} * 2048 / int64_t{qt[c][j]};
    }
  }
}

Status BuildJpegFrameHeader(const JpegData& jpeg, const CompressionParams& params,
                            const FrameEncodeInfo& info, const PassLayout& layout,
                            FrameHeader* header) {
  CompressionParams plain;
  plain.modular = true;
  plain.colour_transform = 1;
  plain.modular_group_size_shift = 1;
  plain.epf_iterations = 0;
  plain.resampling = 1;
  plain.ec_resampling = 1;
  VOG_RETURN_IF_ERROR(
      BuildFrameHeader(jpeg.width, jpeg.height, plain, layout, info, header));
  header->encoding = FrameEncoding::kVarDct;
  header->flags = kFrameFlagSkipAdaptiveLfSmoothing | (AsksForNoise(params) ? kFrameFlagNoise : 0);
  VOG_RETURN_IF_ERROR(JpegColourTransform(jpeg, &header->colour_transform));
  VOG_RETURN_IF_ERROR(JpegChromaSubsampling(jpeg, &header->chroma_subsampling));
  if (header->colour_transform != ColourTransform::kYCbCr &&
      !HasNoChromaSubsampling(header->chroma_subsampling)) {
    return VOG_FAILURE("chroma subsampling needs the YCbCr transform");
  }
  header->group_size_shift = 1;
  header->x_qm_scale = 2;
  header->b_qm_scale = 2;
  header->restoration_filter.all_default = false;
  header->restoration_filter.gab = false;
  header->restoration_filter.epf_iters = 0;
  return STATUS_OK;
}

Status EncodeJpegFrame(const VogMemoryManager* manager, const CompressionParams& caller_params,
                       const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                       const JpegData& jpeg, const ParallelRunnerHandle* runner,
                       EncoderStats* stats, std::vector<uint8_t>* bytes) {
  // The frame is VarDCT whatever the options say. The modular switch (the
  // option, or lossless settings) would otherwise reach the modular coding
  // of the DC and block data, whose predictor and entropy options follow
  // it, and change the bytes of a frame that is never modular.
  CompressionParams params = caller_params;
  params.modular = false;
  if (metadata.image_metadata.xyb_encoded) return VOG_FAILURE("JPEG frames cannot be XYB");
  if (jpeg.components.size() != 1 && jpeg.components.size() != 3) {
    return VOG_FAILURE("%zu components", jpeg.components.size());
  }
  for (const JpegComponent& component : jpeg.components) {
    if (!component.has_coefficients()) return VOG_FAILURE("JPEG without coefficients");
  }
  VOG_RETURN_IF_ERROR(CheckJpegDcRange(jpeg));
  JpegFrameState s(manager);
  ChooseProgressivePasses(params, &s.layout);
  FrameHeader header(&metadata);
  VOG_RETURN_IF_ERROR(BuildJpegFrameHeader(jpeg, params, info, s.layout, &header));
  // The photon-noise curve or the manual one; nothing is measured in a
  // JPEG file's coefficients, so the noise option alone leaves no curve and
  // the flag is cleared again.
  SetUpNoise(params, /*streaming=*/false, /*is_jpeg=*/true, ThreePlaneImage(), jpeg.width,
             jpeg.height, &header, &s.noise);
  s.has_noise = (header.flags & kFrameFlagNoise) != 0;

  s.grid = FrameGridFromHeader(header);
  s.group_blocks = s.grid.group_dim / 8;
  s.dc_group_blocks = s.grid.dc_group_dim / 8;
  s.grey = jpeg.components.size() == 1;
  if (!s.grey) {
    const bool transformed = header.colour_transform == ColourTransform::kYCbCr;
    s.component_of[0] = transformed ? 1 : 0;
    s.component_of[1] = transformed ? 0 : 1;
    s.component_of[2] = 2;
  }
  const uint64_t bw = s.grid.xsize_blocks, bh = s.grid.ysize_blocks;
  VOG_ASSIGN_OR_RETURN(s.types, CreateTransformTypeImage(manager, bw, bh));
  VOG_RETURN_IF_ERROR(FillBytePlane(static_cast<uint8_t>((DCT8 << 1) | 1), &s.types.cells));
  VOG_ASSIGN_OR_RETURN(s.raw_quant_field, CreatePlane(manager, bw, bh, 4, 0));
  for (uint64_t y = 0; y < bh; ++y) std::fill_n(s.raw_quant_field.Row<int32_t>(y), bw, 1);
  VOG_ASSIGN_OR_RETURN(s.quant_dc, CreateBytePlane(manager, bw, bh));
  VOG_ASSIGN_OR_RETURN(s.sharpness, CreateBytePlane(manager, bw, bh));
  VOG_RETURN_IF_ERROR(FillBytePlane(0, &s.sharpness));
  VOG_ASSIGN_OR_RETURN(s.cmap, CreateChromaFromLumaMap(manager, s.grid.xsize_padded,
                                                       s.grid.ysize_padded, false));
  VOG_RETURN_IF_ERROR(SetUpTables(jpeg, &s));

  int64_t ratios[3][64];
  JpegChromaFromLumaRatios(s.qt, ratios);
  const bool use_cfl = params.jpeg_chroma_from_luma && !s.grey &&
                       HasNoChromaSubsampling(header.chroma_subsampling);
  if (use_cfl) {
    VOG_RETURN_IF_ERROR(ChooseJpegChromaFromLuma(jpeg, s.component_of, ratios, runner, &s.cmap));
  }

  std::vector<uint32_t> histograms[3];
  uint64_t counts[3];
  VOG_RETURN_IF_ERROR(FillDc(jpeg, header, &s, histograms, counts));
  ChooseBlockContexts(histograms, counts, &s.block_contexts);
  VOG_RETURN_IF_ERROR(ComputeDcClasses(header, &s));

  const uint64_t num_passes = s.layout.num_passes;
  s.orders.assign(num_passes * kCoefficientOrderSize, 0);
  const int tier = std::min(std::max(params.speed_tier, 0), 9);
  const UsedOrderBuckets used = FindUsedOrderKinds(tier, s.types, Rect{0, 0, bw, bh});
  s.custom_orders.assign(num_passes, used.custom);
  JpegFrameCoefficients source;
  source.jpeg = &jpeg;
  for (size_t c = 0; c < 3; ++c) source.component_of[c] = s.component_of[c];
  source.grey = s.grey;
  source.SetSubsampling(header.chroma_subsampling);
  if (use_cfl) {
    source.cmap = &s.cmap;
    source.ratios = ratios;
  }
  VOG_RETURN_IF_ERROR(DeriveJpegCoefficientOrders(source, tier, used.used, runner, &s));
  JpegBlockOrders block_orders;
  if (num_passes == 1 && MakeJpegBlockOrders(s.orders.data(), &block_orders)) {
    s.block_orders.push_back(block_orders);
  }
  s.ac_options = AcEntropyOptions(tier, params.decoding_speed);
  s.ac_from_histograms = CodeNeedsOnlyContextHistograms(s.ac_options);
  VOG_RETURN_IF_ERROR(TokenizeGroups(source, header, runner, &s));
  CompressionParams side_params = params;
  side_params.speed_tier = tier;
  VOG_ASSIGN_OR_RETURN(s.side_streams,
                       NewModularStreamEncoder(header, side_params, /*chunked=*/false, manager));
  s.global_tree = UsesGlobalTree(side_params, /*chunked=*/false);
  VOG_RETURN_IF_ERROR(AddRawQuantTableStreams(s.tables, &s.side_streams));
  VOG_RETURN_IF_ERROR(AddSideStreams(runner, &s));

  std::vector<BitWriter> writers;
  VOG_RETURN_IF_ERROR(WriteSections(source, header, runner, &s, stats, &writers));
  // In centre-first order when the parameters ask for it.
  std::vector<uint32_t> permutation;
  VOG_RETURN_IF_ERROR(
      SectionPermutation(params, s.grid, num_passes, writers.size(), &permutation));
  std::vector<const BitWriter*> sections(writers.size());
  for (size_t i = 0; i < writers.size(); ++i) {
    sections[permutation.empty() ? i : permutation[i]] = &writers[i];
  }
  BitWriter frame(manager);
  VOG_RETURN_IF_ERROR(WriteBundleNoLayer(&header, &frame, stats));
  VOG_RETURN_IF_ERROR(WriteToc(sections, permutation, &frame, stats));
  VOG_RETURN_IF_ERROR(frame.AppendByteAligned(sections));
  VOG_RETURN_IF_ERROR(frame.ZeroPadToByte(kLayerAcHistograms, stats));
  bytes->assign(frame.data(), frame.data() + frame.WrittenBytes());
  return STATUS_OK;
}

}  // namespace vog
