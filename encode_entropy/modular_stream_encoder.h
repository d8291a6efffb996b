// SPDX-License-Identifier: BSD-3-Clause
// The modular streams of one frame: the integer image made from the frame's
// samples, its global transforms, the per-stream images and settings, the
// frame-wide MA tree with every stream's tokens, and the writers of the
// global section and of each stream.
//
// Calling order for a frame:
//   NewModularStreamEncoder(header, params, chunked, manager)
//   PrepareStreams(input, pool, stats)            once, or per chunk
//   [BuildGlobalTree(pool); TokenizeStreams(pool)] see UsesGlobalTree
//   WriteGlobalSection(streaming, writer, stats)  in the DC-global section
//   WriteStream(writer, stats, layer, number)     per stream, in its section
//
// One file per step:
//   modular_stream_setup.cc    creation with the settings of the speed tier,
//                              and the bookkeeping of the streams;
//   modular_global_image.cc    PrepareStreams' first half: the global image,
//                              its global transforms and lossy quantisation;
//   modular_stream_cutting.cc  its second half: the work items, the stream
//                              images cut from the global image and each
//                              stream's own transforms and settings;
//   modular_stream_coding.cc   the frame-wide tree, the tokens and writers;
//   vardct_side_streams.cc     the side data of VarDCT frames as streams.
#ifndef ENCODE_ENTROPY_MODULAR_STREAM_ENCODER_H_
#define ENCODE_ENTROPY_MODULAR_STREAM_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/group_plane_pool.h"
#include "decode/ma_tree.h"
#include "decode/modular_decode.h"
#include "decode/modular_image.h"
#include "decode/shared_frame_state.h"
#include "decode/weighted_predictor.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/modular_frame_input.h"
#include "encode_entropy/modular_params.h"
#include "encode_entropy/token.h"
#include "encode_entropy/tree_learning.h"
#include "encode_entropy/tree_samples.h"

namespace vog {

// Where the samples of one channel of a chunk read band by band come from:
// colour channel `index` (extra channel `index` when `extra` is set) of the
// row source, from (x0, y0) on.
struct ChunkChannelSource {
  bool extra = false;
  size_t index = 0;
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  SampleCoding coding;
};

// What lossy quantisation reads of the global image's channels as they were
// before the squeeze.
struct LossyChannelLayout {
  // The frame's channels as the image first held them: the colour channels
  // of a modular frame, then the extra channels.
  size_t initial_channels = 0;
  // Per initial channel: it holds the indices of a channel palette, which
  // are coded exactly.
  std::vector<bool> palette_indices;
  // The squeeze began with its two steps over channels 1 and 2, whose four
  // residual channels are then the image's last.
  bool residuals_of_channels_1_2_last = false;
};

// One stream to build from the global image: a rectangle of the frame or
// chunk, the channel shifts it takes and its stream number.
struct ModularStreamWorkItem {
  uint64_t x0 = 0, y0 = 0, xsize = 0, ysize = 0;
  // Channels with min(hshift, vshift) in [min_shift, max_shift].
  int32_t min_shift = 0;
  int32_t max_shift = 0;
  ModularStreamNumber number;
};

// The part of `channel` (a channel of the global image) that stream `item`
// takes: false when it takes none, else its first column and row and its
// size.
bool StreamPartOfChannel(const ModularStreamWorkItem& item, const ModularChannel& channel,
                         uint64_t* col, uint64_t* row, uint64_t* w, uint64_t* h);

class ModularStreamEncoder {
 public:
  ModularStreamEncoder() = default;
  ModularStreamEncoder(ModularStreamEncoder&&) noexcept = default;
  ModularStreamEncoder& operator=(ModularStreamEncoder&&) noexcept = default;
  ModularStreamEncoder(const ModularStreamEncoder&) = delete;
  ModularStreamEncoder& operator=(const ModularStreamEncoder&) = delete;

