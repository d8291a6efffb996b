// SPDX-License-Identifier: BSD-3-Clause
/* Decoder interface of libvog. */
#ifndef VOG_DECODE_H_
#define VOG_DECODE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/cms_interface.h"
#include "vog/codestream_header.h"
#include "vog/color_encoding.h"
#include "vog/export.h"
#include "vog/parallel_runner.h"
#include "vog/memory_manager.h"
#include "vog/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of decoder functions: a plain status, or one of the events the
 * caller subscribed to with VogDecoderSubscribeEvents (event values are bits,
 * so a subscription is an OR of them). */
typedef enum {
  /* Done: decoding finished, or the call succeeded. */
  VOG_DECODER_OK = 0,
  /* Failure. The decoder stays failed until it is reset or rewound. */
  VOG_DECODER_FAILED = 1,
  /* More input is needed: release the input, append bytes and call again. */
  VOG_DECODER_WANTS_INPUT = 2,
  /* A preview buffer must be set before decoding can go on. */
  VOG_DECODER_WANTS_PREVIEW_BUFFER = 3,
  /* An image output buffer or callback must be set before decoding can go on. */
  VOG_DECODER_WANTS_IMAGE_BUFFER = 5,
  /* The JPEG output buffer is full: release it and set a new one. */
  VOG_DECODER_JPEG_BUFFER_FULL = 6,
  /* The box output buffer is full: release it and set a new one. */
  VOG_DECODER_BOX_BUFFER_FULL = 7,

  /* Basic image information is available. */
  VOG_EVENT_IMAGE_INFO = 0x40,
  /* Colour information is available. */
  VOG_EVENT_COLOUR_INFO = 0x100,
  /* The preview image is in its buffer. */
  VOG_EVENT_PREVIEW_READY = 0x200,
  /* A frame begins; its header can be queried. */
  VOG_EVENT_FRAME_START = 0x400,
  /* A displayed frame is complete in the output buffer. */
  VOG_EVENT_IMAGE_READY = 0x1000,
  /* The JPEG reconstruction data is decoded: the file can be rebuilt as the
   * JPEG file it was made from (set a buffer with VogDecoderSetJPEGBuffer
   * before the frame starts). */
  VOG_EVENT_JPEG_READY = 0x2000,
  /* A container box begins; its type and size can be queried. */
  VOG_EVENT_BOX_START = 0x4000,
  /* A progression step of the current frame is available. */
  VOG_EVENT_FRAME_PROGRESS = 0x8000,
  /* The contents of the current box are complete in the box buffer. */
  VOG_EVENT_BOX_END = 0x10000,
} VogDecoderStatus;

/* What the first bytes of a file are. */
typedef enum {
  /* Too few bytes to tell; give more. */
  VOG_SIGNATURE_TOO_SHORT = 0,
  /* Not this format. */
  VOG_SIGNATURE_UNKNOWN = 1,
  /* A bare codestream (FF 0A). */
  VOG_SIGNATURE_BARE_CODESTREAM = 2,
  /* A container file (the 12-byte signature box). */
  VOG_SIGNATURE_BOXED_FILE = 3,
} VogSignatureResult;

/* A four-character box type, not terminated. */
typedef char VogBoxType[4];

/* The decoder object. Create it with VogDecoderCreate, free it with
 * VogDecoderDestroy. One thread uses it at a time. */
typedef struct VogDecoderStruct VogDecoder;

/* Library version: major * 1000000 + minor * 1000 + patch. */
VOG_EXPORT uint32_t VogDecoderVersion(void);

/* Tells from the first `len` bytes of `buf` whether they start a codestream or
 * a container file of this format. Reads at most 12 bytes; `buf` may be NULL
 * only when `len` is 0. Returns VOG_SIGNATURE_TOO_SHORT while the bytes given
 * cannot decide (a container prefix shorter than 12 bytes is never compared),
 * VOG_SIGNATURE_UNKNOWN, VOG_SIGNATURE_BARE_CODESTREAM or
 * VOG_SIGNATURE_BOXED_FILE. */
VOG_EXPORT VogSignatureResult VogSignatureCheck(const uint8_t* buf, size_t len);

