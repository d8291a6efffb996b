// SPDX-License-Identifier: BSD-3-Clause
// Test-side frame plumbing around the modular stream encoder: frame headers
// and sample planes for an integer test image, the sections the frame path
// will write, and a reader that decodes those sections with the decoder's
// stream functions in the frame decoder's order (global section, DC groups,
// groups pass by pass, then the global transforms undone).
#ifndef TESTING_MODULAR_FRAME_CODEC_H_
#define TESTING_MODULAR_FRAME_CODEC_H_

#include <stddef.h>
#include <stdint.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "decode/entropy_code.h"
#include "decode/modular_decode.h"
#include "decode/modular_transform.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace testing {

// The frame a test encodes: size, sample format, channels and grid.
struct ModularFrameSpec {
  size_t xsize = 64;
  size_t ysize = 64;
  uint32_t bits = 8;
  // Set together with exponent_bits. PrepareModularFrame passes the exponent bits on only when
  // this is true, and a count of zero makes SamplesToPlane scale the samples as integers.
  bool float_samples = false;
  uint32_t exponent_bits = 0;
  bool grey = false;
  // Per extra channel: bits, and float with exponent bits when the second
  // value is non-zero.
  std::vector<std::pair<uint32_t, uint32_t>> extra_channels;
  // Reaches the frame header unchanged. The group sizes and counts the tests loop over come from
  // FrameGridFromHeader, not from this value directly.
  uint32_t group_size_shift = 1;
  uint32_t num_passes = 1;
};

// Headers of the frame: metadata, codestream metadata and frame header.
struct ModularTestFrame {
  // The header is built on a raw pointer to this object. Holding it on the heap keeps that address
  // the same when the frame is moved, and declaring it before the header makes it outlive the
  // header.
  std::unique_ptr<CodestreamMetadata> metadata;
  std::unique_ptr<FrameHeader> header;
  FrameGrid grid;
  // Also the index of the first extra channel in an image whose channels are colour first, then
  // extra.
  size_t colour_channels = 3;
};

// Builds the parts in the order they depend on each other: metadata, then the header that points
// at it, then the grid computed from the finished header.
inline ModularTestFrame MakeModularTestFrame(const ModularFrameSpec& shape) {
  ModularTestFrame frame;
  frame.metadata = std::make_unique<CodestreamMetadata>();
  CodestreamMetadata& md = *frame.metadata;
  md.size.Set(shape.xsize, shape.ysize).IgnoreError();
  ImageMetadata& im = md.image_metadata;
  im.bit_depth.bits_per_sample = shape.bits;
  im.bit_depth.floating_point_sample = shape.float_samples;
  im.bit_depth.exponent_bits_per_sample = shape.exponent_bits;
  im.xyb_encoded = false;
  if (shape.grey) im.colour_encoding.colour_space = ColourSpace::kGrey;
  im.num_extra_channels = static_cast<uint32_t>(shape.extra_channels.size());
  im.extra_channel_info.resize(shape.extra_channels.size());
  for (size_t e = 0; e < shape.extra_channels.size(); ++e) {
    BitDepth& depth = im.extra_channel_info[e].bit_depth;
    depth.bits_per_sample = shape.extra_channels[e].first;
    // A non-zero exponent count is what marks a float channel: {16, 5} gives half floats, {8, 0}
    // gives 8-bit integers.
    depth.floating_point_sample = shape.extra_channels[e].second != 0;
    depth.exponent_bits_per_sample = shape.extra_channels[e].second;
  }
  frame.header = std::make_unique<FrameHeader>(frame.metadata.get());
  FrameHeader& fh = *frame.header;
  fh.encoding = FrameEncoding::kModular;
  fh.colour_transform = ColourTransform::kNone;
  fh.group_size_shift = shape.group_size_shift;
  fh.passes.num_passes = shape.num_passes;
  fh.upsampling = 1;
  // Lossless frames have no restoration filters.
  fh.restoration_filter.all_default = false;
  fh.restoration_filter.gab = false;
  fh.restoration_filter.epf_iters = 0;
  fh.extra_channel_upsampling.assign(shape.extra_channels.size(), 1);
  // Taken after the group size, passes and upsampling are set, because the grid is derived from
  // the header. A header field changed later would leave this copy out of step.
  frame.grid = FrameGridFromHeader(fh);
  frame.colour_channels = shape.grey ? 1 : 3;
  return frame;
}

