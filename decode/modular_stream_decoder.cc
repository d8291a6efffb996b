// SPDX-License-Identifier: BSD-3-Clause
// The modular streams of a frame: global tree, codes and image, the modular
// groups, and their conversion to the float planes of the render pipeline.
#include "decode/modular_stream_decoder.h"

#include <string.h>

#include <cmath>

#include <algorithm>
#include <utility>

#include "core/log2.h"
#include "decode/dc_dequant.h"
#include "decode/dequant_tables.h"
#include "decode/modular_transform.h"
#include "decode/scale_samples.h"
#include "decode/shared_frame_state.h"
#include "decode/transform_type.h"

namespace vog {
namespace {


// Decodes the modular streams of a frame and turns their integer samples into pipeline input.
// DecodeGlobalInfo must run first: it reads the shared tree and codes, lays out the full image's
// channels and decides whether a transform can wait for the groups. DropFullImage may then release
// the frame-sized planes, after which DecodeGroup sends each group straight to an integer sink or
// to float rows; otherwise groups are copied into the full image, which TakeFullImage hands out
// with its transforms undone. The VarDCT side streams and raw quantization tables use the same
// global code but fill their own small images.
uint64_t DivCeil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Colour channels the modular image holds for the frame: one for a grey
// image without colour transform, else three; none for VarDCT frames.
size_t ModularColourChannels(const FrameHeader& header, bool do_colour) {
  if (!do_colour) return 0;
  const ImageMetadata& metadata = header.metadata->image_metadata;
  return metadata.colour_encoding.IsGrey() && header.colour_transform == ColourTransform::kNone
             ? 1
             : 3;
}

// Nothing is clipped here: the rectangle must already lie inside the channel's plane, which must
// have storage.
void ZeroChannelRect(ModularChannel* channel, const Rect& rect) {
  for (size_t y = rect.y0; y < rect.y0 + rect.ysize; ++y) {
    memset(channel->Row(y) + rect.x0, 0, rect.xsize * sizeof(int32_t));
  }
}

// The rectangle of `channel` that the frame-pixel rectangle `rect` covers,
// clipped to the channel.
Rect ChannelRect(const ModularChannel& channel, const Rect& rect) {
  Rect r;
  r.x0 = rect.x0 >> channel.hshift;
  r.y0 = rect.y0 >> channel.vshift;
  // Sizes round up, so an odd edge keeps its last sample: 5 frame pixels at shift 1 cover 3
  // samples. The clip to the channel then gives size 0 when the origin lies past its edge.
  const uint64_t xsize = DivCeil(rect.xsize, uint64_t{1} << channel.hshift);
  const uint64_t ysize = DivCeil(rect.ysize, uint64_t{1} << channel.vshift);
  r.xsize = r.x0 >= channel.w ? 0 : std::min(xsize, channel.w - r.x0);
  r.ysize = r.y0 >= channel.h ? 0 : std::min(ysize, channel.h - r.y0);
  return r;
}

// Integer samples times `factor`: in single precision for depths up to 22
// bits (exact products), else through double precision.
void ScaleRow(const int32_t* in, float* out, size_t count, double factor, int32_t bitdepth) {
  if (bitdepth <= 22) {
    ScaleSamples(in, out, count, static_cast<float>(factor));
  } else {
    for (size_t x = 0; x < count; ++x) out[x] = static_cast<float>(in[x] * factor);
  }
}

}  // namespace

// Each integer carries the bit pattern of a small float, with sign, exponent and mantissa from the
// top bit down. The pattern is widened to a 32-bit float by moving the mantissa to the top of its
// 23 bits and changing the exponent bias. A 32-bit input already has that layout and is copied as
// it is.
Status IntToFloat(const int32_t* in, float* out, size_t count, uint32_t bits,
                  uint32_t exponent_bits) {
  if (bits == 32) {
    if (exponent_bits != 8) return VOG_FAILURE("32-bit float with %u exponent bits", exponent_bits);
    memcpy(out, in, count * sizeof(float));
    return STATUS_OK;
  }
  // These limits leave at least 1 and at most 23 mantissa bits, which keeps the shift by 23 -
  // mantissa_bits below from going negative. Half floats, 16 bits with 5 exponent bits, have 10
  // mantissa bits and a bias of 15.
  if (bits < 2 || bits > 32 || exponent_bits == 0 || exponent_bits > 8 ||
      bits < exponent_bits + 2 || bits - exponent_bits - 1 > 23) {
    return VOG_FAILURE("custom float of %u bits with %u exponent bits", bits, exponent_bits);
  }
  const uint32_t mantissa_bits = bits - exponent_bits - 1;
  const int32_t bias = (1 << (exponent_bits - 1)) - 1;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(in[i]);
    const uint32_t sign = (v >> (bits - 1)) & 1;
    const uint32_t m = v & ((1u << (bits - 1)) - 1);
    uint32_t result;
    // Zero is handled apart because the normalising loop below would never find a set bit in it.
    // The sign is kept, so negative zero survives.
    if (m == 0) {
      result = sign << 31;
    } else {
      int32_t exponent = static_cast<int32_t>(m >> mantissa_bits);
      uint32_t mantissa = (m << (23 - mantissa_bits)) & 0x7FFFFF;
      // For the half float 0x0001 the mantissa starts as 1 << 13, takes 10 shifts to reach bit 23,
      // and the exponent ends at -9. Rebiasing gives -9 - 15 + 127 = 103, which is 2^-24. With 8
      // exponent bits there is no wider range to move into, so the subnormal pattern is kept.
      if (exponent == 0 && exponent_bits < 8) {
        // Subnormal: normalise into the wider exponent range.
        while ((mantissa & 0x800000) == 0) {
          mantissa <<= 1;
          --exponent;
        }
        ++exponent;
        mantissa &= 0x7FFFFF;
      }
      // The half float 0x3C00 has exponent 15 and becomes 15 - 15 + 127 = 127, which is 1.0.
      exponent = exponent - bias + 127;
      if (exponent < 0) return VOG_FAILURE("custom float exponent below range");
      if (exponent > 255) return VOG_FAILURE("custom float exponent above range");
      result = (sign << 31) | (static_cast<uint32_t>(exponent) << 23) | mantissa;
    }
    memcpy(&out[i], &result, sizeof(result));
  }
  return STATUS_OK;
}

