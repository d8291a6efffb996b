// SPDX-License-Identifier: BSD-3-Clause
// The exported output setters and size queries: image, preview and
// extra-channel buffers, image-output callbacks and the output bit depth.
#include <vog/decode.h>

#include "decoder_api/decoder.h"

namespace vog {

namespace {

// Whether `format` can be delivered now: WANTS_INPUT before the image
// information, FAILED for a refused format (or, with coalescing off, when
// no frame is current, as the frame decides the size).
VogDecoderStatus CheckPixelFormat(const VogDecoder* dec, const VogPixelFormat* format) {
  // Only format is tested for null here. The next line already dereferences dec, so a caller must
  // have ruled out a null decoder first.
  if (format == nullptr) return VOG_DECODER_FAILED;
  if (!dec->driver.image_info_read()) return VOG_DECODER_WANTS_INPUT;
  if (!dec->settings.coalescing &&
      (!dec->driver.have_frame_header() || dec->driver.frame_stage() == FRAME_NONE)) {
    return VOG_DECODER_FAILED;
  }
  if (format->num_channels == 0 || format->num_channels > 4) return VOG_DECODER_FAILED;
  // Zero bits marks a data type that cannot be output. Refusing it here also keeps a zero sample
  // width out of the size computation in ComputeOutBufferSize.
  if (DataTypeBits(format->data_type) == 0) return VOG_DECODER_FAILED;
  return VOG_DECODER_OK;
}

// A colour image needs 3 or 4 channels unless its output is grey.
bool ChannelsFitColour(const VogDecoder* dec, const VogPixelFormat& format) {
  // Grey output therefore also takes 1 or 2 channels. The upper bound of 4 is not repeated, since
  // MainBufferSize comes here only after CheckPixelFormat has passed.
  return format.num_channels >= 3 || dec->driver.output_metadata().colour_encoding.IsGrey();
}

// Writes *size only on success and passes the status of CheckPixelFormat through, so WANTS_INPUT
// reaches the caller. With single_channel the size counts one channel whatever
// format->num_channels says, though that number must still be 1 to 4.
VogDecoderStatus ComputeOutBufferSize(const VogDecoder* dec, const VogPixelFormat* format,
                                      bool single_channel, bool preview, size_t* size) {
  const VogDecoderStatus check = CheckPixelFormat(dec, format);
  if (check != VOG_DECODER_OK) return check;
  uint64_t xsize = 0;
  uint64_t ysize = 0;
  dec->driver.OutputSize(preview, dec->settings, &xsize, &ysize);
  ValueOrStatus<size_t> bytes =
      OutputBufferBytes(*format, single_channel ? 1 : format->num_channels, xsize, ysize,
                        DataTypeBits(format->data_type));
  if (!bytes.ok()) return VOG_DECODER_FAILED;
  *size = bytes.value();
  return VOG_DECODER_OK;
}

VogDecoderStatus MainBufferSize(const VogDecoder* dec, const VogPixelFormat* format,
                                bool preview, size_t* size) {
  if (dec == nullptr || format == nullptr || size == nullptr) return VOG_DECODER_FAILED;
  // A local takes the result because the colour test comes after it: *size stays untouched when
  // that test refuses the format.
  size_t bytes = 0;
  const VogDecoderStatus status = ComputeOutBufferSize(dec, format, false, preview, &bytes);
  if (status != VOG_DECODER_OK) return status;
  // Has to follow the size computation, whose format check has by then established that the image
  // information was read; the output colour encoding is consulted only after that.
  if (!ChannelsFitColour(dec, *format)) return VOG_DECODER_FAILED;
  *size = bytes;
  return VOG_DECODER_OK;
}

// Preview and full image share the same output fields, so a later successful call for either
// replaces the buffer, size and format of the earlier one. The fields change only after the last
// check, and a refused call leaves the previous output in place.
VogDecoderStatus SetMainBuffer(VogDecoder* dec, const VogPixelFormat* format, void* buffer,
                               size_t size, bool preview) {
  // A buffer and callbacks exclude each other; VogDecoderSetMultithreadedImageOutCallback makes
  // the opposite test. This reads dec before MainBufferSize tests it for null, so callers check it
  // beforehand.
  if (dec->output.callbacks.IsSet()) return VOG_DECODER_FAILED;
  if (buffer == nullptr) return VOG_DECODER_FAILED;
  size_t needed = 0;
  const VogDecoderStatus status = MainBufferSize(dec, format, preview, &needed);
  if (status != VOG_DECODER_OK) return status;
  // A larger buffer is accepted, and its full size is what gets stored, not the needed size.
  if (size < needed) return VOG_DECODER_FAILED;
  dec->output.image_output_set = true;
  dec->output.buffer = buffer;
  dec->output.buffer_size = size;
  dec->output.format = *format;
  return VOG_DECODER_OK;
}

// The simple callback behind the multithreaded interface: init hands back
// the stored pair, run drops the thread index.
void* SimpleCallbackInit(void* init_opaque, size_t, size_t) { return init_opaque; }
void SimpleCallbackRun(void* run_opaque, size_t, size_t x, size_t y, size_t num_pixels,
                       const void* pixels) {
  // The cast relies on init returning its own argument, which VogDecoderSetImageOutCallback sets
  // to the SimpleImageOutCallback inside the decoder. The callback in it is not null, as that
  // setter refuses one.
  const SimpleImageOutCallback* simple = static_cast<const SimpleImageOutCallback*>(run_opaque);
  simple->callback(simple->opaque, x, y, num_pixels, pixels);
}
// Nothing to release, because the pair belongs to the decoder. The function must exist all the
// same, since the multithreaded setter refuses a null destroy callback.
void SimpleCallbackDestroy(void*) {}

}  // namespace

}  // namespace vog