/* Creates a decoder with default settings. `memory_manager` may be NULL (plain
 * heap); the record is copied. The object is allocated through the manager.
 * Returns NULL when the manager has exactly one callback or the allocation
 * fails. */
VOG_EXPORT VogDecoder* VogDecoderCreate(const VogMemoryManager* memory_manager);

/* Rewinds the decoder and sets every setting back to its default: no events
 * subscribed, no runner, no colour-management module, orientation undone,
 * alpha as stored, spot colours rendered, frames coalesced, boxes not
 * decompressed. Allowed at any time. */
VOG_EXPORT void VogDecoderReset(VogDecoder* dec);

/* Starts again from the first byte of the input, keeping the settings (but not
 * the colour-management module, which must be set again). The input span is
 * dropped and the input reopened: give the input again from its first byte.
 * Clears a failure. Allowed at any time. */
VOG_EXPORT void VogDecoderRewind(VogDecoder* dec);

/* Frees the decoder and everything it holds. NULL does nothing. */
VOG_EXPORT void VogDecoderDestroy(VogDecoder* dec);

/* Bytes of input worth giving before the image information can be read: 98
 * at first, a value that follows the box walk while container boxes are read
 * or skipped, and 0 once the image information is read. A hint only: more
 * input may still be needed. */
VOG_EXPORT size_t VogDecoderSizeHintBasicInfo(const VogDecoder* dec);

/* Chooses the events VogDecoderProcessInput returns: an OR of VOG_EVENT_*
 * values. Returns VOG_DECODER_OK, or VOG_DECODER_FAILED (nothing changed)
 * once VogDecoderProcessInput has been called since creation, reset or rewind,
 * or when a bit below 0x40 is set. */
VOG_EXPORT VogDecoderStatus VogDecoderSubscribeEvents(VogDecoder* dec, int events_wanted);

/* Binds a parallel runner and its object for the decoder's parallel loops;
 * NULL `parallel_runner` runs them on the calling thread. The runner and its
 * object must outlive their use by the decoder. Returns VOG_DECODER_OK, or
 * VOG_DECODER_FAILED (nothing changed) once decoding has started. */
VOG_EXPORT VogDecoderStatus VogDecoderSetParallelRunner(VogDecoder* dec,
                                                        VogParallelRunner parallel_runner,
                                                        void* parallel_runner_opaque);

/* Keep the stored orientation instead of undoing it (default: undo). Returns
 * VOG_DECODER_OK, or VOG_DECODER_FAILED once decoding has started. */
VOG_EXPORT VogDecoderStatus VogDecoderSetKeepOrientation(VogDecoder* dec, VogBool keep);

/* Divide premultiplied colour by alpha in the output (default: off). Returns
 * VOG_DECODER_OK, or VOG_DECODER_FAILED once decoding has started. */
VOG_EXPORT VogDecoderStatus VogDecoderSetUnpremultiplyAlpha(VogDecoder* dec, VogBool unpremultiply);

/* Paint spot-colour channels into the colour output (default: on). Returns
 * VOG_DECODER_OK, or VOG_DECODER_FAILED once decoding has started. */
VOG_EXPORT VogDecoderStatus VogDecoderSetRenderSpotcolors(VogDecoder* dec, VogBool render);

/* Deliver composed full-size frames (on, the default) or each coded frame as
 * it is (off). Returns VOG_DECODER_OK, or VOG_DECODER_FAILED once decoding
 * has started. */
VOG_EXPORT VogDecoderStatus VogDecoderSetCoalescing(VogDecoder* dec, VogBool coalescing);

/* Peak display luminance in cd/m² to render for; 0 (the default) keeps the
 * image's. Returns VOG_DECODER_FAILED (nothing changed) for a negative value
 * (or NaN), else VOG_DECODER_OK. Allowed at any time: a value given while a
 * frame is being rendered applies from the next frame on, and
 * VogDecoderGetBasicInfo reports it at once. */
VOG_EXPORT VogDecoderStatus VogDecoderSetDesiredIntensityTarget(VogDecoder* dec,
                                                                float desired_intensity_target);

/* Whether box output decompresses "brob" boxes (default: off, contents as
 * stored). Always VOG_DECODER_OK; takes effect at the next box. */
VOG_EXPORT VogDecoderStatus VogDecoderSetDecompressBoxes(VogDecoder* dec, VogBool decompress);

