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
#ifndef ENCODE_ENTROPY_MODULAR_STREAM_ENCODER_H_
#define ENCODE_ENTROPY_MODULAR_STREAM_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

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
#include "decode/ma_tree.h"
#include "decode/modular_decode.h"
#include "decode/modular_image.h"
#include "encode_entropy/modular_params.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/token.h"
#include "encode_entropy/tree_samples.h"

namespace vog {

// Tools of the lossy-encoding subsystem and of the frame's pass state that
// stream preparation calls. The frame encoder supplies them; without them
// the steps that need them fail with a clear status (gaborish, XYB) or, for
// the automatic patch search, are left out.
class ModularLossyTools {
 public:
  virtual ~ModularLossyTools() = default;
  // Undoes on the colour image the smoothing the decoder's gaborish filter
  // will apply, with `weight` for all three channels.
  virtual Status ApplyInverseGaborish(ThreePlaneImage* colour, float weight) = 0;
  // Finds repeated patches, records them in the frame and subtracts them
  // from the colour image.
  virtual Status FindAndSubtractPatches(ThreePlaneImage* colour, bool is_xyb) = 0;
  // Stores the DC quantisation factors of an XYB modular frame (X, Y, B).
  virtual Status SetDcQuantWeights(const float factors[3]) = 0;
};

// Float samples of a frame or chunk handed out a strip of rows at a time,
// so that no float plane of the whole region need exist.
class ModularSampleRows {
 public:
  virtual ~ModularSampleRows() = default;
  // Fills `strip` with the samples of colour channel `c` (or of extra
  // channel `c` when `extra` is set) from (x0, y0) of the region on; the
  // strip's size says how many.
  virtual Status Read(bool extra, size_t c, uint64_t x0, uint64_t y0, ImagePlane* strip,
                      const ParallelRunnerHandle* pool) = 0;
  // True when channels may be read in any order and any number of times
  // while the source lives, so that a chunk can be read band by band, all
  // channels of a band together.
  virtual bool ReadableInAnyOrder() const { return false; }
};

// How the float samples of one input channel become integers.
struct SampleCoding {
  uint32_t bits = 0;
  uint32_t exponent_bits = 0;
  bool is_float = false;
  float factor = 1.0f;
};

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

// What PrepareStreams reads of one frame or chunk: its samples come from
// `colour` and `extra_channels`, or from `sample_rows` when that is set.
struct ModularFrameInput {
  const FrameHeader* header = nullptr;
  const ImageMetadata* metadata = nullptr;
  // Colour planes (modular frames only); may be changed by the lossy tools.
  ThreePlaneImage* colour = nullptr;
  // One plane per extra channel.
  std::vector<const ImagePlane*> extra_channels;
  // The samples a strip at a time instead of the planes (not with the
  // lossy tools, which change whole colour planes).
  ModularSampleRows* sample_rows = nullptr;
  // First pixel to read in the planes.
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  // The region encoded: the whole frame, or one DC group in chunked mode,
  // and its position in the frame.
  FrameGrid chunk_grid;
  uint64_t chunk_x = 0;
  uint64_t chunk_y = 0;
  ModularLossyTools* tools = nullptr;
  // The frame is modular (else only its extra channels are coded here).
  bool modular = true;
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
  Status TokenizeStreams(const ParallelRunnerHandle* pool);

  // The frame-wide tree and code; a single 0 bit without a global tree.
  Status WriteGlobalSection(bool streaming, BitWriter* writer, EncoderStats* stats);
  // The stream's header and tokens under the global tree, or the whole
  // stream with its own tree when there is no global tree. Nothing for a
  // stream without channels.
  Status WriteStream(BitWriter* writer, EncoderStats* stats, size_t layer,
                     const ModularStreamNumber& number);

  // Cuts and prepares the streams of `numbers` that PrepareStreams left
  // pending (chunks of several groups); others are left as they are.
  Status PrepareChunkStreams(const std::vector<ModularStreamNumber>& numbers,
                             const ParallelRunnerHandle* pool);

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
  // The block metadata of the DC group of blocks `blocks`: the two
  // chroma-from-luma tile planes (signed bytes, one per 8×8 blocks), the
  // transform-type bytes (type << 1 | first-block flag), the raw quant field
  // (32-bit) and the EPF sharpness bytes, all of frame block resolution.
  Status AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group, bool jpeg,
                               const ImagePlane& ytox, const ImagePlane& ytob,
                               const ImagePlane& transform_types, const ImagePlane& quant_field,
                               const ImagePlane& sharpness);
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
  // the transform list, and PrepareChunkStreams reads each batch's rows
  // from `chunk_rows`, which must outlive the chunk's streams.
  ModularSampleRows* chunk_rows = nullptr;
  // Per global channel, where its samples come from.
  std::vector<ChunkChannelSource> chunk_sources;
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
  // Copies the rectangle of `item` of global channel `c` into the item's
  // stream image, if the item takes that channel.
  Status CutStreamChannel(const ModularStreamWorkItem& item, size_t c);
  // PrepareChunkStreams for a chunk read band by band.
  Status ReadChunkStreams(const std::vector<const ModularStreamWorkItem*>& items,
                          const ParallelRunnerHandle* pool);
  Status PrepareStreamSettings(const ModularStreamWorkItem& item, bool modular);
  Status QuantizeForLossyCoding(const FrameHeader& header, const ImageMetadata& metadata,
                                size_t initial_channels, int64_t max_value);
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

// Joins the trees of ranges a .. b - 1 under splits on the stream index at
// the range boundaries; appends to `output`.
// The image of a raw quantization table: three channels of `width` ×
// `height` samples, value (c × height + y) × width + x at channel c, row y,
// column x.
ValueOrStatus<ModularImage> MakeRawQuantTableImage(const VogMemoryManager* manager,
                                                   size_t width, size_t height,
                                                   const std::vector<int32_t>& values);

Status LearnTreeOverStreams(const std::vector<MaTree>& range_trees,
                            const std::vector<uint64_t>& boundaries, size_t a, size_t b,
                            MaTree* output);

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_STREAM_ENCODER_H_