VogDecoderStatus VogDecoderPreviewOutBufferSize(const VogDecoder* dec,
                                                const VogPixelFormat* format, size_t* size) {
  return vog::MainBufferSize(dec, format, /*preview=*/true, size);
}

VogDecoderStatus VogDecoderImageOutBufferSize(const VogDecoder* dec, const VogPixelFormat* format,
                                              size_t* size) {
  return vog::MainBufferSize(dec, format, /*preview=*/false, size);
}

VogDecoderStatus VogDecoderSetPreviewOutBuffer(VogDecoder* dec, const VogPixelFormat* format,
                                               void* buffer, size_t size) {
  if (dec == nullptr || format == nullptr) return VOG_DECODER_FAILED;
  // The image information is tested first so that the metadata is read only once it is there. Too
  // early a call thus gives FAILED here, whereas the size query answers WANTS_INPUT.
  if (!dec->driver.image_info_read() ||
      !dec->driver.metadata().image_metadata.have_preview ||
      (dec->settings.events_subscribed & VOG_EVENT_PREVIEW_READY) == 0) {
    return VOG_DECODER_FAILED;
  }
  return vog::SetMainBuffer(dec, format, buffer, size, /*preview=*/true);
}

VogDecoderStatus VogDecoderSetImageOutBuffer(VogDecoder* dec, const VogPixelFormat* format,
                                             void* buffer, size_t size) {
  if (dec == nullptr || format == nullptr) return VOG_DECODER_FAILED;
  if (!dec->driver.image_info_read() ||
      (dec->settings.events_subscribed & VOG_EVENT_IMAGE_READY) == 0) {
    return VOG_DECODER_FAILED;
  }
  return vog::SetMainBuffer(dec, format, buffer, size, /*preview=*/false);
}

VogDecoderStatus VogDecoderExtraChannelBufferSize(const VogDecoder* dec,
                                                  const VogPixelFormat* format, size_t* size,
                                                  uint32_t index) {
  if (dec == nullptr || format == nullptr || size == nullptr) return VOG_DECODER_FAILED;
  // Valid indices run from 0 to num_extra_channels - 1: with 2 extra channels, index 2 is refused.
  if (!dec->driver.image_info_read() ||
      (dec->settings.events_subscribed & VOG_EVENT_IMAGE_READY) == 0 ||
      index >= dec->driver.metadata().image_metadata.num_extra_channels) {
    return VOG_DECODER_FAILED;
  }
  return vog::ComputeOutBufferSize(dec, format, /*single_channel=*/true, /*preview=*/false,
                                   size);
}

