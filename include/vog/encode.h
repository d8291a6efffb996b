/* Encoder interface of libvog. */
#ifndef VOG_ENCODE_H_
#define VOG_ENCODE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/cms_interface.h"
#include "vog/color_encoding.h"
#include "vog/export.h"
#include "vog/memory_manager.h"
#include "vog/parallel_runner.h"
#include "vog/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of encoder functions: 0 success, 1 failure (the error code is then
 * recorded in the encoder), and for VogEncoderProcessOutput also 2 when more
 * output space is needed. */
typedef enum {
  VOG_ENCODER_SUCCESS = 0,
  VOG_ENCODER_ERROR = 1,
  VOG_ENCODER_NEED_MORE_OUTPUT = 2,
} VogEncoderStatus;

/* Error code recorded by a failing encoder function; see VogEncoderGetError. */
typedef enum {
  VOG_ENCODER_ERROR_NONE = 0,
  /* Generic failure, for example an allocation that failed. */
  VOG_ENCODER_ERROR_GENERIC = 1,
  /* Building the JPEG reconstruction data failed while JPEG metadata is stored. */
  VOG_ENCODER_ERROR_JPEG_DATA = 3,
  /* The input (pixels, JPEG file or box) is invalid. */
  VOG_ENCODER_ERROR_BAD_INPUT = 4,
  /* The requested setting or feature is not supported. */
  VOG_ENCODER_ERROR_NOT_SUPPORTED = 128,
  /* The functions were called in a wrong order or with wrong arguments. */
  VOG_ENCODER_ERROR_API_USAGE = 129,
} VogEncoderError;

/* The encoder object. Create it with VogEncoderCreate and free it with
 * VogEncoderDestroy. One thread at a time may use an encoder. */
typedef struct VogEncoderStruct VogEncoder;

/* Settings that can change from frame to frame, made with
 * VogEncoderFrameSettingsCreate. The encoder owns them: they stay valid until
 * VogEncoderReset or VogEncoderDestroy of their encoder. */
typedef struct VogEncoderFrameSettingsStruct VogEncoderFrameSettings;

/* Integer options of VogEncoderFrameSettingsSetOption (and the float options
 * of VogEncoderFrameSettingsSetFloatOption, marked "float"). -1 leaves the
 * choice to the encoder wherever the range includes it. Values outside the
 * range are refused; the refusal code is VOG_ENCODER_ERROR_API_USAGE unless
 * said otherwise. */