// The value of a float of `bits` bits with `exponent_bits` exponent bits
// (an all-ones exponent counts as a finite value, as the decoder reads it).
inline float CustomFloatValue(uint32_t pattern, uint32_t bits, uint32_t exponent_bits) {
  // A 32-bit pattern is already a native float, so its bits are copied as they are and
  // exponent_bits plays no part.
  if (bits == 32) {
    float f;
    memcpy(&f, &pattern, 4);
    return f;
  }
  const uint32_t mantissa_bits = bits - exponent_bits - 1;
  // For 16 bits with 5 exponent bits there are 10 mantissa bits and the bias is 15. Pattern 0x3C00
  // has exponent 15 and mantissa 0, so it becomes 1024 * 2^(15 - 15 - 10) = 1.0.
  const int32_t bias = (1 << (exponent_bits - 1)) - 1;
  const uint32_t sign = (pattern >> (bits - 1)) & 1;
  const uint32_t exponent = (pattern >> mantissa_bits) & ((1u << exponent_bits) - 1);
  const uint32_t mantissa = pattern & ((1u << mantissa_bits) - 1);
  // A zero exponent means a subnormal: no implicit leading one, and the exponent is fixed at 1 -
  // bias. With 16 bits and 5 exponent bits, pattern 1 becomes 2^(1 - 15 - 10) = 2^-24.
  double v = exponent == 0 ? ldexp(mantissa, 1 - bias - static_cast<int32_t>(mantissa_bits))
                           : ldexp(mantissa + (1u << mantissa_bits),
                                   static_cast<int32_t>(exponent) - bias -
                                       static_cast<int32_t>(mantissa_bits));
  // Negating at the end also turns a zero with the sign bit set into -0.0, so that pattern stays
  // distinct from plain zero.
  return static_cast<float>(sign ? -v : v);
}

// Integer samples as float planes the encoder converts back exactly:
// v / (2^bits - 1) for integers, the value of the bit pattern for floats.
inline ImagePlane SamplesToPlane(const ModularChannel& channel, uint32_t bits,
                                 uint32_t exponent_bits) {
  ImagePlane plane = std::move(CreateFloatPlane(Heap(), channel.w, channel.h).value());
  // The shift is done in 64 bits so that it stays defined for 32-bit samples. For 8 bits the
  // factor is 1/255. Float samples ignore it.
  const float scale = 1.0f / static_cast<float>((uint64_t{1} << bits) - 1);
  for (size_t y = 0; y < channel.h; ++y) {
    for (size_t x = 0; x < channel.w; ++x) {
      const int32_t v = channel.Row(y)[x];
      // For float channels the integer sample is a bit pattern, not a number. A negative 32-bit
      // sample is simply a pattern whose sign bit is set, which the unsigned cast keeps.
      plane.Row<float>(y)[x] =
          exponent_bits != 0 ? CustomFloatValue(static_cast<uint32_t>(v), bits, exponent_bits)
                             : static_cast<float>(v) * scale;
    }
  }
  return plane;
}

// The sections as separate byte-padded writers, or (`single_section`) one
// writer holding everything in section order, as a frame of one group and
// one pass has it.
struct ModularSections {
  // A list of exactly one element is how ModularFrameReader recognises the single-section form.
  std::vector<std::vector<uint8_t>> bytes;  // global, DC groups, groups by pass
};

