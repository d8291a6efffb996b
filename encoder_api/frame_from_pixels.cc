// SPDX-License-Identifier: BSD-3-Clause
// Trial and auxiliary frames encoded from the encoder's own planes.
#include "encoder_api/frame_from_pixels.h"

#include <utility>
#include <vector>

#include "core/padded_bytes.h"
#include "encoder_api/output_processor_wrapper.h"
#include "encoder_api/pixel_input.h"
#include "render/planes_to_pixels.h"

namespace vog {
namespace {

// `planes` as one interleaved buffer of 32-bit floats bound to `slot`.
Status BindFloatPlanes(const VogMemoryManager* manager, const ImagePlane* const* planes,
                       size_t count, uint64_t xsize, uint64_t ysize, bool extra,
                       const ParallelRunnerHandle* runner, ChannelBuffer* slot) {
  const VogPixelFormat format = {static_cast<uint32_t>(count), VOG_DATA_TYPE_FLOAT32,
                                 VOG_ENDIAN_NATIVE, 0};
  VOG_ASSIGN_OR_RETURN(const uint64_t size, PixelBufferBytes(format, xsize, ysize));
  PaddedBytes bytes(manager);
  VOG_RETURN_IF_ERROR(bytes.Resize(static_cast<size_t>(size)));
  PixelWriteRequest request;
  request.bits_per_sample = 32;
  request.float_samples = true;
  // Rows are packed without gaps, with 4 bytes per sample: 100 pixels of 3 channels give a stride
  // of 100 * 4 * 3 = 1200 bytes.
  request.stride = static_cast<size_t>(xsize * 4 * count);
  request.buffer = bytes.data();
  request.buffer_size = bytes.size();
  VOG_RETURN_IF_ERROR(ConvertPlanesToPixelFormat(planes, count, request, runner));
  return SetChannelBuffer(format, bytes.data(), bytes.size(), xsize, ysize, extra, slot);
}

}  // namespace

// Wraps the planes in a PixelBufferSource for EncodeFrame, collects the output in memory and only
// then touches `writer`, so a failure before the padding step leaves the writer as it was.
Status EncodeFrameFromPixels(const VogMemoryManager* manager, const CompressionParams& params,
                             const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                             ImagePack* image, const VogCmsInterface* cms,
                             const ParallelRunnerHandle* runner, BitWriter* writer,
                             EncoderStats* stats) {
  PixelBufferSource source;
  source.xsize = image->xsize();
  source.ysize = image->ysize();
  const size_t num_extra = metadata.image_metadata.extra_channel_info.size();
  // Slot 0 is for the colour and slot 1 + e for extra channel e. The slots are made for JPEG data
  // too, but stay unfilled there.
  for (size_t i = 0; i < 1 + num_extra; ++i) source.channels.emplace_back(manager);
  if (image->jpeg_data != nullptr) {
    // The JPEG data leaves `image` here, so the caller cannot encode the same image from it a
    // second time.
    source.jpeg = std::move(image->jpeg_data);
  } else {
    // The loop below indexes the image's planes by the metadata's count, so the two counts have to
    // agree first.
    if (image->extra_channels().size() != num_extra) {
      return VOG_FAILURE("%zu extra channels for %zu", image->extra_channels().size(), num_extra);
    }
    const ThreePlaneImage& colour = image->colour();
    // Only a grey frame that still needs its colour transform is handed over as one channel.
    // Planes already in the codestream's space keep all three, which matches how ReadFramePlanes
    // opens the source.
    const bool grey = info.needs_colour_transform && metadata.image_metadata.colour_encoding.IsGrey();
    const ImagePlane* planes[3] = {&colour.Plane(0), &colour.Plane(1), &colour.Plane(2)};
    VOG_RETURN_IF_ERROR(BindFloatPlanes(manager, planes, grey ? 1 : 3, source.xsize,
                                        source.ysize, false, runner, &source.channels[0]));
    for (size_t e = 0; e < num_extra; ++e) {
      // The address of this single pointer serves as the one-element plane array that
      // BindFloatPlanes takes.
      const ImagePlane* plane = &image->extra_channels()[e];
      VOG_RETURN_IF_ERROR(BindFloatPlanes(manager, &plane, 1, source.xsize, source.ysize, true,
                                          runner, &source.channels[1 + e]));
    }
  }
  OutputProcessorWrapper output(manager);
  PaddedBytes bytes(manager);
  // These 64 bytes are only a starting buffer. After CopyOutputToVector the size of `bytes` is
  // taken as the length of the whole frame.
  VOG_RETURN_IF_ERROR(bytes.Resize(64));
  uint8_t* next = bytes.data();
  size_t avail = bytes.size();
  // The output is handed the addresses of the locals `next` and `avail`, which are destroyed
  // before `output` is. The paths after a successful bind therefore unbind before they return.
  VOG_RETURN_IF_ERROR(output.SetAvailOut(&next, &avail));
  const Status encoded = EncodeFrame(manager, params, info, metadata, source, cms, runner,
                                     &output, stats);
  // Checked by hand because VOG_RETURN_IF_ERROR would return before the unbinding.
  if (!encoded.ok()) {
    output.UnbindAvailOut();
    return encoded;
  }
  // The copy runs only if finalising succeeded, and either error is held back until the output is
  // unbound.
  Status copied = output.FinalizePosition();
  if (copied.ok()) copied = output.CopyOutputToVector(&bytes, &next, &avail);
  output.UnbindAvailOut();
  VOG_RETURN_IF_ERROR(copied);
  // The frame has to start on a byte boundary: a writer holding 13 bits gets 3 zero bits before
  // the bytes are appended.
  VOG_RETURN_IF_ERROR(writer->ZeroPadToByte(0, nullptr));
  return writer->AppendBytes(bytes.data(), bytes.size());
}

DcFrameEncoder MakeDcFrameEncoder(const VogMemoryManager* manager,
                                  const CompressionParams& params,
                                  const CodestreamMetadata& metadata, const VogCmsInterface* cms,
                                  const ParallelRunnerHandle* runner) {
  // `params` and `metadata` are captured by reference and read at each request, so a change made
  // to them after this call shows up in later frames.
  return [manager, &params, &metadata, cms, runner](const DcFrameRequest& request) -> Status {
    if (request.params == nullptr || request.image == nullptr || request.writer == nullptr) {
      return VOG_FAILURE("incomplete DC frame request");
    }
    CompressionParams dc_params = params;
    // Assigns only the LossyParams base of the copy. The fields CompressionParams adds itself keep
    // the values of the frame's own parameters.
    static_cast<LossyParams&>(dc_params) = *request.params;
    FrameEncodeInfo info;
    info.frame_type = FrameType::kLfFrame;
    // BuildFrameHeader accepts levels 0 to 2 only.
    info.dc_level = request.dc_level;
    info.save_before_colour_transform = true;
    // False also makes EncodeFrameFromPixels pass three colour planes, even when the image's
    // metadata says grey.
    info.needs_colour_transform = false;
    info.is_last = true;
    return EncodeFrameFromPixels(manager, dc_params, info, metadata, request.image, cms, runner,
                                 request.writer, request.stats);
  };
}

ReferenceFrameEncoder MakeReferenceFrameEncoder(const VogMemoryManager* manager,
                                                const CompressionParams& params,
                                                const CodestreamMetadata& metadata,
                                                const VogCmsInterface* cms,
                                                const ParallelRunnerHandle* runner) {
  return [manager, &params, &metadata, cms,
          runner](const ReferenceFrameRequest& request) -> Status {
    if (request.params == nullptr || request.image == nullptr || request.writer == nullptr) {
      return VOG_FAILURE("incomplete reference frame request");
    }
    CompressionParams frame_params = params;
    static_cast<LossyParams&>(frame_params) = *request.params;
    // Cleared after the lossy part is assigned, so that neither the frame's parameters nor the
    // request can bring progressive passes back.
    frame_params.progressive_ac = 0;
    frame_params.quantized_progressive_ac = 0;
    FrameEncodeInfo info;
    info.frame_type = FrameType::kReferenceOnly;
    // The slot must be 0 to 3, or BuildFrameHeader fails.
    info.save_as_reference = request.slot;
    info.save_before_colour_transform = true;
    info.needs_colour_transform = false;
    info.is_last = false;
    return EncodeFrameFromPixels(manager, frame_params, info, metadata, request.image, cms,
                                 runner, request.writer, request.stats);
  };
}

}  // namespace vog