// Resets what an earlier frame left behind. frame_grid_ is not touched here, yet DecodeGlobalInfo
// and the group methods take their sizes from it, so it must be set before they run.
Status ModularStreamDecoder::Init(const VogMemoryManager* manager) {
  memory_manager_ = manager;
  group_planes_.Clear();
  full_image_ = ModularImage::ConstructEmpty(manager);
  use_full_image_ = true;
  global_transforms_.clear();
  tree_.clear();
  code_ = EntropyCodeSet();
  context_map_.clear();
  global_header_ = ModularGroupHeader();
  return STATUS_OK;
}

void ModularStreamDecoder::Destroy() {
  group_planes_.Clear();
  full_image_ = ModularImage::ConstructEmpty(memory_manager_);
  global_transforms_.clear();
  tree_.clear();
  code_ = EntropyCodeSet();
  context_map_.clear();
  global_header_ = ModularGroupHeader();
}

// Reads the global tree and codes, then the global modular stream, and leaves the result in
// full_image_. With allow_partial, running out of input in the image stream is not fatal: the
// members are still set up and the exhausted status is returned to the caller at the end.
Status ModularStreamDecoder::DecodeGlobalInfo(BitReader* reader, const FrameHeader& header,
                                              bool allow_partial,
                                              const ParallelRunnerHandle* runner) {
  if (header.metadata == nullptr) return VOG_FAILURE("frame header without metadata");
  const ImageMetadata& metadata = header.metadata->image_metadata;
  do_colour_ = header.IsModular();
  const size_t num_extra = metadata.num_extra_channels;
  // The tree limit counts colour channels even when the frame is VarDCT and its modular image
  // holds none, so this is not the same number as num_colour below.
  const size_t colour_for_limit =
      metadata.colour_encoding.IsGrey() && header.colour_transform == ColourTransform::kNone ? 1
                                                                                             : 3;
  const uint64_t xsize = frame_grid_.xsize;
  const uint64_t ysize = frame_grid_.ysize;

  tree_.clear();
  code_ = EntropyCodeSet();
  context_map_.clear();
  global_transforms_.clear();
  const bool has_tree = reader->ReadBits(1) != 0;
  // With allow_partial a tree that is announced but has no input left is skipped, and tree_ and
  // code_ stay empty.
  if (has_tree && (!allow_partial || reader->TotalBitsConsumed() < reader->TotalBytes() * 8)) {
    // Saturating: a frame's sample count fits 64 bits, its product with
    // the channel count need not.
    const unsigned __int128 samples = static_cast<unsigned __int128>(xsize) * ysize *
                                      (colour_for_limit + num_extra) / 16;
    // The cap plus 1024 is 4194304, or 2^22 nodes. A 256 × 256 frame with 3 channels gets 65536 *
    // 3 / 16 + 1024 = 13312, so a small frame cannot ask for a huge tree.
    const uint64_t limit = samples < 4193280 ? static_cast<uint64_t>(samples) : 4193280;
    VOG_RETURN_IF_ERROR(DecodeMaTree(memory_manager_, reader, &tree_,
                                     static_cast<size_t>(limit + 1024)));
    // A binary tree of n nodes whose inner nodes have two children each has (n + 1) / 2 leaves,
    // and each leaf is a context: 7 nodes give 4.
    VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(memory_manager_, reader, (tree_.size() + 1) / 2,
                                           &code_, &context_map_));
  }
  const size_t num_colour = ModularColourChannels(header, do_colour_);
  // Samples are held as signed 32-bit integers, so 32 bits are accepted only as float patterns.
  // XYB frames are exempt, since their samples are scaled by the DC steps and not by the bit
  // depth.
  if (metadata.bit_depth.bits_per_sample >= 32 && do_colour_ &&
      header.colour_transform != ColourTransform::kXyb) {
    if (metadata.bit_depth.bits_per_sample > 32 ||
        !metadata.bit_depth.floating_point_sample) {
      return VOG_FAILURE("modular colour of %u integer bits", metadata.bit_depth.bits_per_sample);
    }
  }
  // Built with no channels, because the loops below add each one with its own size and shifts.
  VOG_ASSIGN_OR_RETURN(
      ModularImage image,
      ModularImage::Construct(memory_manager_, xsize, ysize,
                              static_cast<int32_t>(metadata.bit_depth.bits_per_sample), 0));
  // Channels larger than a group are not decoded in this stream: their
  // samples get storage only when the full image is kept (below), so a
  // frame decoded group by group never holds a frame-sized copy.
  auto FullImageChannel = [&](uint64_t w, uint64_t h, int32_t hshift,
                              int32_t vshift) -> ValueOrStatus<ModularChannel> {
    if (w <= frame_grid_.group_dim && h <= frame_grid_.group_dim) {
      return CreateModularChannel(memory_manager_, w, h, hshift, vshift);
    }
    return ModularChannelShape(w, h, hshift, vshift);
  };
  all_same_shift_ = true;
  for (size_t c = 0; c < num_colour; ++c) {
    int32_t hshift = 0;
    int32_t vshift = 0;
    if (header.colour_transform == ColourTransform::kYCbCr) {
      hshift = static_cast<int32_t>(header.chroma_subsampling.HShift(c));
      vshift = static_cast<int32_t>(header.chroma_subsampling.VShift(c));
    }
    VOG_ASSIGN_OR_RETURN(ModularChannel channel,
                         FullImageChannel(DivCeil(xsize, uint64_t{1} << hshift),
                                          DivCeil(ysize, uint64_t{1} << vshift), hshift, vshift));
    image.channels.push_back(std::move(channel));
  }
  if (header.extra_channel_upsampling.size() < num_extra) {
    return VOG_FAILURE("frame header lacks extra-channel upsampling");
  }
  const uint32_t frame_log = CeilLog2(header.upsampling);
  for (size_t e = 0; e < num_extra; ++e) {
    const uint32_t factor = header.extra_channel_upsampling[e];
    const uint32_t ec_log = CeilLog2(factor);
    // An extra channel may not be upsampled less than the frame, as its shift would turn negative,
    // and -1 marks palette channels. With a frame factor of 2 and a channel factor of 8 the shift
    // is 3 - 1 = 2.
    if (factor == 0 || ec_log < frame_log) return VOG_FAILURE("extra channel %zu upsampling", e);
    const int32_t shift = static_cast<int32_t>(ec_log - frame_log);
    // The size is taken from the upsampled frame, not from xsize: 1000 upsampled pixels at factor
    // 8 give 125 samples.
    VOG_ASSIGN_OR_RETURN(ModularChannel channel,
                         FullImageChannel(DivCeil(frame_grid_.xsize_upsampled, factor),
                                          DivCeil(frame_grid_.ysize_upsampled, factor), shift,
                                          shift));
    image.channels.push_back(std::move(channel));
  }
  // Compared before the stream is decoded, since its transforms can change the channel list.
  for (const ModularChannel& channel : image.channels) {
    if (channel.hshift != image.channels[0].hshift ||
        channel.vshift != image.channels[0].vshift) {
      all_same_shift_ = false;
    }
  }
  // Both limits are the group size, matching FullImageChannel: channels above it have no storage
  // at this point and are left to the groups.
  ModularChannelLimits limits;
  limits.max_chan_size = frame_grid_.group_dim;
  limits.group_dim = frame_grid_.group_dim;
  global_header_ = ModularGroupHeader();
  // The transforms are kept and not undone, because channels that the groups still have to fill
  // may be part of them.
  Status status = DecodeModularImage(reader, &image, &global_header_, 0, limits,
                                     /*undo_transforms=*/false, GlobalCode(), allow_partial);
  if (!status.ok() && !(allow_partial && status.IsInputExhausted())) return status;
  have_something_ = false;
  // Notes whether this stream carried samples of its own. Meta channels do not count, but a single
  // small image channel does, and then the full image must be kept.
  for (size_t c = image.nb_meta_channels; c < image.channels.size(); ++c) {
    const ModularChannel& channel = image.channels[c];
    if (channel.w <= frame_grid_.group_dim && channel.h <= frame_grid_.group_dim) {
      have_something_ = true;
    }
  }
  // This must come before the storage decision below: emptying image.transforms is what lets a
  // plain RCT frame go without frame-sized planes. Squeeze and palette transforms stay, since they
  // need more than a group's own samples or change the channel list.
  if (!have_something_ && all_same_shift_ && image.transforms.size() == 1 &&
      image.transforms[0].kind == ModularTransformKind::kRct) {
    // The only transform works sample by sample: undo it per group.
    global_transforms_ = std::move(image.transforms);
    image.transforms.clear();
  }
  // The same condition, negated, lets DropFullImage release the planes, so the two have to change
  // together. A channel that already has storage is passed over, because it may hold samples
  // decoded above.
  if (!image.transforms.empty() || have_something_ || !all_same_shift_) {
    std::vector<size_t> cleared;
    for (size_t c = 0; c < image.channels.size(); ++c) {
      ModularChannel& channel = image.channels[c];
      if (channel.plane.HasStorage() || channel.w == 0 || channel.h == 0) continue;
      VOG_ASSIGN_OR_RETURN(ModularChannel stored,
                           CreateModularChannel(memory_manager_, channel.w, channel.h,
                                                channel.hshift, channel.vshift));
      channel.plane = std::move(stored.plane);
      cleared.push_back(c);
    }
    // Cleared in bands of rows over the threads: the first writes of a
    // frame-sized image are its page faults, which one thread would take
    // alone before any group starts.
    constexpr size_t kBandRows = 64;
    // Bands of one channel cover separate rows, so tasks never write the same memory. A channel of
    // 200 rows gives bands starting at 0, 64, 128 and 192, the last with 8 rows.
    std::vector<std::pair<size_t, size_t>> bands;
    for (size_t c : cleared) {
      for (size_t y = 0; y < image.channels[c].h; y += kBandRows) bands.emplace_back(c, y);
    }
    // A default handle stands in when there is no runner or at most one band to clear.
    const ParallelRunnerHandle inline_runner;
    VOG_RETURN_IF_ERROR(RunTasks(
        runner != nullptr && bands.size() > 1 ? *runner : inline_runner,
        static_cast<uint32_t>(bands.size()), [&](uint32_t i, size_t) -> Status {
          ModularChannel& channel = image.channels[bands[i].first];
          const size_t end = std::min<size_t>(bands[i].second + kBandRows, channel.h);
          for (size_t y = bands[i].second; y < end; ++y) {
            memset(channel.Row(y), 0, channel.w * sizeof(int32_t));
          }
          return STATUS_OK;
        }));
  }
  full_image_ = std::move(image);
  use_full_image_ = true;
  return status;
}