// Writes the streams in the exact order in which ModularFrameReader::Read asks for them. Sections
// carry no labels, so a change of order here needs the same change there.
inline Status WriteModularSections(ModularStreamEncoder* encoder, const FrameGrid& grid,
                                   uint32_t num_passes, bool single_section,
                                   ModularSections* out,
                                   const ParallelRunnerHandle* pool = nullptr) {
  std::vector<BitWriter> writers;
  auto next_writer = [&]() -> BitWriter* {
    // In single-section mode the first writer is handed out again and again, so each stream starts
    // at the bit where the previous one ended.
    if (single_section && !writers.empty()) return &writers.back();
    writers.emplace_back(Heap());
    return &writers.back();
  };
  // This pointer goes into a vector that may reallocate when another writer is added, so it is
  // used only before the next call of next_writer().
  BitWriter* global = next_writer();
  VOG_RETURN_IF_ERROR(encoder->WriteGlobalSection(false, global, nullptr, pool));
  ModularStreamNumber number;
  // The global image stream goes into the same section as the tree and codes written just before
  // it, and uses the default stream number. The reader decodes it as stream 0.
  VOG_RETURN_IF_ERROR(encoder->WriteStream(global, nullptr, 7, number));
  for (uint32_t g = 0; g < grid.num_dc_groups; ++g) {
    number.kind = ModularStreamKind::kModularDc;
    number.group = g;
    VOG_RETURN_IF_ERROR(encoder->WriteStream(next_writer(), nullptr, 9, number));
  }
  // Passes are the outer loop, so with separate sections pass p of group g is at index 1 +
  // num_dc_groups + p * num_groups + g. With one DC group and four groups, pass 1 of group 2 is
  // section 1 + 1 + 4 + 2 = 8.
  for (uint32_t p = 0; p < num_passes; ++p) {
    for (uint32_t g = 0; g < grid.num_groups; ++g) {
      number.kind = ModularStreamKind::kModularAc;
      number.group = g;
      number.pass = p;
      VOG_RETURN_IF_ERROR(encoder->WriteStream(next_writer(), nullptr, 14, number));
    }
  }
  out->bytes.clear();
  // Padding waits until all streams are written. Padding after each stream would put bits into a
  // single section that the reader does not expect between streams.
  for (BitWriter& writer : writers) {
    VOG_RETURN_IF_ERROR(writer.ZeroPadToByte(0, nullptr));
    out->bytes.emplace_back(writer.data(), writer.data() + writer.WrittenBytes());
  }
  return STATUS_OK;
}

// Decodes the sections into the frame's integer channels.
class ModularFrameReader {
 public:
  // The frame is kept by reference and has to outlive the reader; the channel options are copied.
  explicit ModularFrameReader(const ModularTestFrame& frame,
                              const ChannelDecodeOptions& channel_options = ChannelDecodeOptions())
      : frame_(frame), channel_options_(channel_options) {}