  // Turns the frame's samples into the global image, applies the global
  // transforms (palettes, colour transform, squeeze) and the lossy
  // quantisation, and cuts out the image and settings of every stream.
  Status PrepareStreams(const ModularFrameInput& input, const ParallelRunnerHandle* pool,
                        EncoderStats* stats);

  // One tree for all streams (learned per range of tree_splits, or
  // predefined at the fast tiers) and every stream's tokens under it.
  Status BuildGlobalTree(const ParallelRunnerHandle* pool);
  // Gives the memory of each stream's samples back to the system once its
  // tokens are made: the streams keep their shapes, not their samples.
  Status TokenizeStreams(const ParallelRunnerHandle* pool);

  // The frame-wide tree and code; a single 0 bit without a global tree. The
  // code's symbol counting may use `pool`.
  Status WriteGlobalSection(bool streaming, BitWriter* writer, EncoderStats* stats,
                            const ParallelRunnerHandle* pool = nullptr);
  // The stream's header and tokens under the global tree, or the whole
  // stream with its own tree when there is no global tree, its tokens then
  // held in `token_storage` when given (see ModularGroupTargets). Nothing
  // for a stream without channels.
  Status WriteStream(BitWriter* writer, EncoderStats* stats, size_t layer,
                     const ModularStreamNumber& number, TokenStream* token_storage = nullptr);

  // Cuts and prepares the streams of `numbers` that PrepareStreams left
  // pending (chunks of several groups); others are left as they are. Each
  // stream is one task, which then runs `then(i, thread)` (when given) for
  // numbers[i], pending or not: so a stream can be written while others are
  // still being prepared. `then` must touch only its own stream and what
  // belongs to its thread (an index below the count `init` receives first,
  // when given).
  Status PrepareChunkStreams(const std::vector<ModularStreamNumber>& numbers,
                             const ParallelRunnerHandle* pool,
                             const std::function<Status(size_t, size_t)>& then = nullptr,
                             const std::function<Status(size_t)>& init = nullptr);

  // Empties one stream's image, or those of every work item (chunked mode,
  // after a chunk's sections are written).
  void ReleaseStream(const ModularStreamNumber& number);
  void ReleaseAllStreams();

  // The frame-wide group index of group `group` (raster order inside the
  // chunk `chunk_grid`) of DC group `dc_group`.
  uint64_t MapStreamedGroupIndex(uint64_t dc_group, uint64_t group,
                                 const FrameGrid& chunk_grid) const;