// Does nothing while the full image is still needed, so the caller need not test first. The
// channels keep their sizes and shifts after their planes go, because DecodeGroup lays out its
// parts from them. It has to run after DecodeGlobalInfo, which sets the conditions, and before the
// groups choose their path.
void ModularStreamDecoder::DropFullImage() {
  if (!full_image_.transforms.empty() || have_something_ || !all_same_shift_) return;
  use_full_image_ = false;
  for (ModularChannel& channel : full_image_.channels) channel.plane = ImagePlane();
}

// Builds a small image from the parts of the full image's channels under rect, decodes it, and
// then either copies it back into the full image or undoes the global transforms and passes it on.
// With zero_fill no stream is read and the samples count as zero, so reader may then be null.
Status ModularStreamDecoder::DecodeGroup(const FrameHeader& header, const Rect& rect,
                                         BitReader* reader, int min_shift, int max_shift,
                                         const ModularStreamNumber& stream, bool zero_fill,
                                         const DequantizationTables* dequant,
                                         const std::vector<GroupFloatOutput>* output,
                                         GroupIntegerSink* integer_sink, bool allow_partial,
                                         bool* should_run) {
  if (stream.kind != ModularStreamKind::kModularDc && stream.kind != ModularStreamKind::kModularAc) {
    return VOG_FAILURE("group stream of kind %u", static_cast<uint32_t>(stream.kind));
  }
  if (!zero_fill && reader == nullptr) return VOG_FAILURE("group stream without reader");
  ModularImage group = ModularImage::ConstructEmpty(memory_manager_);
  group.w = rect.xsize;
  group.h = rect.ysize;
  group.bitdepth = full_image_.bitdepth;
  group.plane_pool = &group_planes_;
  // However the group ends, its planes go back to the pool for the next
  // group (declared after `group`, so it runs first).
  struct GivePlanesBack {
    GroupPlanePool* pool;
    ModularImage* image;
    ~GivePlanesBack() {
      for (ModularChannel& channel : image->channels) pool->Give(std::move(channel.plane));
    }
  } give_back{&group_planes_, &group};

  const uint64_t group_dim = frame_grid_.group_dim;
  size_t first = 0;
  // Finds the first channel the global stream left to the groups. Meta channels are passed
  // whatever their size. The scan stops at the first large channel, so a small one after it is
  // still handled by the groups.
  while (first < full_image_.channels.size()) {
    const ModularChannel& channel = full_image_.channels[first];
    if (first >= full_image_.nb_meta_channels &&
        (channel.w > group_dim || channel.h > group_dim)) {
      break;
    }
    ++first;
  }
  std::vector<std::pair<size_t, Rect>> targets;
  for (size_t c = first; c < full_image_.channels.size(); ++c) {
    ModularChannel& channel = full_image_.channels[c];
    if (channel.hshift < 0 || channel.vshift < 0) continue;
    // The finer of the two shifts decides which call owns a channel, so one with shifts 3 and 4
    // counts as 3. Ranges of different passes must not overlap, or a channel would be decoded
    // twice.
    const int shift = std::min(channel.hshift, channel.vshift);
    if (shift < min_shift || shift > max_shift) continue;
    Rect r;
    r.x0 = rect.x0 >> channel.hshift;
    r.y0 = rect.y0 >> channel.vshift;
    // These shifts round down, unlike ChannelRect. A rect cut to a frame 5 pixels wide would give
    // 2 samples at shift 1 where the channel holds 3, so rect should span the whole group and
    // leave the cutting to the two lines below.
    r.xsize = rect.xsize >> channel.hshift;
    r.ysize = rect.ysize >> channel.vshift;
    r.xsize = r.x0 >= channel.w ? 0 : std::min(r.xsize, channel.w - r.x0);
    r.ysize = r.y0 >= channel.h ? 0 : std::min(r.ysize, channel.h - r.y0);
    if (r.empty()) continue;
    // The zeros go straight into the full image, so no group part is needed for this channel.
    if (zero_fill && use_full_image_) {
      ZeroChannelRect(&channel, r);
      continue;
    }
    // Allocated for the channel's part of a whole group, so that any later
    // group can take the plane again.
    ModularChannel part;
    VOG_ASSIGN_OR_RETURN(
        part.plane,
        group_planes_.Take(memory_manager_, r.xsize, r.ysize,
                           std::min<uint64_t>(DivCeil(rect.xsize, uint64_t{1} << channel.hshift),
                                              channel.w),
                           std::min<uint64_t>(DivCeil(rect.ysize, uint64_t{1} << channel.vshift),
                                              channel.h)));
    part.w = r.xsize;
    part.h = r.ysize;
    part.hshift = channel.hshift;
    part.vshift = channel.vshift;
    // Zeroed so that a zero-filled pass or a shortened stream leaves zeros,
    // never stale memory. A stream that must be complete writes every
    // sample or fails, so its channels need no clearing first.
    if (zero_fill || allow_partial) ZeroChannelRect(&part, Rect{0, 0, r.xsize, r.ysize});
    group.channels.push_back(std::move(part));
    // Entry i belongs to group.channels[i]; the copy back relies on the two lists growing
    // together.
    targets.emplace_back(c, r);
  }
  if (zero_fill && use_full_image_) return STATUS_OK;
  // No channel has samples in this group and shift range. When the frame has colour or extra
  // channels, the caller is told through should_run that the pipeline input was not filled.
  if (group.channels.empty()) {
    if (should_run != nullptr &&
        (do_colour_ || header.metadata->image_metadata.num_extra_channels > 0)) {
      *should_run = false;
    }
    return STATUS_OK;
  }
  Status decode_status = STATUS_OK;
  if (!zero_fill) {
    // The group's own transforms are undone here, so its channels should come back in the count
    // and sizes they were laid out with. Only a shortage of input under allow_partial is let
    // through, and the samples decoded until then are still delivered.
    decode_status = DecodeModularImage(reader, &group, nullptr, StreamIndex(stream),
                                       ModularChannelLimits(), /*undo_transforms=*/true,
                                       GlobalCode(), allow_partial);
    if (!decode_status.ok() && !(allow_partial && decode_status.IsInputExhausted())) {
      return decode_status;
    }
  }
  if (use_full_image_) {
    for (size_t i = 0; i < targets.size(); ++i) {
      ModularChannel& dst = full_image_.channels[targets[i].first];
      const ModularChannel& src = group.channels[i];
      const Rect& r = targets[i].second;
      // The row copies below trust r for both sides, so a part whose size no longer matches is
      // refused before any sample is written.
      if (src.w != r.xsize || src.h != r.ysize) return VOG_FAILURE("group channel size changed");
      for (size_t y = 0; y < r.ysize; ++y) {
        memcpy(dst.Row(r.y0 + y) + r.x0, src.Row(y), r.xsize * sizeof(int32_t));
      }
    }
    return decode_status;
  }
  if (output == nullptr && integer_sink == nullptr) {
    return VOG_FAILURE("group samples without a pipeline input");
  }
  // Without the full image, a transform moved out of the global stream is undone here, once per
  // group and before the samples are converted. It uses the global header's predictor settings, as
  // it came from that stream.
  for (const ModularTransform& transform : global_transforms_) {
    VOG_RETURN_IF_ERROR(InverseTransform(transform, &group, global_header_.wp_header, nullptr));
  }
  if (integer_sink != nullptr) {
    // The sink gets integers and takes precedence over output when both are given. It is passed
    // the frame rectangle, while the float path works in the group's own coordinates.
    VOG_RETURN_IF_ERROR(integer_sink->TakeGroup(group, rect));
  } else {
    VOG_RETURN_IF_ERROR(ImageToFloatRows(header, group, dequant, *output,
                                         Rect{0, 0, group.w, group.h}));
  }
  return decode_status;
}