/* How often VOG_EVENT_FRAME_PROGRESS comes: 1 when a frame's DC is complete
 * (default), 2 also after each downsampling level, 3 also after every pass.
 * Returns VOG_DECODER_FAILED for other values, else VOG_DECODER_OK. Allowed
 * at any time; read when a frame's sections start. */
VOG_EXPORT VogDecoderStatus VogDecoderSetProgressiveDetail(VogDecoder* dec, int32_t detail);

/* Installs a colour-management module; the record is copied. Always
 * VOG_DECODER_OK. A rewind or reset removes it. */
VOG_EXPORT VogDecoderStatus VogDecoderSetCms(VogDecoder* dec, VogCmsInterface cms);

/* Gives the next span of input. The span is borrowed until
 * VogDecoderReleaseInput and must start with the bytes the previous release
 * reported as unconsumed. Returns VOG_DECODER_OK, or VOG_DECODER_FAILED when
 * a span is still set, the input is closed, or `data` is NULL with a non-zero
 * `size`. */
VOG_EXPORT VogDecoderStatus VogDecoderSetInput(VogDecoder* dec, const uint8_t* data, size_t size);

/* Takes the span back and returns how many of its bytes, counted from its
 * end, were not consumed (0 without a span); give them again at the start of
 * the next span. */
VOG_EXPORT size_t VogDecoderReleaseInput(VogDecoder* dec);

/* Marks that no more input will come: needing more input is then a failure. */
VOG_EXPORT void VogDecoderCloseInput(VogDecoder* dec);

/* Decodes as far as the input and the subscribed events allow. Returns the
 * next subscribed event (query what it announces, then call again),
 * VOG_DECODER_WANTS_INPUT (release the input, append bytes, call again),
 * VOG_DECODER_BOX_BUFFER_FULL (release the box buffer, set a new one),
 * VOG_DECODER_OK when decoding is finished, or VOG_DECODER_FAILED. After a
 * failure every call fails until VogDecoderRewind or VogDecoderReset. */
VOG_EXPORT VogDecoderStatus VogDecoderProcessInput(VogDecoder* dec);

/* Fills `info`: needs the image information (VOG_DECODER_WANTS_INPUT before
 * VOG_EVENT_IMAGE_INFO could have been returned). NULL `info` only asks
 * whether it is available (VOG_DECODER_OK). Writes nothing unless it returns
 * VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderGetBasicInfo(const VogDecoder* dec, VogBasicInfo* info);

/* Fills `info` for extra channel `index`. VOG_DECODER_WANTS_INPUT before the
 * image information; VOG_DECODER_FAILED for an index at or above the number
 * of extra channels or a NULL `info`; else VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderGetExtraChannelInfo(const VogDecoder* dec, size_t index,
                                                          VogExtraChannelInfo* info);

/* Copies the name of extra channel `index` with a terminating zero byte into
 * `name` of `size` bytes. VOG_DECODER_WANTS_INPUT before the image
 * information; VOG_DECODER_FAILED for a bad index or when `size` is below the
 * name length + 1; else VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderGetExtraChannelName(const VogDecoder* dec, size_t index,
                                                          char* name, size_t size);

/* Gives a buffer for the contents of the current box, after
 * VOG_EVENT_BOX_START. The buffer is borrowed until VogDecoderReleaseBoxBuffer.
 * Returns VOG_DECODER_FAILED when a box buffer is still set, no box event
 * has been returned, `data` is NULL with a non-zero `size`, or contents of
 * the current box have already been passed over without being delivered;
 * else VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderSetBoxBuffer(VogDecoder* dec, uint8_t* data, size_t size);

/* Gives a buffer for the JPEG file that the input was made from, typically
 * after VOG_EVENT_JPEG_READY. With a buffer set, the frame is not decoded to
 * pixels: its JPEG file is written into the buffer, and VOG_EVENT_IMAGE_READY
 * tells it is complete. VOG_DECODER_JPEG_BUFFER_FULL means the file did not
 * fit: release the buffer, set a larger one and go on; the file is then
 * written again from its first byte. Returns VOG_DECODER_FAILED when a JPEG
 * buffer is still set, `data` is NULL or a second frame has started; else
 * VOG_DECODER_OK. The buffer is borrowed until VogDecoderReleaseJPEGBuffer. */