VogDecoderStatus VogDecoderSetExtraChannelBuffer(VogDecoder* dec, const VogPixelFormat* format,
                                                 void* buffer, size_t size, uint32_t index) {
  size_t needed = 0;
  // The query also does the checking for this setter: null dec or format, the event subscription
  // and the range of index, on which the array accesses below depend.
  const VogDecoderStatus status = VogDecoderExtraChannelBufferSize(dec, format, &needed, index);
  if (status != VOG_DECODER_OK) return status;
  if (buffer == nullptr || size < needed) return VOG_DECODER_FAILED;
  const vog::ImageMetadata& image = dec->driver.metadata().image_metadata;
  // The channel's own bit depth must fit an integer buffer.
  const uint32_t bits = vog::ResolveOutputBitsPerSample(
      dec->output.bit_depth, image.extra_channel_info[index].bit_depth.bits_per_sample, *format);
  if (!vog::BitsFitDataType(bits, format->data_type)) return VOG_DECODER_FAILED;
  std::vector<vog::ExtraChannelOutput>& outputs = dec->output.extra_channels;
  // Sized for all extra channels at once. With 3 channels, a first call for index 1 finds 0
  // entries and makes 3; a later call for index 2 keeps them, along with the buffer already set.
  if (outputs.size() <= index) outputs.resize(image.num_extra_channels);
  vog::ExtraChannelOutput& entry = outputs[index];
  entry.format = *format;
  // Matches the needed size, which was computed for one channel even if the caller's format names
  // more.
  entry.format.num_channels = 1;
  entry.buffer = buffer;
  entry.buffer_size = size;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetMultithreadedImageOutCallback(
    VogDecoder* dec, const VogPixelFormat* format, VogImageOutInitCallback init_callback,
    VogImageOutRunCallback run_callback, VogImageOutDestroyCallback destroy_callback,
    void* init_opaque) {
  if (dec == nullptr || format == nullptr) return VOG_DECODER_FAILED;
  if (dec->output.buffer != nullptr) return VOG_DECODER_FAILED;
  if (init_callback == nullptr || run_callback == nullptr || destroy_callback == nullptr) {
    return VOG_DECODER_FAILED;
  }
  const VogDecoderStatus check = vog::CheckPixelFormat(dec, format);
  if (check != VOG_DECODER_OK) return check;
  // Stored only after every check, so a refused call keeps the callbacks set before.
  dec->output.callbacks.init = init_callback;
  dec->output.callbacks.run = run_callback;
  dec->output.callbacks.destroy = destroy_callback;
  dec->output.callbacks.init_opaque = init_opaque;
  dec->output.format = *format;
  dec->output.image_output_set = true;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderSetImageOutCallback(VogDecoder* dec, const VogPixelFormat* format,
                                               VogImageOutCallback callback, void* opaque) {
  // A null callback would only be found when the first row comes.
  if (dec == nullptr || callback == nullptr) return VOG_DECODER_FAILED;
  // Callbacks installed by an earlier call may already point at this slot, so its contents are
  // kept to be put back if the new call is refused, for instance for a null format.
  const vog::SimpleImageOutCallback previous = dec->output.simple;
  dec->output.simple.callback = callback;
  dec->output.simple.opaque = opaque;
  // The address passed as init_opaque is that of the decoder's own member, so the pair outlives
  // this call.
  const VogDecoderStatus status = VogDecoderSetMultithreadedImageOutCallback(
      dec, format, vog::SimpleCallbackInit, vog::SimpleCallbackRun, vog::SimpleCallbackDestroy,
      &dec->output.simple);
  if (status != VOG_DECODER_OK) dec->output.simple = previous;
  return status;
}

VogDecoderStatus VogDecoderSetImageOutBitDepth(VogDecoder* dec, const VogBitDepth* bit_depth) {
  // An output must be set first, because the depth is judged against its stored format.
  if (dec == nullptr || bit_depth == nullptr || !dec->output.image_output_set) {
    return VOG_DECODER_FAILED;
  }
  const uint32_t bits = vog::ResolveOutputBitsPerSample(
      *bit_depth, dec->driver.metadata().image_metadata.bit_depth.bits_per_sample,
      dec->output.format);
  if (!vog::BitsFitDataType(bits, dec->output.format.data_type)) return VOG_DECODER_FAILED;
  // Extra-channel buffers set after this are checked against the new depth.
  dec->output.bit_depth = *bit_depth;
  return VOG_DECODER_OK;
}