  // Decodes the global section first, lets the groups fill in the channels that it left out, then
  // undoes the global transforms. The working state lives in members and the image is moved out at
  // the end, so use a new reader for each Read.
  Status Read(const ModularSections& sections, ModularImage* out) {
    const FrameGrid& grid = frame_.grid;
    const ImageMetadata& im = frame_.metadata->image_metadata;
    // DecodeGroup skips leading channels by this same bound. The two must agree on which channels
    // the global stream holds, or groups would decode the wrong ones.
    limits_.max_chan_size = grid.group_dim;
    limits_.group_dim = grid.group_dim;
    size_t section = 0;
    std::unique_ptr<BitReader> shared;
    auto reader_for = [&](size_t index) -> BitReader* {
      // With one section the index is ignored and every stream continues on the same reader, at
      // the bit where the last one stopped.
      if (sections.bytes.size() == 1) {
        if (!shared) shared = std::make_unique<BitReader>(sections.bytes[0].data(), sections.bytes[0].size());
        return shared.get();
      }
      readers_.push_back(std::make_unique<BitReader>(sections.bytes[index].data(),
                                                     sections.bytes[index].size()));
      return readers_.back().get();
    };

    BitReader* reader = reader_for(section++);
    // The first bit tells whether a global tree and its codes follow. When it is clear, tree_
    // stays empty and the streams get a null tree pointer.
    if (reader->ReadBits(1)) {
      const uint64_t channels = frame_.colour_channels + im.num_extra_channels;
      // Bounds the tree by the image size: one node per 16 samples, capped, plus 1024. A 64 x 64
      // frame with 3 channels allows 12288 / 16 + 1024 = 1792 nodes.
      const uint64_t limit = std::min<uint64_t>(grid.xsize * grid.ysize * channels / 16, 4193280) + 1024;
      VOG_RETURN_IF_ERROR(DecodeMaTree(Heap(), reader, &tree_, static_cast<size_t>(limit)));
      // Each leaf of the tree has its own context. A binary tree of n nodes has (n + 1) / 2
      // leaves, so 7 nodes need 4 contexts.
      VOG_RETURN_IF_ERROR(
          ReadEntropyCodeSet(Heap(), reader, (tree_.size() + 1) / 2, &code_, &context_map_));
    }
    global_.tree = tree_.empty() ? nullptr : &tree_;
    global_.code = &code_;
    global_.context_map = &context_map_;
    VOG_ASSIGN_OR_RETURN(full_, ModularImage::Construct(Heap(), grid.xsize, grid.ysize,
                                                        static_cast<int32_t>(im.bit_depth.bits_per_sample),
                                                        frame_.colour_channels + im.num_extra_channels));
    // The transforms are left applied here because the groups still have to fill the transformed
    // channels. The header is kept for the undo step at the end of Read.
    VOG_RETURN_IF_ERROR(DecodeModularImage(reader, &full_, &header_, 0, limits_, false, global_,
                                           false, channel_options_));
    for (uint32_t g = 0; g < grid.num_dc_groups; ++g) {
      const uint64_t gx = g % grid.xsize_dc_groups, gy = g / grid.xsize_dc_groups;
      ModularStreamNumber number;
      number.kind = ModularStreamKind::kModularDc;
      number.group = g;
      // DC groups take the channels whose smaller shift is at least 3; 1000 merely stands for no
      // upper limit.
      VOG_RETURN_IF_ERROR(DecodeGroup(reader_for(section++), grid.dc_group_dim * gx,
                                      grid.dc_group_dim * gy, grid.dc_group_dim, 3, 1000, number));
    }
    for (uint32_t p = 0; p < frame_.header->passes.num_passes; ++p) {
      int min_shift, max_shift;
      // The pass decodes only channels whose smaller shift lies within these two bounds, both
      // included.
      PassDownsamplingShifts(frame_.header->passes, p, &min_shift, &max_shift);
      for (uint32_t g = 0; g < grid.num_groups; ++g) {
        const uint64_t gx = g % grid.xsize_groups, gy = g / grid.xsize_groups;
        ModularStreamNumber number;
        number.kind = ModularStreamKind::kModularAc;
        number.group = g;
        number.pass = p;
        VOG_RETURN_IF_ERROR(DecodeGroup(reader_for(section++), grid.group_dim * gx,
                                        grid.group_dim * gy, grid.group_dim, min_shift, max_shift,
                                        number));
      }
    }
    // Has to wait for the last group of the last pass, since the transforms work on complete
    // channels.
    VOG_RETURN_IF_ERROR(UndoModularTransforms(&full_, header_.wp_header, nullptr));
    // Every reader is closed before a failure is returned; if several fail, the last failure is
    // the one reported.
    Status closed = STATUS_OK;
    for (auto& r : readers_) {
      const Status s = r->Close();
      if (!s.ok()) closed = s;
    }
    if (shared) {
      const Status s = shared->Close();
      if (!s.ok()) closed = s;
      // Every bit of the single section was read, up to its padding.
      bits_left_ = shared->TotalBytes() * 8 - shared->TotalBitsConsumed();
    }
    VOG_RETURN_IF_ERROR(closed);
    *out = std::move(full_);
    return STATUS_OK;
  }

  // Bits of the single section the reader did not consume.
  uint64_t bits_left() const { return bits_left_; }
  // Zero when the global section carried no tree.
  size_t global_tree_nodes() const { return tree_.size(); }