Rect ModularStreamDecoder::DcGroupBlocks(size_t dc_group) const {
  // A DC group covers group_dim × group_dim blocks.
  const uint64_t side = frame_grid_.group_dim;
  // With group_dim 256, a frame 300 blocks wide and two DC groups across, group 1 starts at block
  // 256 and is 44 wide. An index past the last row gives an empty rectangle, which the callers
  // turn into an error.
  Rect r;
  r.x0 = side * (dc_group % frame_grid_.xsize_dc_groups);
  r.y0 = side * (dc_group / frame_grid_.xsize_dc_groups);
  r.xsize = r.x0 >= frame_grid_.xsize_blocks ? 0 : std::min(side, frame_grid_.xsize_blocks - r.x0);
  r.ysize = r.y0 >= frame_grid_.ysize_blocks ? 0 : std::min(side, frame_grid_.ysize_blocks - r.y0);
  return r;
}

uint32_t ModularStreamDecoder::StreamIndex(const ModularStreamNumber& number) const {
  return ModularStreamIndex(number, static_cast<uint32_t>(frame_grid_.num_dc_groups),
                            static_cast<uint32_t>(frame_grid_.num_groups));
}

// The image must arrive with its channels already created at their coded sizes. The call is const
// and reads only shared code, writing its samples to the caller's image.
Status ModularStreamDecoder::DecodeSideStream(ModularStreamKind kind, size_t dc_group,
                                              BitReader* reader, ModularImage* image) const {
  ModularStreamNumber number;
  number.kind = kind;
  number.group = static_cast<uint32_t>(dc_group);
  const Status status = DecodeModularImage(reader, image, nullptr, StreamIndex(number),
                                           ModularChannelLimits(), true, GlobalCode(), false);
  // The stream lies in a whole DC-group section: running out of its bytes is
  // damage, not a shortage of input.
  if (status.IsInputExhausted()) {
    return VOG_FAILURE("side stream %u of DC group %zu past its section",
                       static_cast<uint32_t>(kind), dc_group);
  }
  return status;
}