  // Side data of VarDCT frames as modular streams, one pair per DC group,
  // coded under the frame-wide tree (or alone when there is none). Each
  // call touches only its own stream and entries, so DC groups may be added
  // in parallel.
  //
  // The quantized DC of DC group `dc_group` (channels Y, X, B, each already
  // at its subsampled size) becomes its DC stream, with the settings of the
  // speed tier and decoding speed.
  Status AddDcGroup(uint64_t dc_group, ModularImage image, bool extra_precision);
  // The DC of the lossy frame of `header` over the blocks `blocks` of DC
  // group `dc_group`, quantized from `dc` (planes X, Y, B, one float per
  // block of the frame) with the quantizer, DC steps and chroma-from-luma
  // DC factors of `state`, as the decoder dequantizes it: Y first, then X
  // and B less their prediction from the stored Y. With extra precision
  // the residuals against the decoder's own prediction (the weighted
  // predictor, or the clamped gradient with the fixed gradient tree) are
  // rounded coarsely, near-lossless. Afterwards the state's DC image and
  // DC classes hold what the decoder will compute from the stream.
  // Samples are limited to +-2^24 (NaN counts as 0); the decoder reads the
  // stored ones, so the two agree whatever the input.
  Status AddDcGroup(const FrameHeader& header, const ThreePlaneImage& dc, const Rect& blocks,
                    uint64_t dc_group, bool extra_precision, SharedFrameState* state, bool jpeg);
  // The block metadata of the DC group of blocks `blocks`: the two
  // chroma-from-luma tile planes (signed bytes, one per 8×8 blocks), the
  // transform-type bytes (type << 1 | first-block flag), the raw quant field
  // (32-bit) and the EPF sharpness bytes, all of frame block resolution.
  Status AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group, bool jpeg,
                               const ImagePlane& ytox, const ImagePlane& ytob,
                               const ImagePlane& transform_types, const ImagePlane& quant_field,
                               const ImagePlane& sharpness);
  // The same from the planes of `state`.
  Status AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group, bool jpeg,
                               const SharedFrameState& state);
  // The raw quantization table of kind `table` (0 … 16): 3 × `width` ×
  // `height` values, channel by channel, row by row, as its stream, so that
  // it is coded under the frame-wide tree and code with the other streams.
  Status AddRawQuantTableStream(size_t width, size_t height, const std::vector<int32_t>& values,
                                uint32_t table);

  uint32_t StreamIndex(const ModularStreamNumber& number) const;

  // Members, all owned.
  // Transform blocks of each block-metadata stream (VarDCT frames).
  std::vector<uint64_t> block_counts;
  // Extra DC precision of each DC group (VarDCT frames).
  std::vector<uint8_t> extra_dc_precision;
  const VogMemoryManager* memory_manager = nullptr;
  // One image per stream index; empty for streams without data.
  std::vector<ModularImage> stream_images;
  std::vector<ModularEncodingSettings> stream_settings;
  // Quantisation step of each channel of the global image (lossy only).
  std::vector<uint32_t> channel_quantizers;
  MaTree global_tree;
  std::vector<TokenStream> tree_tokens;
  std::vector<ModularGroupHeader> group_headers;
  std::vector<TokenStream> stream_tokens;
  EntropyEncodingTables stream_code;
  std::vector<uint8_t> stream_context_map;
  FrameGrid frame_grid;
  ModularParams params;
  // Stream-index boundaries of the ranges that learn separate trees.
  std::vector<uint64_t> tree_splits;
  // Per stream, the global-image indices of the channels it took.
  std::vector<std::vector<uint32_t>> stream_channels;
  // Widest channel of each stream, for the LZ77 distances.
  std::vector<size_t> stream_widths;
  std::vector<ModularStreamWorkItem> work_items;
  // Per stream index, 1 while the stream waits for PrepareChunkStreams.
  std::vector<uint8_t> pending_streams;
  // The `modular` flag of the input those streams come from.
  bool prepare_modular = true;
  // A chunk read band by band (set by PrepareStreams when its row source
  // allows it): the global image then holds only the channels' sizes and
  // the transform list, and each task of PrepareChunkStreams reads its own
  // stream's rows from `chunk_rows`, which must outlive the chunk's
  // streams.
  ModularSampleRows* chunk_rows = nullptr;
  // Per global channel, where its samples come from.
  std::vector<ChunkChannelSource> chunk_sources;
  // The planes of the streams read from `chunk_rows`, given back when a
  // stream is released: the chunks' streams allocate their samples once per
  // stream written at a time, not once per stream. Null when it could not
  // be had.
  std::unique_ptr<GroupPlanePool> chunk_plane_pool;
  // The transforms of the global image to apply to each stream's samples.
  std::vector<ModularTransform> chunk_transforms;
  // Not in the stream data: how the encoder was made.
  bool chunked = false;
  bool modular_frame = true;
  uint32_t num_passes = 1;
  // Colour and extra channels of the frame, for the decoder's limit on the
  // global tree (colour counts in VarDCT frames too).
  uint64_t frame_channels = 0;

 private:
  // PrepareStreams, step by step: the global image into stream 0 (with its
  // transforms and, for lossy coding, its quantisation), the work items of
  // the frame or chunk, and the streams cut from the global image.
  Status BuildGlobalImage(const ModularFrameInput& input, const ParallelRunnerHandle* pool);
  Status QuantizeForLossyCoding(const FrameHeader& header, const ImageMetadata& metadata,
                                const LossyChannelLayout& layout);
  Status MakeWorkItems(const ModularFrameInput& input);
  Status CutStreams(bool modular, const ParallelRunnerHandle* pool);
  // Copies the rectangle of `item` of global channel `c` into the item's
  // stream image, if the item takes that channel.
  Status CutStreamChannel(const ModularStreamWorkItem& item, size_t c);
  // PrepareChunkStreams' task for a stream of a chunk read band by band:
  // its samples, read from `chunk_rows` (from any thread), then the global
  // image's colour transforms.
  Status ReadChunkStream(const ModularStreamWorkItem& item);
  // A stream's own palettes, colour transform and weighted-predictor
  // parameters, once its image is cut.
  Status PrepareStreamSettings(const ModularStreamWorkItem& item, bool modular);

  // BuildGlobalTree, step by step: the channels and streams that share a
  // quantisation step, the predefined tree of the fast tiers, and the
  // learned tree (one per range of streams with samples, joined; `learned`
  // false when no range has samples). The decoder's node limit bounds them.
  std::vector<MultiplierRecord> CollectMultiplierRecords() const;
  MaTree PredefinedGlobalTree() const;
  Status LearnGlobalTree(const std::vector<MultiplierRecord>& records, size_t node_limit,
                         const ParallelRunnerHandle* pool, bool* learned);
  Status LearnRangeTree(size_t first, size_t end, const std::vector<MultiplierRecord>& records,
                        const TreeLimits& limits, const ParallelRunnerHandle* pool,
                        MaTree* tree) const;
  size_t GlobalTreeNodeLimit() const;

  // The stream index of a DC group's side stream of `kind`; `entries` is
  // the size of the per-DC-group list the caller fills.
  ValueOrStatus<uint32_t> SideStreamIndex(ModularStreamKind kind, uint64_t dc_group,
                                          size_t entries) const;
};