 private:
  // Decodes one group's stream into a temporary image made of the matching rectangle of each
  // channel that belongs to it, then copies the rectangles into full_. x0, y0 and size are in
  // frame pixels, before any channel shift.
  Status DecodeGroup(BitReader* reader, uint64_t x0, uint64_t y0, uint64_t size, int min_shift,
                     int max_shift, const ModularStreamNumber& number) {
    const FrameGrid& grid = frame_.grid;
    VOG_ASSIGN_OR_RETURN(ModularImage image,
                         ModularImage::Construct(Heap(), size, size, full_.bitdepth, 0));
    // Skips the meta channels and the leading channels small enough for the global stream,
    // stopping at the first larger one. With a group size of 256 and channels 100, 300 and 80 wide
    // and high, the last is still coded in groups because it follows a large one.
    size_t c = full_.nb_meta_channels;
    while (c < full_.channels.size() && full_.channels[c].w <= grid.group_dim &&
           full_.channels[c].h <= grid.group_dim) {
      ++c;
    }
    struct Placement {
      size_t channel;
      uint64_t x, y;
    };
    std::vector<Placement> placements;
    for (; c < full_.channels.size(); ++c) {
      const ModularChannel& channel = full_.channels[c];
      const int m = std::min(channel.hshift, channel.vshift);
      if (m < min_shift || m > max_shift) continue;
      // The group's corner is scaled to the channel's resolution and its size is cut at the
      // channel's edge. With size 256, x0 256 and an unshifted channel 300 wide, the column is 256
      // and the width min(256, 44) = 44.
      const uint64_t col = x0 >> channel.hshift, row = y0 >> channel.vshift;
      const uint64_t w = channel.w > col ? std::min(size >> channel.hshift, channel.w - col) : 0;
      const uint64_t h = channel.h > row ? std::min(size >> channel.vshift, channel.h - row) : 0;
      // The group lies wholly outside this channel, so nothing was coded for it. Testing w against
      // col first also avoids an unsigned underflow in the subtraction.
      if (w == 0 || h == 0) continue;
      VOG_ASSIGN_OR_RETURN(ModularChannel part,
                           CreateModularChannel(Heap(), w, h, channel.hshift, channel.vshift));
      image.channels.push_back(std::move(part));
      placements.push_back({c, col, row});
    }
    // A group without channels has no stream, so no bit may be read; in a single section that
    // would shift every later stream.
    if (image.channels.empty()) return STATUS_OK;
    const uint32_t index = ModularStreamIndex(number, static_cast<uint32_t>(grid.num_dc_groups),
                                              static_cast<uint32_t>(grid.num_groups));
    // Here the transforms are undone at once, which brings the channel list back to the one built
    // above, and no header needs to be kept.
    VOG_RETURN_IF_ERROR(DecodeModularImage(reader, &image, nullptr, index, limits_, true, global_,
                                           false, channel_options_));
    // Part i belongs to placement i because both lists were filled in the same loop.
    for (size_t i = 0; i < placements.size(); ++i) {
      const ModularChannel& part = image.channels[i];
      ModularChannel& target = full_.channels[placements[i].channel];
      for (size_t y = 0; y < part.h; ++y) {
        std::copy(part.Row(y), part.Row(y) + part.w,
                  target.Row(placements[i].y + y) + placements[i].x);
      }
    }
    return STATUS_OK;
  }

  const ModularTestFrame& frame_;
  ChannelDecodeOptions channel_options_;
  ModularChannelLimits limits_;
  MaTree tree_;
  EntropyCodeSet code_;
  ContextMap context_map_;
  // Points at tree_, code_ and context_map_ of this same object, so a reader must not be copied or
  // moved once Read has set it.
  ModularGlobalCode global_;
  ModularGroupHeader header_;
  ModularImage full_;
  // Held through pointers so that the readers handed out stay at their address while the vector
  // grows, and kept until Read closes them.
  std::vector<std::unique_ptr<BitReader>> readers_;
  uint64_t bits_left_ = 0;
};

// Encodes `image` (the frame's channels: colour then extra, integers or
// float bit patterns) through the stream encoder and decodes it back.
struct ModularRoundTrip {
  ModularSections sections;
  ModularImage decoded;
  size_t bytes = 0;
  // Measured only for a single section, otherwise zero. As the section is padded to a whole byte,
  // a fully read one leaves at most 7 bits.
  uint64_t bits_left = 0;
  size_t global_tree_nodes = 0;
};

// Called on the encoder between its creation and the stream preparation.
using EncoderAdjustment = std::function<void(ModularStreamEncoder*)>;

// The frame's headers and sample planes, made once: what the frame encoder
// hands to the stream encoder.
struct PreparedModularFrame {
  ModularTestFrame frame;
  ThreePlaneImage colour;
  std::vector<ImagePlane> extra;
  // Holds raw pointers to the other members, which is why PrepareModularFrame returns the whole
  // struct on the heap: copying it would leave the pointers aimed at the old object.
  ModularFrameInput input;
};

// Expects the image to hold the colour channels followed by one channel for each extra channel of
// the spec.
inline std::unique_ptr<PreparedModularFrame> PrepareModularFrame(const ModularFrameSpec& shape,
                                                                 const ModularImage& image) {
  auto prepared = std::make_unique<PreparedModularFrame>();
  prepared->frame = MakeModularTestFrame(shape);
  const ModularTestFrame& frame = prepared->frame;
  for (size_t c = 0; c < 3; ++c) {
    // A grey frame has one colour channel, so min(c, 0) puts it into all three planes; a colour
    // frame takes channels 0, 1 and 2.
    const ModularChannel& source = image.channels[std::min(c, frame.colour_channels - 1)];
    prepared->colour.planes[c] =
        SamplesToPlane(source, shape.bits, shape.float_samples ? shape.exponent_bits : 0);
  }
  for (size_t e = 0; e < shape.extra_channels.size(); ++e) {
    prepared->extra.push_back(SamplesToPlane(image.channels[frame.colour_channels + e],
                                             shape.extra_channels[e].first,
                                             shape.extra_channels[e].second));
  }
  ModularFrameInput& input = prepared->input;
  input.header = frame.header.get();
  input.metadata = &frame.metadata->image_metadata;
  input.chunk_grid = frame.grid;
  input.modular = true;
  input.colour = &prepared->colour;
  // The addresses are collected only after the vector is complete, because a later push_back could
  // move the planes.
  for (const ImagePlane& plane : prepared->extra) input.extra_channels.push_back(&plane);
  return prepared;
}