Status ModularStreamDecoder::DecodeVarDctDc(const FrameHeader& header, size_t dc_group,
                                            BitReader* reader, SharedFrameState* state) {
  const Rect r = DcGroupBlocks(dc_group);
  if (r.empty()) return VOG_FAILURE("DC group %zu outside the frame", dc_group);
  VOG_ASSIGN_OR_RETURN(ModularImage image,
                       ModularImage::Construct(memory_manager_, r.xsize, r.ysize,
                                               full_image_.bitdepth, 3));
  // Two bits choose a multiplier of 1, 1/2, 1/4 or 1/8 for the DC steps, so higher values mean
  // finer DC. They precede the modular stream and must be read first.
  const uint32_t extra_precision = static_cast<uint32_t>(reader->ReadBits(2));
  const float multiplier = 1.0f / static_cast<float>(1u << extra_precision);
  // Stored Y, X, B: image channel 1, 0, 2 holds colour channel 0, 1, 2.
  for (size_t c = 0; c < 3; ++c) {
    ModularChannel& channel = image.channels[c < 2 ? 1 - c : 2];
    // Subsampled channels are smaller than the three equal ones Construct made. The sizes must be
    // final before decoding, since the stream holds exactly w × h samples per channel.
    channel.w = r.xsize >> header.chroma_subsampling.HShift(c);
    channel.h = r.ysize >> header.chroma_subsampling.VShift(c);
    VOG_RETURN_IF_ERROR(ShrinkModularChannel(memory_manager_, &channel));
  }
  VOG_RETURN_IF_ERROR(DecodeSideStream(ModularStreamKind::kVarDctDc, dc_group, reader, &image));
  if (state->dc == nullptr) return VOG_FAILURE("no DC image");
  return DequantizeDc(r, state->dc, &state->quant_dc, image, state->quantizer.dc_multipliers(),
                      multiplier, state->cmap.dc_factors, header.chroma_subsampling,
                      state->block_context_map);
}