VOG_EXPORT VogDecoderStatus VogDecoderSetJPEGBuffer(VogDecoder* dec, uint8_t* data, size_t size);

/* Takes the JPEG buffer back and returns the bytes of it not written (0
 * without a buffer). */
VOG_EXPORT size_t VogDecoderReleaseJPEGBuffer(VogDecoder* dec);

/* Takes the box buffer back and returns the bytes of it not written (0
 * without a buffer). After VOG_DECODER_BOX_BUFFER_FULL set a new buffer: the
 * contents continue where they stopped. */
VOG_EXPORT size_t VogDecoderReleaseBoxBuffer(VogDecoder* dec);

/* The type of the current box: as stored, or with `decompressed` the type
 * inside a "brob" box. VOG_DECODER_FAILED before any VOG_EVENT_BOX_START. */
VOG_EXPORT VogDecoderStatus VogDecoderGetBoxType(VogDecoder* dec, VogBoxType type,
                                                 VogBool decompressed);

/* Size of the current box with its header; 0 for a box that runs to the end
 * of the input. VOG_DECODER_FAILED before any VOG_EVENT_BOX_START. NULL
 * `size` only asks. */
VOG_EXPORT VogDecoderStatus VogDecoderGetBoxSizeRaw(const VogDecoder* dec, uint64_t* size);

/* Size of the current box's contents; 0 for a box that runs to the end of
 * the input. VOG_DECODER_FAILED before any VOG_EVENT_BOX_START. */
VOG_EXPORT VogDecoderStatus VogDecoderGetBoxSizeContents(const VogDecoder* dec, uint64_t* size);

/* Downsampling of what the last VOG_EVENT_FRAME_PROGRESS delivered: 1, 2, 4
 * or 8 (8 before any). */
VOG_EXPORT size_t VogDecoderGetIntendedDownsamplingRatio(VogDecoder* dec);

/* Which colour encoding a colour query describes. */
typedef enum {
  /* The encoding stored in the codestream. */
  VOG_COLOR_PROFILE_TARGET_ORIGINAL = 0,
  /* The encoding the output pixels are in. */
  VOG_COLOR_PROFILE_TARGET_DATA = 1,
} VogColorProfileTarget;

/* Fills `color_encoding` (when not NULL) with the encoding of `target` as a
 * record. VOG_DECODER_WANTS_INPUT before VOG_EVENT_COLOUR_INFO could have
 * been returned; VOG_DECODER_FAILED when that encoding is known only as an
 * ICC profile; else VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderGetColorAsEncodedProfile(const VogDecoder* dec,
                                                               VogColorProfileTarget target,
                                                               VogColorEncoding* color_encoding);

/* Stores the byte size of the ICC profile of `target` in `size` (when not
 * NULL). VOG_DECODER_WANTS_INPUT before the colour information;
 * VOG_DECODER_FAILED when there is no profile to give (an unparsed profile
 * of an XYB or unknown colour space); else VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderGetICCProfileSize(const VogDecoder* dec,
                                                        VogColorProfileTarget target,
                                                        size_t* size);

/* Copies the ICC profile of `target` into `icc_profile` of `size` bytes.
 * As VogDecoderGetICCProfileSize, and VOG_DECODER_FAILED when `size` is
 * below the profile's size. */
VOG_EXPORT VogDecoderStatus VogDecoderGetColorAsICCProfile(const VogDecoder* dec,
                                                           VogColorProfileTarget target,
                                                           uint8_t* icc_profile, size_t size);

/* VogDecoderSetOutputColorProfile with a record and no ICC bytes. */
VOG_EXPORT VogDecoderStatus VogDecoderSetPreferredColorProfile(VogDecoder* dec,
                                                               const VogColorEncoding* color_encoding);

/* Asks for output pixels in another colour encoding, given either as a
 * record (`icc_data` NULL) or as ICC bytes (`color_encoding` NULL; needs a
 * colour-management module, VogDecoderSetCms). Allowed only while
 * VOG_EVENT_COLOUR_INFO is being handled: after it is returned and before
 * the next VogDecoderProcessInput. VOG_DECODER_FAILED, with nothing
 * changed, outside that window, with both or neither description, for an
 * unknown colour space, for a grey request while an output of fewer than 3
 * channels is set for a colour image, or for an encoding the decoder
 * cannot deliver (for an image not stored in XYB only the image's own
 * encoding can be delivered unless a colour-management stage converts the
 * samples). Else VOG_DECODER_OK. */