// Builds the encoder of one frame with the settings its speed tier, mode
// and decoding speed call for. `chunked` is set when the frame is encoded
// one DC group at a time.
ValueOrStatus<ModularStreamEncoder> NewModularStreamEncoder(const FrameHeader& header,
                                                            const ModularParams& params,
                                                            bool chunked,
                                                            const VogMemoryManager* manager);

// True when the frame encoder runs BuildGlobalTree and TokenizeStreams for
// a frame (with the caller's parameters): never in chunked mode; otherwise
// unless the frame is lossless at speed tier 1 or above with squeeze
// explicitly off and no custom tree.
bool UsesGlobalTree(const ModularParams& params, bool chunked);

// The quantized DC sample of `value` × `factor` at (x, y) of a channel
// (rows of `stride` samples, those before (x, y) already quantized) whose
// prediction is the weighted predictor's of `state` (rows of `width`): the
// residual is 0 below 0.62, exact up to 2 and even beyond. The caller
// records the sample in `state` before the next one.
int32_t QuantizeDcResidual(const int32_t* row, intptr_t stride, size_t x, size_t y, size_t width,
                           WeightedPredictorState* state, float value, float factor);
// The same against the clamped gradient of the quantized neighbours.
int32_t QuantizeDcResidualGradient(const int32_t* row, intptr_t stride, size_t x, size_t y,
                                   float value, float factor);

// Copies `source` of the signed byte plane `plane` into `target` of
// `channel`, each byte a 32-bit sample. Fails unless the rectangles have the
// same size and lie in their planes.
Status CopyBytePlaneToChannel(const Rect& source, const ImagePlane& plane, const Rect& target,
                              ModularChannel* channel);

// The image of a raw quantization table: three channels of `width` ×
// `height` samples, value (c × height + y) × width + x at channel c, row y,
// column x.
ValueOrStatus<ModularImage> MakeRawQuantTableImage(const VogMemoryManager* manager,
                                                   size_t width, size_t height,
                                                   const std::vector<int32_t>& values);

// Joins the trees of ranges a .. b - 1 under splits on the stream index at
// the range boundaries; appends to `output`.
Status LearnTreeOverStreams(const std::vector<MaTree>& range_trees,
                            const std::vector<uint64_t>& boundaries, size_t a, size_t b,
                            MaTree* output);

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_STREAM_ENCODER_H_
