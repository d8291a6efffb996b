// SPDX-License-Identifier: BSD-3-Clause
// Output sizes and bit depths, and the hand-over of the caller's outputs to
// the pass state when a frame's sections start.
#include "decoder_api/image_output.h"

#include <utility>

#include "core/frame_grid.h"
#include "decoder_api/codestream_driver.h"

namespace vog {

// Works out how large an output must be and how many bits its samples carry, then hands the
// caller's request to the pass state for one frame. SetupImageOutput ties the parts together: it
// takes the size from OutputSize, resolves and checks the bits, measures each buffer given, and
// fills the main and extra targets. It needs the pass state to exist already. Zero bits is the
// shared mark for an unknown type or depth kind, and BitsFitDataType turns it into a refusal.
uint32_t DataTypeBits(uint32_t data_type) {
  switch (data_type) {
    case VOG_DATA_TYPE_FLOAT32:
      return 32;
    case VOG_DATA_TYPE_UINT8:
      return 8;
    case VOG_DATA_TYPE_UINT16:
    case VOG_DATA_TYPE_FLOAT16:
      return 16;
    default:
      return 0;
  }
}

size_t DataTypeBytes(uint32_t data_type) { return DataTypeBits(data_type) / 8; }

// Custom bits are returned unchecked; BitsFitDataType decides whether they suit the data type.
uint32_t ResolveOutputBitsPerSample(const VogBitDepth& bit_depth, uint32_t codestream_bits,
                                    const VogPixelFormat& format) {
  switch (bit_depth.type) {
    case VOG_BIT_DEPTH_FROM_PIXEL_FORMAT:
      return DataTypeBits(format.data_type);
    case VOG_BIT_DEPTH_FROM_CODESTREAM:
      return codestream_bits;
    case VOG_BIT_DEPTH_CUSTOM:
      return bit_depth.bits_per_sample;
    default:
      return 0;
  }
}

// Float types accept every count except zero, since only the integer types limit the code range.
bool BitsFitDataType(uint32_t bits, uint32_t data_type) {
  if (bits == 0) return false;
  if (data_type == VOG_DATA_TYPE_UINT8) return bits <= 8;
  if (data_type == VOG_DATA_TYPE_UINT16) return bits <= 16;
  return true;
}

// `bits` must not be zero, because it is used as a divisor. For 5 pixels of 3 channels at 8 bits,
// a row takes 15 bytes; with alignment 4 the stride is 16, and 10 rows need 16 × 9 + 15 = 159
// bytes.
ValueOrStatus<size_t> OutputBufferBytes(const VogPixelFormat& format, size_t channels,
                                        uint64_t xsize, uint64_t ysize, uint32_t bits) {
  // Every product is checked: sizes come from the codestream and the
  // alignment from the caller.
  const uint64_t samples = channels * xsize;
  // Dividing back reveals a product that wrapped; the zero test keeps the division valid.
  if (xsize != 0 && samples / xsize != channels) return VOG_FAILURE("row size overflows");
  // The 7 leaves room for the rounding up to whole bytes on the next line.
  if (samples > (UINT64_MAX - 7) / bits) return VOG_FAILURE("row size overflows");
  const uint64_t row = (samples * bits + 7) / 8;
  uint64_t stride = row;
  const uint64_t alignment = format.row_alignment;
  // Alignments 0 and 1 both mean unpadded rows.
  if (alignment >= 2) {
    if (row > UINT64_MAX - (alignment - 1)) return VOG_FAILURE("aligned row overflows");
    stride = (row + alignment - 1) / alignment * alignment;
  }
  // Has to come before ysize - 1, which would wrap for zero rows.
  if (ysize == 0) return size_t{0};
  // A single row has no stride to multiply, and skipping the test then also avoids a division by
  // zero.
  if (ysize - 1 != 0 && stride > (UINT64_MAX - row) / (ysize - 1)) {
    return VOG_FAILURE("buffer size overflows");
  }
  const uint64_t size = stride * (ysize - 1) + row;
  if (size > SIZE_MAX) return VOG_FAILURE("buffer size beyond the address space");
  return static_cast<size_t>(size);
}

// Agrees with the stride inside OutputBufferBytes when that is given the data type's bits, since
// accepted types take whole bytes and need no rounding.
size_t OutputRowStride(const VogPixelFormat& format, size_t channels, uint64_t xsize) {
  size_t stride = channels * static_cast<size_t>(xsize) * DataTypeBytes(format.data_type);
  if (format.row_alignment >= 2) {
    stride = (stride + format.row_alignment - 1) / format.row_alignment * format.row_alignment;
  }
  return stride;
}

// The preview comes first, whether asked for or being decoded. A frame's own upsampled size counts
// only without coalescing and once its header is known; otherwise the image size is used. The
// exchange of sides applies to all three.
void CodestreamDriver::OutputSize(bool preview, const DecoderSettings& settings,
                                  uint64_t* xsize, uint64_t* ysize) const {
  const ImageMetadata& image = metadata_.image_metadata;
  const bool swap = image.orientation >= 5 && !settings.keep_orientation;
  if (preview || is_preview_) {
    *xsize = image.preview_size.XSize();
    *ysize = image.preview_size.YSize();
  } else if (!settings.coalescing && have_frame_header_) {
    const FrameGrid grid = FrameGridFromHeader(frame_header_);
    *xsize = grid.xsize_upsampled;
    *ysize = grid.ysize_upsampled;
  } else {
    *xsize = metadata_.xsize();
    *ysize = metadata_.ysize();
  }
  if (swap) std::swap(*xsize, *ysize);
}

Status CodestreamDriver::SetupImageOutput(const DriverContext& context) {
  const DecoderSettings& settings = *context.settings;
  const ImageOutputRequest& request = *context.output;
  const ImageMetadata& image = metadata_.image_metadata;
  DecoderPassState* state = frames_.pass_state.get();
  uint64_t xsize = 0;
  uint64_t ysize = 0;
  OutputSize(is_preview_, settings, &xsize, &ysize);
  const uint32_t bits =
      ResolveOutputBitsPerSample(request.bit_depth, image.bit_depth.bits_per_sample,
                                 request.format);
  if (!BitsFitDataType(bits, request.format.data_type)) {
    return VOG_FAILURE("%u bits per sample in an output of data type %u", bits,
                       request.format.data_type);
  }
  // A buffer given for another size (the image's, while the preview or a
  // frame of its own size comes) is checked against this frame's.
  size_t main_needed = 0;
  if (request.buffer != nullptr) {
    // Measured with the data type's bits, not the resolved ones: 10-bit samples in uint16 still
    // take two bytes each.
    VOG_ASSIGN_OR_RETURN(main_needed,
                         OutputBufferBytes(request.format, request.format.num_channels, xsize,
                                           ysize, DataTypeBits(request.format.data_type)));
    if (request.buffer_size < main_needed) {
      return VOG_FAILURE("output buffer of %zu bytes for a frame that needs %zu",
                         request.buffer_size, main_needed);
    }
  }
  state->width = static_cast<size_t>(xsize);
  state->height = static_cast<size_t>(ysize);
  ImageOutputTarget& main = state->main_output;
  // Starting from a default target keeps anything from the previous frame out of this one.
  main = ImageOutputTarget();
  main.format = request.format;
  main.bits_per_sample = bits;
  main.callbacks = request.callbacks;
  main.buffer = request.buffer;
  main.buffer_size = request.buffer_size;
  main.stride = OutputRowStride(request.format, request.format.num_channels, xsize);
  main.written_bytes = main_needed;
  const ExtraChannelInfo* alpha = image.Find(ExtraChannelType::kAlpha);
  // Happens only if requested and if the alpha channel found is stored premultiplied; without an
  // alpha channel there is nothing to divide by.
  state->unpremultiply_alpha =
      settings.unpremultiply_alpha && alpha != nullptr && alpha->alpha_associated;
  state->undo_orientation = 1;
  // For a 300×200 image with orientation 6, OutputSize gives 200×300. The buffer and stride use
  // that, while width and height are exchanged back to 300×200 for the pass state.
  if (!settings.keep_orientation) {
    state->undo_orientation = image.orientation;
    // The pass state holds the frame's size before the orientation is
    // undone.
    if (image.orientation >= 5) std::swap(state->width, state->height);
  }
  state->extra_outputs.clear();
  for (size_t i = 0; i < request.extra_channels.size(); ++i) {
    const ExtraChannelOutput& extra = request.extra_channels[i];
    ImageOutputTarget target;
    target.format = extra.format;
    target.buffer = extra.buffer;
    target.buffer_size = extra.buffer_size;
    // An entry without a buffer skips the checks, even when its index is beyond the image's
    // channels.
    if (extra.buffer != nullptr) {
      if (i >= image.extra_channel_info.size()) return VOG_FAILURE("extra channel %zu", i);
      // The bit depth request is shared with the main output, but a depth taken from the
      // codestream is the channel's own.
      const uint32_t own_bits = image.extra_channel_info[i].bit_depth.bits_per_sample;
      target.bits_per_sample = ResolveOutputBitsPerSample(request.bit_depth, own_bits,
                                                          extra.format);
      if (!BitsFitDataType(target.bits_per_sample, extra.format.data_type)) {
        return VOG_FAILURE("extra channel %zu: %u bits per sample in data type %u", i,
                           target.bits_per_sample, extra.format.data_type);
      }
      // An extra channel is measured at the same width and height as the main output, with one
      // sample per pixel.
      VOG_ASSIGN_OR_RETURN(size_t needed,
                           OutputBufferBytes(extra.format, 1, xsize, ysize,
                                             DataTypeBits(extra.format.data_type)));
      if (extra.buffer_size < needed) {
        return VOG_FAILURE("extra channel %zu buffer of %zu bytes for %zu", i,
                           extra.buffer_size, needed);
      }
      target.stride = OutputRowStride(extra.format, 1, xsize);
      target.written_bytes = needed;
    }
    // Entries without a buffer are added too, so that a position in the list remains the channel's
    // index.
    state->extra_outputs.push_back(target);
  }
  return STATUS_OK;
}

}  // namespace vog