// Runs the stream encoder as the frame path will and writes the sections.
inline Status EncodePreparedModularFrame(const PreparedModularFrame& prepared,
                                         const ModularParams& params,
                                         const ParallelRunnerHandle* pool, bool single_section,
                                         ModularSections* sections,
                                         const EncoderAdjustment& adjust = nullptr) {
  const ModularTestFrame& frame = prepared.frame;
  // The prepared frame is only read and the encoder is made anew on each call, so one prepared
  // frame can be encoded repeatedly with different parameters or thread pools.
  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(*frame.header, params, false, Heap()));
  // An empty function, the default, tests false and is skipped. This point comes before
  // PrepareStreams so that adjusted settings apply to the preparation too.
  if (adjust) adjust(&encoder);
  VOG_RETURN_IF_ERROR(encoder.PrepareStreams(prepared.input, pool, nullptr));
  if (UsesGlobalTree(params, false)) {
    // The tree has to exist before tokenizing, since it decides the context and predictor of each
    // sample.
    VOG_RETURN_IF_ERROR(encoder.BuildGlobalTree(pool));
    VOG_RETURN_IF_ERROR(encoder.TokenizeStreams(pool));
  }
  return WriteModularSections(&encoder, frame.grid, frame.header->passes.num_passes,
                              single_section, sections, pool);
}

inline Status EncodeModularFrame(const ModularFrameSpec& shape, const ModularImage& image,
                                 const ModularParams& params, const ParallelRunnerHandle* pool,
                                 bool single_section, ModularSections* sections,
                                 ModularTestFrame* frame_out = nullptr,
                                 const EncoderAdjustment& adjust = nullptr) {
  std::unique_ptr<PreparedModularFrame> prepared = PrepareModularFrame(shape, image);
  VOG_RETURN_IF_ERROR(
      EncodePreparedModularFrame(*prepared, params, pool, single_section, sections, adjust));
  // Moved out only after encoding, because the prepared input points into the frame until then.
  if (frame_out != nullptr) *frame_out = std::move(prepared->frame);
  return STATUS_OK;
}

inline Status RoundTripModularFrame(const ModularFrameSpec& shape, const ModularImage& image,
                                    const ModularParams& params,
                                    const ParallelRunnerHandle* pool, ModularRoundTrip* out,
                                    bool single_section = false,
                                    const EncoderAdjustment& adjust = nullptr) {
  // Declared before the reader, which keeps a reference to it.
  ModularTestFrame frame;
  VOG_RETURN_IF_ERROR(EncodeModularFrame(shape, image, params, pool, single_section,
                                         &out->sections, &frame, adjust));
  // Reset so that the same result object can be used for several round trips. Sections and size
  // are filled in before decoding and remain available when Read fails.
  out->bytes = 0;
  for (const auto& section : out->sections.bytes) out->bytes += section.size();
  ModularFrameReader reader(frame);
  VOG_RETURN_IF_ERROR(reader.Read(out->sections, &out->decoded));
  out->bits_left = reader.bits_left();
  out->global_tree_nodes = reader.global_tree_nodes();
  return STATUS_OK;
}

// Lossless parameters of a modular frame at `effort` without colour
// transform to XYB.
inline ModularParams LosslessModularParams(int effort) {
  ModularParams params;
  params.modular = true;
  params.distance = 0;
  // Goes with the header from MakeModularTestFrame, which sets no colour transform and a metadata
  // flag that says the image is not XYB.
  params.colour_transform = 1;
  // The tier runs opposite to the effort: effort 7 gives 3, effort 9 gives 1 and effort 11 gives
  // -1.
  params.speed_tier = 10 - effort;
  return params;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_MODULAR_FRAME_CODEC_H_
