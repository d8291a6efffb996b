/* Decoder interface of libvog. */
#ifndef VOG_DECODE_H_
#define VOG_DECODE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/cms_interface.h"
#include "vog/codestream_header.h"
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
  /* The reconstructed JPEG file is complete in the JPEG buffer. */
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
 * (or NaN), else VOG_DECODER_OK. Allowed at any time. */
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

#ifdef __cplusplus
}
#endif

#endif /* VOG_DECODE_H_ */