Status ModularStreamDecoder::DecodeAcMetadata(const FrameHeader& header, size_t dc_group,
                                              BitReader* reader, SharedFrameState* state,
                                              uint32_t* used_transforms) {
  const Rect r = DcGroupBlocks(dc_group);
  if (r.empty()) return VOG_FAILURE("DC group %zu outside the frame", dc_group);
  const uint64_t blocks = r.xsize * r.ysize;
  // The count is coded minus one in just enough bits for the number of blocks: 65536 blocks take
  // 16 bits. With 3 blocks, 2 bits can still say 4, and entries beyond those placed are not used.
  const uint32_t count_bits = blocks <= 1 ? 0 : CeilLog2(blocks);
  const uint64_t num_varblocks = reader->ReadBits(count_bits) + 1;
  const uint64_t tiles_x = DivCeil(r.xsize, 8);
  const uint64_t tiles_y = DivCeil(r.ysize, 8);
  ModularImage image = ModularImage::ConstructEmpty(memory_manager_);
  image.w = r.xsize;
  image.h = r.ysize;
  image.bitdepth = full_image_.bitdepth;
  // In order: the Y to X and Y to B colour factors per tile of 8 × 8 blocks, the varblock list
  // with types in row 0 and quantizers in row 1, and the filter sharpness per block.
  const uint64_t sizes[4][2] = {
      {tiles_x, tiles_y}, {tiles_x, tiles_y}, {num_varblocks, 2}, {r.xsize, r.ysize}};
  for (size_t c = 0; c < 4; ++c) {
    const int32_t shift = c < 2 ? 3 : 0;
    VOG_ASSIGN_OR_RETURN(ModularChannel channel,
                         CreateModularChannel(memory_manager_, sizes[c][0], sizes[c][1], shift,
                                              shift));
    image.channels.push_back(std::move(channel));
  }
  VOG_RETURN_IF_ERROR(
      DecodeSideStream(ModularStreamKind::kAcMetadata, dc_group, reader, &image));

  // Colour correlation tiles.
  ChromaFromLumaMap& cmap = state->cmap;
  // A DC group starts on a multiple of group_dim blocks, so dividing by 8 gives whole tiles when
  // group_dim is a multiple of 8.
  const Rect tiles{r.x0 / 8, r.y0 / 8, tiles_x, tiles_y};
  if (!tiles.FitsIn(cmap.ytox.xsize(), cmap.ytox.ysize()) ||
      !tiles.FitsIn(cmap.ytob.xsize(), cmap.ytob.ysize())) {
    return VOG_FAILURE("colour tiles outside the map");
  }
  for (size_t y = 0; y < tiles_y; ++y) {
    int8_t* ytox = cmap.ytox.Row<int8_t>(tiles.y0 + y) + tiles.x0;
    int8_t* ytob = cmap.ytob.Row<int8_t>(tiles.y0 + y) + tiles.x0;
    for (size_t x = 0; x < tiles_x; ++x) {
      // The stream can hold any 32-bit value, so it is clamped before the cast to int8_t, which
      // would otherwise wrap 200 to -56.
      ytox[x] = static_cast<int8_t>(std::min(std::max(image.channels[0].Row(y)[x], -128), 127));
      ytob[x] = static_cast<int8_t>(std::min(std::max(image.channels[1].Row(y)[x], -128), 127));
    }
  }

  TransformTypeImage& types = state->transform_types;
  if (!r.FitsIn(types.xsize(), types.ysize()) ||
      !r.FitsIn(state->raw_quant_field.xsize(), state->raw_quant_field.ysize()) ||
      !r.FitsIn(state->epf_sharpness.xsize(), state->epf_sharpness.ysize())) {
    return VOG_FAILURE("AC metadata outside the block planes");
  }
  const bool subsampled = !HasNoChromaSubsampling(header.chroma_subsampling);
  // Blocks are visited in raster order and the list is consumed only at blocks no earlier varblock
  // covers, so next counts varblocks, not blocks. The type cells must be unset before this runs,
  // or blocks would be skipped and the list would fall out of step.
  const int32_t* type_row = image.channels[2].Row(0);
  const int32_t* quant_row = image.channels[2].Row(1);
  uint64_t next = 0;
  uint32_t used = 0;
  for (size_t y = r.y0; y < r.y0 + r.ysize; ++y) {
    const int32_t* sharpness_row = image.channels[3].Row(y - r.y0);
    for (size_t x = r.x0; x < r.x0 + r.xsize; ++x) {
      const int32_t sharpness = sharpness_row[x - r.x0];
      if (sharpness < 0 || sharpness > 7) return VOG_FAILURE("sharpness %d", sharpness);
      // Sharpness is stored for each block, covered or not, so it comes before the test that skips
      // covered blocks.
      state->epf_sharpness.Row<uint8_t>(y)[x] = static_cast<uint8_t>(sharpness);
      if (types.Row(y)[x] != kUnsetTransformCell) continue;
      if (next >= num_varblocks) return VOG_FAILURE("more varblocks than coded");
      const int32_t type = type_row[next];
      if (type < 0 || type >= static_cast<int32_t>(kNumTransformTypes)) {
        return VOG_FAILURE("transform type %d", type);
      }
      const uint8_t t = static_cast<uint8_t>(type);
      const size_t cx = kCoveredBlocksX[t];
      const size_t cy = kCoveredBlocksY[t];
      if (subsampled && (cx > 1 || cy > 1)) {
        return VOG_FAILURE("multi-block transform with chroma subsampling");
      }
      // A varblock stays inside its AC group and the frame. The group side
      // in blocks is 32 for 256-pixel groups and less for smaller groups,
      // whose borders a varblock must not cross either.
      const size_t group_blocks = std::max<size_t>(frame_grid_.group_dim / 8, 1);
      // With 32 blocks to a group side, a varblock 4 wide at x = 30 ends at 34, past 32, and
      // fails; one 2 wide ends at 32 and fits. The last two tests keep it inside this DC group and
      // the type plane.
      if (x + cx > (x / group_blocks + 1) * group_blocks ||
          y + cy > (y / group_blocks + 1) * group_blocks ||
          x + cx > std::min<uint64_t>(types.xsize(), r.x0 + r.xsize) ||
          y + cy > std::min<uint64_t>(types.ysize(), r.y0 + r.ysize)) {
        return VOG_FAILURE("varblock crosses a group or frame edge");
      }
      VOG_RETURN_IF_ERROR(types.Set(x, y, t, true));
      // Stored quantizers run from 1 to 256, so zero never reaches later steps. Only the
      // varblock's top left block is written.
      state->raw_quant_field.Row<int32_t>(y)[x] = std::min(std::max(quant_row[next], 0), 255) + 1;
      // One bit per transform type, gathered locally and merged into the caller's mask once the
      // whole group has been read without error.
      used |= 1u << t;
      ++next;
    }
  }
  *used_transforms |= used;
  return STATUS_OK;
}

