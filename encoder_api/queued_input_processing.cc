// SPDX-License-Identifier: BSD-3-Clause
// Draining of the encoder's input queue into the output: the codestream
// headers and container boxes before the first entry, then each frame or box.
#include "encoder_api/queued_input_processing.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "core/bit_writer.h"
#include "encode_entropy/icc_stream_writer.h"
#include "core/image_headers.h"
#include "encoder_api/container_boxes.h"
#include "encoder_api/encoder.h"
#include "encoder_api/fast_lossless_output.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/user_runner.h"
#include "encode_lossy/upsampling_weights.h"

namespace vog {
namespace {

// Drains the encoder's queue into its output, one entry per call: ProcessQueuedInput runs
// WriteHeaders until it has succeeded once, then takes out the front entry and hands it to
// ProcessFrame or ProcessBox. The codestream header waits in pending_header and leaves in front of
// the first frame, unless a box must come between them; then it gets a "jxlp" box of its own.
// partial_box_index, codestream_bytes_written and num_queued_frames carry part numbers, frame
// offsets and the end of the stream across calls. WriteHeaders and ProcessFrame each evaluate the
// container test anew, so its result must not change between them.
bool ContainerMode(const VogEncoder& enc) {
  return enc.use_container || enc.codestream_level == 10 || enc.store_jpeg_metadata ||
         enc.use_boxes;
}

// Records the code and hands the same status back, so a caller can do both in one return
// statement. Failures returned without it leave enc->error as it was.
Status Fail(VogEncoder* enc, int32_t code, Status status) {
  enc->error = code;
  return status;
}

// Writes a whole box of known contents and makes it final.
Status WriteWholeBox(VogEncoder* enc, const char type[4], const uint8_t* prefix,
                     size_t prefix_size, const uint8_t* contents, size_t size) {
  if (enc->output.HasOutstandingBuffer()) return VOG_FAILURE("a buffer is outstanding");
  // The prefix counts as box contents: a 4-byte part index before 100 bytes of codestream gives a
  // total of 104. The sum decides between the short and the long header form.
  const uint64_t total = uint64_t{prefix_size} + size;
  uint8_t header[16];
  const size_t header_size = WriteBoxHeader(type, total, false, NeedsLargeBox(total), header);
  VOG_RETURN_IF_ERROR(AppendBytesToOutput(&enc->output, header, header_size));
  VOG_RETURN_IF_ERROR(AppendBytesToOutput(&enc->output, prefix, prefix_size));
  VOG_RETURN_IF_ERROR(AppendBytesToOutput(&enc->output, contents, size));
  return enc->output.FinalizePosition();
}

// Shifts rather than a memory copy keep the byte order independent of the host: 0x80000002 is
// stored as 80 00 00 02.
void StoreBE32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A "jxlp" box holding `bytes`, numbered with the next part index.
Status WritePartialCodestreamBox(VogEncoder* enc, const uint8_t* bytes, size_t size) {
  uint8_t index[4];
  StoreBE32(static_cast<uint32_t>(enc->partial_box_index), index);
  VOG_RETURN_IF_ERROR(WriteWholeBox(enc, "jxlp", index, 4, bytes, size));
  // Advanced after the box is written, so a failed write uses up no number. A nonzero index also
  // makes ProcessFrame put even the last frame in a "jxlp" box instead of a "jxlc" one.
  ++enc->partial_box_index;
  return STATUS_OK;
}

bool FirstEntryIsBox(const VogEncoder& enc) {
  return !enc.input_queue.empty() && enc.input_queue.front().box != nullptr;
}

// The 4× and 8× upsampling kernels have no defaults, so the image header
// carries one for every factor 4 or 8 that a frame of this encode may use:
// the queued frames' and those of every frame settings object, whose later
// frames cannot change a header already written. The factors are the ones
// the frame encoder settles on: the extra channels follow the colour when
// automatic and are never coded finer than it.
Status AddUpsamplingWeightsForFrames(VogEncoder* enc) {
  const bool extra = !enc->metadata.image_metadata.extra_channel_info.empty();
  CustomTransformData* transform = &enc->metadata.transform_data;
  auto add = [&](const CompressionParams& params) -> Status {
    const int32_t colour = params.resampling;
    // Colour 2 with extra channels 8 gives 8; colour 4 with an automatic -1 gives 4; colour 8 with
    // extra channels 4 is raised to 8.
    const int32_t ec = std::max(params.ec_resampling > 0 ? params.ec_resampling : colour, colour);
    // Without extra channels a factor of 1 takes their place, which needs no kernel.
    for (int32_t factor : {colour, extra ? ec : 1}) {
      if (factor == 4 || factor == 8) {
        VOG_RETURN_IF_ERROR(RequireUpsamplingWeights(static_cast<uint32_t>(factor), transform));
      }
    }
    return STATUS_OK;
  };
  for (const auto& settings : enc->frame_settings) {
    if (settings != nullptr) VOG_RETURN_IF_ERROR(add(settings->values.params));
  }
  // The queued frames hold the settings from when they were added, which may differ by now from
  // the settings objects scanned above, so both have to be looked at.
  for (const QueuedInput& input : enc->input_queue) {
    // Recompressed JPEG frames are never resampled.
    if (input.frame != nullptr && input.frame->source.jpeg == nullptr) {
      VOG_RETURN_IF_ERROR(add(input.frame->values.params));
    }
  }
  return STATUS_OK;
}

// The codestream headers, and in container mode the leading boxes.
Status WriteHeaders(VogEncoder* enc) {
  const int32_t required = RequiredCodestreamLevel(*enc, nullptr);
  // A level of -1 means none was chosen. Adopting a required level of 10 also switches
  // ContainerMode on for the rest of the encode. If the required level is -1 too, the next test
  // fails.
  if (enc->codestream_level == -1) enc->codestream_level = required;
  if (required == -1 || (enc->codestream_level == 5 && required != 5)) {
    return Fail(enc, VOG_ENCODER_ERROR_API_USAGE,
                VOG_FAILURE("the image needs codestream level %d", required));
  }
  EncoderStats* stats = nullptr;
  if (!enc->input_queue.empty() && enc->input_queue.front().frame != nullptr) {
    stats = enc->input_queue.front().frame->values.stats;
  }
  // Has to run before WriteCodestreamHeaders, since it adds the kernels to the metadata that call
  // writes.
  Status weights = AddUpsamplingWeightsForFrames(enc);
  if (!weights.ok()) return Fail(enc, VOG_ENCODER_ERROR_GENERIC, weights);
  BitWriter writer(&enc->memory_manager);
  Status written = WriteCodestreamHeaders(&enc->metadata, &writer, stats);
  const ColourEncoding& colour = enc->metadata.image_metadata.colour_encoding;
  if (written.ok() && colour.want_icc) {
    written = WriteIccStream(colour.icc.data(), colour.icc.size(), &writer, 0, stats);
  }
  if (!written.ok()) return Fail(enc, VOG_ENCODER_ERROR_GENERIC, written);
  // The header is taken over as whole bytes below, and the first frame's bytes are appended
  // directly behind them.
  VOG_RETURN_IF_ERROR(writer.ZeroPadToByte(0, stats));
  enc->pending_header.assign(writer.data(), writer.data() + writer.WrittenBytes());
  // The header is counted here although it may not be in the output yet, so the first frame's
  // index offset already lies past it. ProcessFrame leaves these bytes out of its own count.
  enc->codestream_bytes_written += enc->pending_header.size();
  if (!ContainerMode(*enc)) {
    enc->wrote_headers = true;
    return STATUS_OK;
  }
  VOG_RETURN_IF_ERROR(AppendBytesToOutput(&enc->output, kContainerSignatureAndFtyp,
                                          sizeof(kContainerSignatureAndFtyp)));
  if (enc->codestream_level != 5) {
    const uint8_t level = static_cast<uint8_t>(enc->codestream_level);
    VOG_RETURN_IF_ERROR(WriteWholeBox(enc, "jxll", &level, 1, nullptr, 0));
  }
  VOG_RETURN_IF_ERROR(enc->output.FinalizePosition());
  // A "jbrd" box or a queued metadata box is about to precede the first frame, so the header
  // cannot share that frame's box. It becomes part 0, and clearing pending_header keeps the frame
  // from writing it again.
  if (enc->store_jpeg_metadata || (enc->use_boxes && FirstEntryIsBox(*enc))) {
    VOG_RETURN_IF_ERROR(
        WritePartialCodestreamBox(enc, enc->pending_header.data(), enc->pending_header.size()));
    enc->pending_header.clear();
    if (enc->store_jpeg_metadata && !enc->jpeg_metadata.empty()) {
      VOG_RETURN_IF_ERROR(WriteWholeBox(enc, "jbrd", nullptr, 0, enc->jpeg_metadata.data(),
                                        enc->jpeg_metadata.size()));
    }
  }
  enc->wrote_headers = true;
  return STATUS_OK;
}

FrameEncodeInfo MakeFrameInfo(const VogEncoder& enc, const FrameSettingsValues& values,
                              bool last) {
  const VogFrameHeader& header = values.header;
  const VogLayerInfo& layer = header.layer_info;
  FrameEncodeInfo info;
  info.is_last = last;
  info.save_as_reference = layer.save_as_reference;
  info.blend_source = layer.blend_info.source;
  info.blend_clamp = layer.blend_info.clamp != 0;
  info.blend_alpha_channel = layer.blend_info.alpha;
  info.blend_mode = layer.blend_info.blend_mode;
  if (layer.have_crop) {
    info.crop_x0 = layer.crop_x0;
    info.crop_y0 = layer.crop_y0;
  }
  info.input_bit_depth = values.bit_depth;
  // Without animation the two fields keep their defaults, and that default duration is also what
  // the frame index receives.
  if (enc.metadata.image_metadata.have_animation) {
    info.duration = header.duration;
    info.timecode = header.timecode;
  }
  info.name = values.name;
  const size_t num_extra = enc.metadata.image_metadata.extra_channel_info.size();
  // Channels beyond the end of the caller's list blend like the colour: with three extra channels
  // and one listed entry, channels 1 and 2 take layer.blend_info.
  for (size_t e = 0; e < num_extra; ++e) {
    info.extra_channel_blend.push_back(
        e < values.extra_channel_blend.size() ? values.extra_channel_blend[e] : layer.blend_info);
  }
  return info;
}

// Whether a frame's codestream could exceed what a box with a 32-bit size
// holds: bits per sample × pixels × channels, generously.
bool FrameNeedsLargeBox(const VogEncoder& enc, uint64_t xsize, uint64_t ysize) {
  const ImageMetadata& m = enc.metadata.image_metadata;
  uint64_t bits = std::max<uint64_t>(24, 3 + m.bit_depth.bits_per_sample);
  for (const ExtraChannelInfo& ec : m.extra_channel_info) {
    bits = std::max<uint64_t>(bits, 3 + ec.bit_depth.bits_per_sample);
  }
  const uint64_t channels = m.extra_channel_info.size() + (m.colour_encoding.IsGrey() ? 1 : 3);
  // The estimate is in bits and computed in double, so huge dimensions cannot wrap it. 8-bit RGB
  // counts 24 × 3 = 72 bits per pixel: 20000 × 20000 pixels give 28.8e9 and a short header, 30000
  // × 30000 give 64.8e9 and a long one.
  const double estimate = static_cast<double>(bits) * static_cast<double>(xsize) *
                          static_cast<double>(ysize) * static_cast<double>(channels);
  return estimate > 34351349695.0;
}

// Writes a frame prepared by the fast lossless encoder (its groups are
// encoded now unless that was done when it was queued).
Status WriteFastLosslessFrame(VogEncoder* enc, FastLosslessFrameState* state, bool last) {
  UserRunnerAdapter adapter;
  adapter.runner = enc->runner.get();
  FastLosslessWrapperOutput output(&enc->output);
  const Status written =
      FastLosslessProcessFrame(state, last, &adapter, RunOnUserRunner, &output);
  if (!written.ok()) return written;
  // RunOnUserRunner returns nothing, so a failed loop shows up only in this flag and has to be
  // checked even when the frame call reported success.
  if (adapter.failed.load(std::memory_order_acquire) != 0) {
    return VOG_FAILURE("the runner failed encoding the groups");
  }
  return STATUS_OK;
}

// A pixel frame (`frame`) or a fast lossless frame (`fast`), in its box in
// container mode.
Status ProcessFrame(VogEncoder* enc, QueuedFrame* frame, FastLosslessFrameState* fast) {
  // Comes first because the entry has already left the queue, whatever happens below, and because
  // the test for the last frame needs the count without this one.
  --enc->num_queued_frames;
  if (frame != nullptr) {
    for (uint8_t supplied : frame->ec_supplied) {
      if (!supplied) {
        return Fail(enc, VOG_ENCODER_ERROR_API_USAGE,
                    VOG_FAILURE("an extra channel has no samples"));
      }
    }
    if (frame->values.header.layer_info.save_as_reference > 2) {
      return Fail(enc, VOG_ENCODER_ERROR_API_USAGE, VOG_FAILURE("reference slot above 2"));
    }
    // An XYB image codes XYB. An image in its own colours codes its VarDCT
    // frames in YCbCr unless the settings asked for none (a modular frame
    // takes none either way, EncodeFrame); XYB cannot be asked of it.
    const bool xyb = enc->metadata.image_metadata.xyb_encoded;
    // Settled through a reference into the queued copy, so EncodeFrame and, later,
    // last_used_params both see the final value.
    int32_t& transform = frame->values.params.colour_transform;
    transform = xyb ? 0 : transform == 1 ? 1 : 2;
  }
  // An empty queue alone is not enough: until frames are closed another one may follow, and this
  // one must not be marked last.
  const bool last = enc->num_queued_frames == 0 && enc->frames_closed;
  const bool container = ContainerMode(*enc);
  OutputProcessorWrapper& output = enc->output;
  uint64_t box_start = 0;
  size_t reserve = 0;
  const bool large = frame != nullptr
                         ? FrameNeedsLargeBox(*enc, frame->source.xsize, frame->source.ysize)
                         : FrameNeedsLargeBox(*enc, fast->width, fast->height);
  const bool whole_codestream = last && enc->partial_box_index == 0;
  if (container) {
    if (output.HasOutstandingBuffer()) return VOG_FAILURE("a buffer is outstanding");
    // The box size is known only after encoding, so room for the header is skipped now and filled
    // in afterwards. It takes 8 bytes, or 16 with a 64-bit size, plus 4 for the part index of a
    // "jxlp" box: 8, 12, 16 or 20 in all.
    reserve = (large ? 16 : 8) + (whole_codestream ? 0 : 4);
    box_start = output.position();
    VOG_RETURN_IF_ERROR(output.Seek(box_start + reserve));
  }
  const uint64_t frame_start = output.position();
  const size_t header_bytes = enc->pending_header.size();
  VOG_RETURN_IF_ERROR(AppendBytesToOutput(&output, enc->pending_header.data(), header_bytes));
  enc->pending_header.clear();
  if (frame != nullptr) {
    const FrameEncodeInfo info = MakeFrameInfo(*enc, frame->values, last);
    // Must precede the update of codestream_bytes_written below, as the entry needs the offset at
    // which this frame starts.
    AddFrameIndexEntry(&enc->frame_index, enc->codestream_bytes_written, info.duration,
                       frame->values.frame_index);
    const Status encoded =
        EncodeFrame(&enc->memory_manager, frame->values.params, info, enc->metadata,
                    frame->source, &enc->cms_interface, enc->runner.get(), &output,
                    frame->values.stats);
    if (!encoded.ok()) return Fail(enc, VOG_ENCODER_ERROR_GENERIC, encoded);
  } else {
    const Status written = WriteFastLosslessFrame(enc, fast, last);
    if (!written.ok()) return Fail(enc, VOG_ENCODER_ERROR_GENERIC, written);
  }
  const uint64_t end = output.position();
  const uint64_t n = end - frame_start;
  // With a 50-byte pending header and a 1000-byte frame, n is 1050 and 1000 is added, because
  // WriteHeaders counted the 50.
  enc->codestream_bytes_written += n - header_bytes;
  if (container) {
    if (!large && n >= 0xFFFFFFF8ull) {
      return Fail(enc, VOG_ENCODER_ERROR_GENERIC, VOG_FAILURE("frame too large for its box"));
    }
    VOG_RETURN_IF_ERROR(output.Seek(box_start));
    uint8_t header[20];
    size_t size;
    if (whole_codestream) {
      size = WriteBoxHeader("jxlc", n, false, large, header);
    } else {
      size = WriteBoxHeader("jxlp", n + 4, false, large, header);
      uint32_t index = static_cast<uint32_t>(enc->partial_box_index);
      // The top bit marks the final part: a last frame with part index 2 stores 0x80000002. The
      // index belongs to the contents, hence n + 4 above.
      if (last) index |= 0x80000000u;
      StoreBE32(index, header + size);
      size += 4;
      ++enc->partial_box_index;
    }
    // A header shorter or longer than the room would leave a gap before the frame or overwrite its
    // first bytes.
    if (size != reserve) return VOG_FAILURE("box header does not fill its room");
    VOG_RETURN_IF_ERROR(AppendBytesToOutput(&output, header, size));
    if (output.position() != frame_start) return VOG_FAILURE("box header misplaced");
    // Returns behind the frame before the position is made final; the next box starts from there.
    VOG_RETURN_IF_ERROR(output.Seek(end));
  }
  VOG_RETURN_IF_ERROR(output.FinalizePosition());
  if (frame != nullptr) enc->last_used_params = frame->values.params;
  if (last && container) {
    bool any_key = false;
    for (const FrameIndexEntry& entry : enc->frame_index.entries) any_key |= entry.key;
    // An index without key entries is left out, while one marked as failed still goes to
    // WriteFrameIndexBox.
    if (any_key || enc->frame_index.failed) {
      std::vector<uint8_t> index;
      VOG_RETURN_IF_ERROR(WriteFrameIndexBox(enc->frame_index, &index));
      VOG_RETURN_IF_ERROR(WriteWholeBox(enc, "jxli", nullptr, 0, index.data(), index.size()));
    }
  }
  return STATUS_OK;
}

Status ProcessBox(VogEncoder* enc, const QueuedBox& box) {
  --enc->num_queued_boxes;
  if (!box.compress) {
    return WriteWholeBox(enc, box.type, nullptr, 0, box.contents.data(), box.contents.size());
  }
  PaddedBytes compressed(&enc->memory_manager);
  // A negative effort means unset and becomes 4; an explicit 0 is kept.
  const int quality = enc->brotli_effort >= 0 ? enc->brotli_effort : 4;
  const Status status =
      CompressBoxContents(quality, box.contents.data(), box.contents.size(), &compressed);
  if (!status.ok()) return Fail(enc, VOG_ENCODER_ERROR_GENERIC, status);
  // The box's own type goes in front of the compressed bytes as the prefix, since the outer type
  // is "brob".
  return WriteWholeBox(enc, "brob", reinterpret_cast<const uint8_t*>(box.type), 4,
                       compressed.data(), compressed.size());
}

}  // namespace

Status ProcessQueuedInput(VogEncoder* enc) {
  if (!enc->wrote_headers) VOG_RETURN_IF_ERROR(WriteHeaders(enc));
  VOG_RETURN_IF_ERROR(enc->output.FinalizePosition());
  // With nothing queued the call ends successfully after the headers; outside container mode these
  // are then still waiting in pending_header.
  if (enc->input_queue.empty()) return STATUS_OK;
  // Moved into a local and erased before processing, so the entry is released on return, after a
  // failure as well.
  QueuedInput input = std::move(enc->input_queue.front());
  enc->input_queue.erase(enc->input_queue.begin());
  if (input.frame != nullptr || input.fast_frame != nullptr) {
    return ProcessFrame(enc, input.frame.get(), input.fast_frame.get());
  }
  if (input.box != nullptr) return ProcessBox(enc, *input.box);
  return VOG_FAILURE("empty queue entry");
}

}  // namespace vog
