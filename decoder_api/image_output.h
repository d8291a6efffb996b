// SPDX-License-Identifier: BSD-3-Clause
// The caller's outputs for the current frame (image buffer or callbacks,
// extra-channel buffers, bit depth), their size rules, and their hand-over
// to the pass state when a frame's sections start.
#ifndef DECODER_API_IMAGE_OUTPUT_H_
#define DECODER_API_IMAGE_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/decode.h>

#include "core/image_headers.h"
#include "core/status.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/image_output_target.h"

namespace vog {

struct ExtraChannelOutput {
  // The channel count is always 1.
  VogPixelFormat format = {1, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  void* buffer = nullptr;
  size_t buffer_size = 0;
};

// The single-threaded callback of the caller, behind the multithreaded
// interface the output stage calls.
struct SimpleImageOutCallback {
  VogImageOutCallback callback = nullptr;
  void* opaque = nullptr;
};

// Outputs are set for one frame (or the preview) at a time: finishing a
// displayed frame unsets them. A rewind replaces the record with a default
// one.
struct ImageOutputRequest {
  bool image_output_set = false;
  // A buffer or the callbacks, never both.
  void* buffer = nullptr;
  size_t buffer_size = 0;
  ImageOutputCallbacks callbacks;
  SimpleImageOutCallback simple;
  VogPixelFormat format = {0, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  VogBitDepth bit_depth = {VOG_BIT_DEPTH_FROM_PIXEL_FORMAT, 0, 0};
  // Indexed by extra channel; entries without a buffer are empty.
  std::vector<ExtraChannelOutput> extra_channels;

  // Unsets everything but the bit depth.
  void UnsetOutputs() {
    image_output_set = false;
    buffer = nullptr;
    buffer_size = 0;
    callbacks = ImageOutputCallbacks();
    simple = SimpleImageOutCallback();
    extra_channels.clear();
  }
};

// Bits per sample of a data type: 32 for float, 8 for uint8, 16 for uint16
// and float16; 0 for the types outputs refuse.
uint32_t DataTypeBits(uint32_t data_type);

// Bytes of one sample of an accepted data type.
size_t DataTypeBytes(uint32_t data_type);

// The integer code range of an output: custom bits, the image's (or the
// extra channel's) own bits, or the data type's; 0 for anything else.
uint32_t ResolveOutputBitsPerSample(const VogBitDepth& bit_depth, uint32_t codestream_bits,
                                    const VogPixelFormat& format);

// `bits` fit the data type: at most 8 for uint8 and 16 for uint16.
bool BitsFitDataType(uint32_t bits, uint32_t data_type);

// Bytes of a buffer of `ysize` rows of `channels` × `xsize` samples of
// `bits` each, rows padded to the format's alignment except the last;
// STATUS_ERROR when a count does not fit.
ValueOrStatus<size_t> OutputBufferBytes(const VogPixelFormat& format, size_t channels,
                                        uint64_t xsize, uint64_t ysize, uint32_t bits);

// The row stride of such a buffer.
size_t OutputRowStride(const VogPixelFormat& format, size_t channels, uint64_t xsize);

}  // namespace vog

#endif  // DECODER_API_IMAGE_OUTPUT_H_