// Hands out the full image with its transforms undone. In place it is moved out and the decoder
// keeps an empty one, so a second call fails; otherwise a copy is made and more groups can still
// be decoded into the original.
ValueOrStatus<ModularImage> ModularStreamDecoder::TakeFullImage(
    bool in_place, const ParallelRunnerHandle* runner) {
  if (!use_full_image_) return VOG_FAILURE("the full modular image was dropped");
  ModularImage image = ModularImage::ConstructEmpty(memory_manager_);
  if (in_place) {
    image = std::move(full_image_);
    full_image_ = ModularImage::ConstructEmpty(memory_manager_);
    use_full_image_ = false;
  } else {
    VOG_ASSIGN_OR_RETURN(image, full_image_.Clone());
  }
  const uint64_t group_area = frame_grid_.group_dim * frame_grid_.group_dim;
  // An image smaller than one group in area is undone on the calling thread, as splitting it would
  // gain little.
  const ParallelRunnerHandle* undo_runner = image.w * image.h < group_area ? nullptr : runner;
  // Transforms set aside for the groups would be missing from the result, so such a frame has to
  // go through DropFullImage and the group path.
  if (!global_transforms_.empty()) return VOG_FAILURE("frame transforms kept for the groups");
  VOG_RETURN_IF_ERROR(UndoModularTransforms(&image, global_header_.wp_header, undo_runner));
  return image;
}