typedef enum {
  /* Effort 1 (fastest) to 10 (slowest), default 7; 11 only after
   * VogEncoderAllowExpertOptions. Out of range: NOT_SUPPORTED. */
  VOG_OPTION_EFFORT = 0,
  /* 0 (default) to 4: higher values trade density for decoding speed.
   * Out of range: NOT_SUPPORTED. */
  VOG_OPTION_DECODING_SPEED = 1,
  /* Downsampling of the colour channels before coding: -1, 1, 2, 4 or 8. */
  VOG_OPTION_RESAMPLING = 2,
  /* The same for the extra channels: -1, 1, 2, 4 or 8. */
  VOG_OPTION_EXTRA_CHANNEL_RESAMPLING = 3,
  /* 0 or 1: the input is already downsampled by the resampling factor.
   * Other values fail without recording an error code. */
  VOG_OPTION_ALREADY_DOWNSAMPLED = 4,
  /* float: ISO speed of synthesised photon noise, 0 (default) for none.
   * Negative values fail without recording an error code. */
  VOG_OPTION_PHOTON_NOISE = 5,
  /* -1, 0 or 1: adaptive noise generation. */
  VOG_OPTION_NOISE = 6,
  /* -1, 0 or 1: dot detection. */
  VOG_OPTION_DOTS = 7,
  /* -1, 0 or 1: patch detection. */
  VOG_OPTION_PATCHES = 8,
  /* -1 to 3: iterations of the edge-preserving filter. */
  VOG_OPTION_EPF = 9,
  /* -1, 0 or 1: the gaborish filter. */
  VOG_OPTION_GABORISH = 10,
  /* -1, 0 (VarDCT) or 1 (modular coding). */
  VOG_OPTION_MODULAR = 11,
  /* -1, 0 or 1: keep the colour of fully transparent pixels. */
  VOG_OPTION_KEEP_INVISIBLE = 12,
  /* -1, 0 or 1: order the groups from the centre outwards. */
  VOG_OPTION_CENTRE_FIRST_GROUP_ORDER = 13,
  /* -1 or a pixel column: centre of the centre-first order. */
  VOG_OPTION_GROUP_ORDER_CENTRE_X = 14,
  /* -1 or a pixel row: centre of the centre-first order. */
  VOG_OPTION_GROUP_ORDER_CENTRE_Y = 15,
  /* -1, 0 or 1: responsive (squeezed) modular coding. */
  VOG_OPTION_RESPONSIVE = 16,
  /* -1, 0 or 1: progressive AC coefficients in three passes. */
  VOG_OPTION_THREE_PASS_AC = 17,
  /* -1, 0 or 1: progressive AC coefficients by quantisation in two passes. */
  VOG_OPTION_TWO_PASS_AC = 18,
  /* -1 to 2: progressive DC levels. */
  VOG_OPTION_PROGRESSIVE_DC = 19,
  /* float: -1 (default 95) or 0 to 100: percentage of the colours of the
   * whole image below which a channel palette is used. */
  VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT = 20,
  /* float: -1 (default 80) or 0 to 100: the same for each group. */
  VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT = 21,
  /* -1 (1024) to 70913: largest palette of a modular image. */
  VOG_OPTION_PALETTE_COLOURS = 22,
  /* -1, 0 or 1: lossy palettes. */
  VOG_OPTION_LOSSY_PALETTE = 23,
  /* -1 (0), 0 XYB, 1 none, 2 YCbCr. */
  VOG_OPTION_COLOUR_TRANSFORM = 24,
  /* -1 to 41: reversible colour transform of lossless modular coding. */
  VOG_OPTION_LOSSLESS_COLOUR_TRANSFORM = 25,
  /* -1 to 3: modular group size 128 << value. */
  VOG_OPTION_MODULAR_GROUP_SIZE = 26,
  /* -1 to 15: modular predictor. */
  VOG_OPTION_MODULAR_PREDICTOR = 27,
  /* float: -1 (default 50) or 0 to 100: percentage of pixels sampled to
   * learn modular trees. */
  VOG_OPTION_TREE_LEARNING_PERCENT = 28,
  /* -1 (0) to 11: earlier channels whose values serve as tree properties. */
  VOG_OPTION_PREVIOUS_CHANNEL_PROPERTIES = 29,
  /* -1, 0 or 1: chroma from luma when recompressing JPEG files (-1 is on). */
  VOG_OPTION_JPEG_CHROMA_FROM_LUMA = 30,
  /* 0 or 1: record the frame in the frame index box (either value marks it).
   * Out of range: NOT_SUPPORTED. */
  VOG_OPTION_FRAME_INDEX = 31,
  /* -1 to 11: Brotli quality of compressed boxes and JPEG reconstruction
   * data; also sets the encoder's value. */
  VOG_OPTION_BROTLI_EFFORT = 32,
  /* -1, 0 or 1: compress the metadata boxes taken from JPEG files (-1 is on). */
  VOG_OPTION_COMPRESS_BOXES = 33,
  /* -1 to 3: how much of a large frame may be encoded at once.
   * Out of range: NOT_SUPPORTED. */
  VOG_OPTION_BUFFERING = 34,
  /* -1, 0 or 1: keep the Exif data of JPEG files (-1 is on). */
  VOG_OPTION_KEEP_EXIF = 35,
  /* -1, 0 or 1: keep the XMP data of JPEG files (-1 is on). */
  VOG_OPTION_KEEP_XMP = 36,
  /* -1, 0 or 1: keep the JUMBF data of JPEG files (-1 is on). */
  VOG_OPTION_KEEP_JUMBF = 37,
  /* 0 or 1 (default): heuristics over the whole image rather than per chunk.
   * Out of range: NOT_SUPPORTED. */
  VOG_OPTION_FULL_IMAGE_HEURISTICS = 38,
  /* 0 (default) or 1: turn off the perceptual optimisations; 1 is refused
   * with API_USAGE (the value stays stored) for images coded in XYB.
   * Out of range: NOT_SUPPORTED. */
  VOG_OPTION_PERCEPTUAL_TOOLS_OFF = 39,
} VogEncoderOptionId;

/* Receives intermediate images of the encoder for debugging: `label` names
 * the image (a zero-terminated string valid during the call), `pixels` holds
 * xsize * ysize * 3 samples of 16 bits, interleaved R, G, B, big-endian, in
 * the colour encoding `color`. Called on the thread that encodes. */
typedef void (*VogDebugImageCallback)(void* opaque, const char* label, size_t xsize,
                                      size_t ysize, const VogColorEncoding* color,
                                      const uint16_t* pixels);

/* Where the encoder writes its output when the caller does not pull it with
 * VogEncoderProcessOutput. The record is copied by VogEncoderSetOutputProcessor;
 * `opaque` is handed back unchanged to every callback. All callbacks run on
 * the thread that called the encoder function producing the output. */
typedef struct {
  /* Handed back as the first argument of every callback. */
  void* opaque;
  /* Returns a buffer for the next output bytes and writes its size to
   * `*size`, which holds the size the encoder would like on entry. The
   * buffer may be smaller or larger than asked. NULL or a size of 0 means no
   * output is possible now: the encoding call then fails and the encoder
   * requests no further buffer. Required. */
  void* (*request_buffer)(void* opaque, size_t* size);
  /* The first `written_bytes` bytes of the buffer last returned by
   * request_buffer hold output; the rest of it is given back. Called exactly
   * once per returned buffer (with 0 when the encoder uses none of it).
   * Required. */
  void (*commit_buffer)(void* opaque, size_t written_bytes);
  /* The next buffer starts at absolute output position `position` (the
   * encoder goes back to patch box headers). Optional: without it the encoder
   * holds back bytes that may still change until they are final, and hands
   * out all output strictly in order. */
  void (*seek)(void* opaque, uint64_t position);
  /* All output before `position` is final and will not be changed by a later
   * seek. Required. */
  void (*finalize_position)(void* opaque, uint64_t position);
} VogEncoderOutputProcessor;

#ifdef __cplusplus
}
#endif

#endif /* VOG_ENCODE_H_ */