VOG_EXPORT VogDecoderStatus VogDecoderSetOutputColorProfile(VogDecoder* dec,
                                                            const VogColorEncoding* color_encoding,
                                                            const uint8_t* icc_data,
                                                            size_t icc_size);

/* Image-output callbacks. init(init_opaque, thread count, largest pixel
 * count of one run call) returns the run opaque, or NULL to fail the frame;
 * run(run_opaque, thread index, x, y, pixel count, pixels) receives one run
 * of pixels of row y from column x, in the pixel format given (the pixels
 * are valid only during the call; calls with distinct thread indices may
 * run at once); destroy(run_opaque) follows every successful init. */
typedef void* (*VogImageOutInitCallback)(void* init_opaque, size_t num_threads,
                                         size_t num_pixels_per_thread);
typedef void (*VogImageOutRunCallback)(void* run_opaque, size_t thread_id, size_t x, size_t y,
                                       size_t num_pixels, const void* pixels);
typedef void (*VogImageOutDestroyCallback)(void* run_opaque);
/* The single-threaded form: callback(opaque, x, y, pixel count, pixels),
 * called from one thread at a time. */
typedef void (*VogImageOutCallback)(void* opaque, size_t x, size_t y, size_t num_pixels,
                                    const void* pixels);

/* Byte size of a buffer for the preview in `format`: rows of
 * num_channels × xsize samples of the data type's size, padded to the row
 * alignment except the last. VOG_DECODER_WANTS_INPUT before the image
 * information; VOG_DECODER_FAILED for a refused format (more than 4
 * channels, data types other than float, uint8, uint16 and float16; fewer
 * than 3 channels for a colour output), or when the size does not fit. */
VOG_EXPORT VogDecoderStatus VogDecoderPreviewOutBufferSize(const VogDecoder* dec,
                                                           const VogPixelFormat* format,
                                                           size_t* size);

/* Gives the buffer the preview is written to, `size` bytes, borrowed until
 * VOG_EVENT_PREVIEW_READY. Needs the image information, a preview and
 * VOG_EVENT_PREVIEW_READY subscribed; the format rules and size as for
 * VogDecoderPreviewOutBufferSize. VOG_DECODER_FAILED, storing nothing, when
 * refused. */
VOG_EXPORT VogDecoderStatus VogDecoderSetPreviewOutBuffer(VogDecoder* dec,
                                                          const VogPixelFormat* format,
                                                          void* buffer, size_t size);

/* Byte size of a buffer for the current frame in `format`: the image size
 * (orientation undone unless VogDecoderSetKeepOrientation), or with
 * coalescing off the frame's own size, which needs the frame's header
 * (VOG_EVENT_FRAME_START). Otherwise as VogDecoderPreviewOutBufferSize. */
VOG_EXPORT VogDecoderStatus VogDecoderImageOutBufferSize(const VogDecoder* dec,
                                                         const VogPixelFormat* format,
                                                         size_t* size);

/* Gives the buffer the next displayed frame is written to, `size` bytes,
 * borrowed until its VOG_EVENT_IMAGE_READY; set it again for every frame.
 * Needs the image information and VOG_EVENT_IMAGE_READY subscribed;
 * refused while an output callback is set, for a refused format or a
 * buffer smaller than VogDecoderImageOutBufferSize gives. A buffer too
 * small for the frame it would receive (the preview, or a frame of its own
 * size with coalescing off) fails the decode rather than being overrun. */
VOG_EXPORT VogDecoderStatus VogDecoderSetImageOutBuffer(VogDecoder* dec,
                                                        const VogPixelFormat* format,
                                                        void* buffer, size_t size);

/* Byte size of a buffer for extra channel `index` in `format` (its channel
 * count is taken as 1). Needs the image information and
 * VOG_EVENT_IMAGE_READY subscribed; VOG_DECODER_FAILED for a bad index or
 * format. */