// Output holds three colour planes first, then one per extra channel. Source channels are numbered
// differently, as a grey image has one colour channel and a VarDCT frame none, so next_source
// tracks where the extra channels start.
Status ModularStreamDecoder::ImageToFloatRows(const FrameHeader& header, const ModularImage& image,
                                              const DequantizationTables* dequant,
                                              const std::vector<GroupFloatOutput>& output,
                                              const Rect& rect) const {
  if (!image.transforms.empty()) return VOG_FAILURE("modular image with transforms left");
  const ImageMetadata& metadata = header.metadata->image_metadata;
  const size_t num_extra = metadata.num_extra_channels;
  if (output.size() < 3 + num_extra) return VOG_FAILURE("pipeline input lacks channels");

  // Copies source channel `src` (its part under `rect`) into the targets.
  auto convert = [&](size_t src, const size_t* targets, size_t num_targets, double factor,
                     bool floating, uint32_t bits, uint32_t exponent_bits,
                     const ModularChannel* add) -> Status {
    if (src >= image.channels.size()) return VOG_FAILURE("modular channel %zu missing", src);
    const ModularChannel& channel = image.channels[src];
    if (channel.w == 0 || channel.h == 0 || channel.hshift > 3 || channel.vshift > 3 ||
        channel.hshift < 0 || channel.vshift < 0) {
      return VOG_FAILURE("modular channel %zu cannot be rendered", src);
    }
    const Rect r = ChannelRect(channel, rect);
    // Each target is checked before a row is written, so the copies below can use r's size for the
    // source and the targets alike.
    for (size_t t = 0; t < num_targets; ++t) {
      const GroupFloatOutput& out = output[targets[t]];
      if (out.plane == nullptr || out.rect.xsize != r.xsize || out.rect.ysize != r.ysize ||
          !out.rect.FitsIn(out.plane->xsize(), out.plane->ysize())) {
        return VOG_FAILURE("modular channel %zu does not match its pipeline input", src);
      }
    }
    for (size_t y = 0; y < r.ysize; ++y) {
      const int32_t* in = channel.Row(r.y0 + y) + r.x0;
      float* first = output[targets[0]].plane->Row<float>(output[targets[0]].rect.y0 + y) +
                     output[targets[0]].rect.x0;
      // The B channel of XYB is stored as a difference from Y, so the two integers are added
      // before scaling.
      if (add != nullptr) {
        const int32_t* luma = add->Row(r.y0 + y) + r.x0;
        const float f = static_cast<float>(factor);
        for (size_t x = 0; x < r.xsize; ++x) {
          first[x] = static_cast<float>(in[x] + luma[x]) * f;
        }
      } else if (floating) {
        VOG_RETURN_IF_ERROR(IntToFloat(in, first, r.xsize, bits, exponent_bits));
      } else {
        ScaleRow(in, first, r.xsize, factor, image.bitdepth);
      }
      // Further targets receive a copy of the converted row, so the conversion runs once even when
      // grey fills three planes.
      for (size_t t = 1; t < num_targets; ++t) {
        float* row = output[targets[t]].plane->Row<float>(output[targets[t]].rect.y0 + y) +
                     output[targets[t]].rect.x0;
        memcpy(row, first, r.xsize * sizeof(float));
      }
    }
    return STATUS_OK;
  };

  size_t next_source = 0;
  if (do_colour_) {
    const bool xyb = header.colour_transform == ColourTransform::kXyb;
    const bool rgb_from_grey = metadata.colour_encoding.IsGrey() &&
                               header.colour_transform == ColourTransform::kNone;
    const bool floating = metadata.bit_depth.floating_point_sample && !xyb;
    if (xyb && dequant == nullptr) return VOG_FAILURE("XYB samples without DC steps");
    for (size_t c = 0; c < 3; ++c) {
      // Integer samples are scaled so that the largest value becomes 1.0: at 8 bits the factor is
      // 1 / 255. Float samples do not use it, which is why 0.0 serves for 32 bits.
      double factor = image.bitdepth < 32 ? 1.0 / (std::ldexp(1.0, image.bitdepth) - 1.0) : 0.0;
      size_t src = c;
      const ModularChannel* add = nullptr;
      if (xyb) {
        factor = dequant->DcStep(c);
        // Y is stored first, so target 0 (X) reads channel 1 and target 1 (Y) reads channel 0. B
        // stays at channel 2 and adds channel 0.
        if (c < 2) src = 1 - c;
        if (c == 2) {
          if (image.channels.empty()) return VOG_FAILURE("XYB image without Y");
          add = &image.channels[0];
        }
      }
      if (rgb_from_grey) {
        const size_t all[3] = {0, 1, 2};
        VOG_RETURN_IF_ERROR(convert(0, all, 3, factor, floating, metadata.bit_depth.bits_per_sample,
                                    metadata.bit_depth.exponent_bits_per_sample, nullptr));
        // Grey uses a single source channel, so the extra channels follow at index 1, while three
        // colour channels put them at 3.
        next_source = 1;
        break;
      }
      VOG_RETURN_IF_ERROR(convert(src, &c, 1, factor, floating, metadata.bit_depth.bits_per_sample,
                                  metadata.bit_depth.exponent_bits_per_sample, add));
      next_source = 3;
    }
  }
  for (size_t e = 0; e < num_extra; ++e) {
    const BitDepth& depth = metadata.extra_channel_info[e].bit_depth;
    const bool floating = depth.floating_point_sample;
    // Extra channels have a bit depth of their own, so the colour check in DecodeGlobalInfo does
    // not cover them. Samples are signed 32-bit, leaving 31 bits for integers.
    if (!floating && depth.bits_per_sample > 31) {
      return VOG_FAILURE("extra channel of %u integer bits", depth.bits_per_sample);
    }
    const double factor =
        floating ? 0.0 : 1.0 / (std::ldexp(1.0, static_cast<int>(depth.bits_per_sample)) - 1.0);
    const size_t target = 3 + e;
    VOG_RETURN_IF_ERROR(convert(next_source + e, &target, 1, factor, floating,
                                depth.bits_per_sample, depth.exponent_bits_per_sample, nullptr));
  }
  return STATUS_OK;
}

// Reads a denominator and then a three-channel modular image, whose samples become the table's
// values. With a decoder the frame's global code and the table's stream number are used; without
// one the stream stands alone, with an empty global code and index 0.
Status DecodeQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                        BitReader* reader, QuantTableEncoding* encoding, size_t table_index,
                        const ModularStreamDecoder* decoder) {
  RawQuantTable& raw = encoding->raw;
  raw.denominator = 0;
  VOG_RETURN_IF_ERROR(ReadF16(reader, &raw.denominator));
  // Written as a negated comparison so that a NaN is refused along with zero, negative and tiny
  // values.
  if (!(raw.denominator >= 1e-8f)) return VOG_FAILURE("raw table denominator");
  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(manager, width, height, 8, 3));
  ModularGlobalCode global;
  uint32_t stream_index = 0;
  if (decoder != nullptr) {
    if (table_index > 16) return VOG_FAILURE("quantization table index %zu", table_index);
    global = decoder->GlobalCode();
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kQuantTable;
    number.table = static_cast<uint32_t>(table_index);
    stream_index = decoder->StreamIndex(number);
  }
  VOG_RETURN_IF_ERROR(DecodeModularImage(reader, &image, nullptr, stream_index,
                                         ModularChannelLimits(), true, global, false));
  const size_t count = 3 * width * height;
  // An empty vector is sized here, while one that already has storage must match exactly, so the
  // writes below stay in bounds.
  if (raw.values.empty()) {
    raw.values.assign(count, 0);
  } else if (raw.values.size() != count) {
    return VOG_FAILURE("raw table of %zu values, %zu expected", raw.values.size(), count);
  }
  size_t i = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < height; ++y) {
      const int32_t* row = image.channels[c].Row(y);
      for (size_t x = 0; x < width; ++x) {
        // Values must be positive. They are stored channel by channel in rows, so in an 8 × 8
        // table channel 1 starts at index 64.
        if (row[x] <= 0) return VOG_FAILURE("raw table value %d", row[x]);
        raw.values[i++] = row[x];
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