VOG_EXPORT VogDecoderStatus VogDecoderExtraChannelBufferSize(const VogDecoder* dec,
                                                             const VogPixelFormat* format,
                                                             size_t* size, uint32_t index);

/* Gives the buffer extra channel `index` of the next displayed frame is
 * written to, borrowed like the image buffer and set again for every
 * frame. As VogDecoderExtraChannelBufferSize, and VOG_DECODER_FAILED for a
 * buffer that is too small. */
VOG_EXPORT VogDecoderStatus VogDecoderSetExtraChannelBuffer(VogDecoder* dec,
                                                            const VogPixelFormat* format,
                                                            void* buffer, size_t size,
                                                            uint32_t index);

/* Delivers the next displayed frame through `callback` instead of a
 * buffer; `opaque` is passed back. As VogDecoderSetMultithreadedImageOutCallback. */
VOG_EXPORT VogDecoderStatus VogDecoderSetImageOutCallback(VogDecoder* dec,
                                                          const VogPixelFormat* format,
                                                          VogImageOutCallback callback,
                                                          void* opaque);

/* Delivers the next displayed frame through the three callbacks, which
 * must all be given. VOG_DECODER_FAILED while an image buffer is set, for
 * a NULL callback or a refused format; VOG_DECODER_WANTS_INPUT before the
 * image information. */
VOG_EXPORT VogDecoderStatus VogDecoderSetMultithreadedImageOutCallback(
    VogDecoder* dec, const VogPixelFormat* format, VogImageOutInitCallback init_callback,
    VogImageOutRunCallback run_callback, VogImageOutDestroyCallback destroy_callback,
    void* init_opaque);

/* How many bits of each integer output sample carry the value: those of
 * the pixel format (the default), those of the codestream, or a custom
 * count. Needs an image output set; VOG_DECODER_FAILED for 0 bits or more
 * than the data type holds (8 for uint8, 16 for uint16). uint16 outputs
 * are rounded to the nearest level; uint8 outputs are dithered first (an
 * 8 x 8 ordered pattern of under half a step), so that where the output's
 * levels are not the codestream's a sample may take the level next to the
 * nearest. */
VOG_EXPORT VogDecoderStatus VogDecoderSetImageOutBitDepth(VogDecoder* dec,
                                                          const VogBitDepth* bit_depth);

/* Fills `header` for the current frame: needs VOG_EVENT_FRAME_START (or the
 * frame's sections being decoded); VOG_DECODER_FAILED otherwise. */
VOG_EXPORT VogDecoderStatus VogDecoderGetFrameHeader(const VogDecoder* dec,
                                                     VogFrameHeader* header);

/* Copies the current frame's name and a zero byte into `name` of `size`
 * bytes. As VogDecoderGetFrameHeader, and VOG_DECODER_FAILED when `size` is
 * below the name length + 1. */
VOG_EXPORT VogDecoderStatus VogDecoderGetFrameName(const VogDecoder* dec, char* name,
                                                   size_t size);

/* The blending of extra channel `index` in the current frame. As
 * VogDecoderGetFrameHeader, and VOG_DECODER_FAILED for a bad index. */
VOG_EXPORT VogDecoderStatus VogDecoderGetExtraChannelBlendInfo(const VogDecoder* dec,
                                                               size_t index,
                                                               VogBlendInfo* blend_info);

/* Skips the next `amount` displayed frames: they give no events, and only
 * what later frames need of them is decoded. */
VOG_EXPORT void VogDecoderSkipFrames(VogDecoder* dec, size_t amount);

/* Passes over the rest of the current frame, after its VOG_EVENT_FRAME_START
 * or while its sections are decoded (VOG_DECODER_FAILED before); a
 * displayed frame's output is unset. VOG_DECODER_OK on success. */
VOG_EXPORT VogDecoderStatus VogDecoderSkipCurrentFrame(VogDecoder* dec);

/* Renders what has been decoded of the current frame into its output:
 * needs an output set and the frame's DC complete (VOG_DECODER_FAILED
 * otherwise). VOG_DECODER_OK on success. */
VOG_EXPORT VogDecoderStatus VogDecoderFlushImage(VogDecoder* dec);

#ifdef __cplusplus
}
#endif

#endif /* VOG_DECODE_H_ */
