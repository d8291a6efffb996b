// SPDX-License-Identifier: BSD-3-Clause
/* Encoder interface of libvog. */
#ifndef VOG_ENCODE_H_
#define VOG_ENCODE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/cms_interface.h"
#include "vog/codestream_header.h"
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
  /* Downsampling of the colour channels before coding: -1, 1, 2, 4 or 8.
   * -1 (default) is 1, or 2 at distances of 20 and more (which then code
   * at distance 6 + (d - 20) / 4), unless the input is already downsampled.
   * Above 1 it is refused for lossless frames, unless the input is already
   * downsampled (see VogEncoderSetFrameLossless). */
  VOG_OPTION_RESAMPLING = 2,
  /* The same for the extra channels: -1, 1, 2, 4 or 8. -1 (default) takes
   * the colour's factor, and a factor below the colour's is raised to it:
   * at distances of 20 and more the default resampling downsamples the
   * extra channels too, so they are no longer exact. */
  VOG_OPTION_EXTRA_CHANNEL_RESAMPLING = 3,
  /* 0 or 1: the input is already downsampled by the resampling factor.
   * Other values fail without recording an error code. */
  VOG_OPTION_ALREADY_DOWNSAMPLED = 4,
  /* float: ISO speed of synthesised photon noise, 0 (default) for none.
   * Negative values fail without recording an error code; above 0 it is
   * refused for lossless frames. Very high speeds saturate at the strongest
   * noise a frame can carry. */
  VOG_OPTION_PHOTON_NOISE = 5,
  /* -1, 0 or 1: adaptive noise generation. */
  VOG_OPTION_NOISE = 6,
  /* -1, 0 or 1: dot detection. */
  VOG_OPTION_DOTS = 7,
  /* -1, 0 or 1: patch detection. */
  VOG_OPTION_PATCHES = 8,
  /* -1 to 3: iterations of the edge-preserving filter; above 0 refused for
   * lossless frames. */
  VOG_OPTION_EPF = 9,
  /* -1, 0 or 1: the gaborish filter; 1 is refused for lossless frames. */
  VOG_OPTION_GABORISH = 10,
  /* -1, 0 (VarDCT) or 1 (modular coding). No effect on recompressed JPEG
   * frames. */
  VOG_OPTION_MODULAR = 11,
  /* -1, 0 or 1: keep the colour of fully transparent pixels. 0 changes
   * those pixels' colour in lossless frames too. */
  VOG_OPTION_KEEP_INVISIBLE = 12,
  /* -1, 0 or 1: order the groups from the centre outwards. */
  VOG_OPTION_CENTRE_FIRST_GROUP_ORDER = 13,
  /* -1 or a pixel column: centre of the centre-first order (-1: the middle
   * of the frame). The frame's size is not known when the option is set
   * (crops change it from frame to frame): a column past the frame's last
   * one is taken as the last, so that the order starts at the nearest edge. */
  VOG_OPTION_GROUP_ORDER_CENTRE_X = 14,
  /* -1 or a pixel row: the same for the rows. */
  VOG_OPTION_GROUP_ORDER_CENTRE_Y = 15,
  /* -1, 0 or 1: responsive (squeezed) modular coding. A lossy frame whose
   * modular samples leave no room for the squeeze (floats of 30 bits or
   * more, integers of 29 or more; at level 5 floats of 14 bits or more and
   * integers of 13 or more) is coded without it, and so is any frame with
   * float input far outside its integer depth's range (levels more than
   * about 2^29 apart). */
  VOG_OPTION_RESPONSIVE = 16,
  /* -1, 0 or 1: progressive AC coefficients in three passes. */
  VOG_OPTION_THREE_PASS_AC = 17,
  /* -1, 0 or 1: progressive AC coefficients by quantisation in two passes. */
  VOG_OPTION_TWO_PASS_AC = 18,
  /* -1 to 2: progressive DC levels. Ignored for frames whose colour or
   * extra channels are resampled, and for cropped frames wider or taller
   * than the image by a block or more: the DC frames cover the image, and
   * a cropped frame takes its DC from their top-left corner. */
  VOG_OPTION_PROGRESSIVE_DC = 19,
  /* float: -1 (default 95) or 0 to 100: percentage of the colours of the
   * whole image below which a channel palette is used. */
  VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT = 20,
  /* float: -1 (default 80) or 0 to 100: the same for each group. */
  VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT = 21,
  /* -1 (1024) to 70913: largest palette of a modular image. */
  VOG_OPTION_PALETTE_COLOURS = 22,
  /* -1, 0 or 1: lossy palettes; 1 makes lossless frames decode to nearby
   * colours. */
  VOG_OPTION_LOSSY_PALETTE = 23,
  /* -1, 0 XYB, 1 none, 2 YCbCr: the colour transform of lossy VarDCT frames
   * of an image in its own colours (uses_stored_profile 1), which take YCbCr
   * unless 1 is asked (XYB is not theirs to take). Modular frames of such
   * images code their colours as they are, whatever is asked; an image coded
   * in XYB (uses_stored_profile 0) codes XYB. */
  VOG_OPTION_COLOUR_TRANSFORM = 24,
  /* -1 to 41: reversible colour transform of lossless modular coding. */
  VOG_OPTION_LOSSLESS_COLOUR_TRANSFORM = 25,
  /* -1 to 3: modular group size 128 << value. */
  VOG_OPTION_MODULAR_GROUP_SIZE = 26,
  /* -1 to 15: modular predictor. */
  VOG_OPTION_MODULAR_PREDICTOR = 27,
  /* float: -1 (default 50) or 0 to 100: percentage of pixels sampled to
   * learn modular trees. 0 learns nothing from the pixels, lossy frames
   * included, which makes files larger. */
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

/* ------------------------------------------------------------------------
 * The encoder object. */

/* The encoder's version: major * 1000000 + minor * 1000 + patch. */
VOG_EXPORT uint32_t VogEncoderVersion(void);

/* A new encoder, or NULL when `memory_manager` has exactly one of alloc and
 * free set or memory runs out. NULL for `memory_manager` uses the plain heap;
 * the record is copied. The encoder starts with the default colour-management
 * module of libvog_cms, no parallel runner and its output pulled by
 * VogEncoderProcessOutput. Free it with VogEncoderDestroy. */
VOG_EXPORT VogEncoder* VogEncoderCreate(const VogMemoryManager* memory_manager);

/* Brings the encoder back to the state after creation: drops the parallel
 * runner, every frame-settings object (pointers to them become invalid),
 * queued frames and boxes, output not yet taken and the output processor, and
 * every image-wide setting. Keeps the colour-management module, the
 * expert-options switch, the Brotli effort set by VOG_OPTION_BROTLI_EFFORT
 * and the last recorded error code. */
VOG_EXPORT void VogEncoderReset(VogEncoder* enc);

/* Frees the encoder and everything it owns; NULL does nothing. */
VOG_EXPORT void VogEncoderDestroy(VogEncoder* enc);

/* The error code recorded by the last failing call (kept across resets), or
 * VOG_ENCODER_ERROR_NONE when no call has failed. A few failures record no
 * code; their functions say so. */
VOG_EXPORT VogEncoderError VogEncoderGetError(VogEncoder* enc);

/* Uses `cms` (copied; every member must be set) for colour conversions and
 * ICC parsing of later calls and frames. Allowed at any time. */
VOG_EXPORT void VogEncoderSetCms(VogEncoder* enc, VogCmsInterface cms);

/* Runs the encoder's parallel work through `parallel_runner`, which is called
 * with `parallel_runner_opaque`; a NULL runner runs everything on the calling
 * thread. Both must stay valid until the encoder is reset or destroyed. Fails
 * with VOG_ENCODER_ERROR_API_USAGE when a runner is already bound (bind again
 * after VogEncoderReset), with VOG_ENCODER_ERROR_GENERIC when memory runs
 * out. */
VOG_EXPORT VogEncoderStatus VogEncoderSetParallelRunner(VogEncoder* enc,
                                                        VogParallelRunner parallel_runner,
                                                        void* parallel_runner_opaque);

/* Sends all output through `output_processor` (copied) instead of
 * VogEncoderProcessOutput, until the next reset. Fails with
 * VOG_ENCODER_ERROR_API_USAGE after VogEncoderProcessOutput has been called,
 * or when request_buffer, commit_buffer or finalize_position is NULL. */
VOG_EXPORT VogEncoderStatus VogEncoderSetOutputProcessor(VogEncoder* enc,
                                                         VogEncoderOutputProcessor output_processor);

/* Writes output into the caller's buffer: `*next_out` points at the free
 * space and `*avail_out` holds its size; both advance past the bytes written.
 * Returns VOG_ENCODER_SUCCESS when every queued input has been written out,
 * VOG_ENCODER_NEED_MORE_OUTPUT when more space is needed (call again with
 * fresh space; nothing is lost), VOG_ENCODER_ERROR on failure (API_USAGE
 * with an output processor set, NULL arguments, or frames closed before
 * any frame was added, which leaves nothing that makes a file;
 * output-layer failures record no code). */
VOG_EXPORT VogEncoderStatus VogEncoderProcessOutput(VogEncoder* enc, uint8_t** next_out,
                                                    size_t* avail_out);

/* ------------------------------------------------------------------------
 * Image-wide settings. Failures record VOG_ENCODER_ERROR_API_USAGE unless
 * said otherwise. */

/* Fills `info` with the defaults: 8-bit integer samples, 3 colour channels,
 * orientation 1, animation at 10 ticks per second, everything else 0. The
 * padding bytes are left as they are. */
VOG_EXPORT void VogEncoderInitBasicInfo(VogBasicInfo* info);

/* Fills `info` with the defaults for an extra channel of `type`: 8-bit
 * integer samples, everything else 0. */
VOG_EXPORT void VogEncoderInitExtraChannelInfo(VogExtraChannelType type,
                                               VogExtraChannelInfo* info);

/* Sets the image's size, bit depth, orientation, colour channels, extra
 * channel count, alpha (extra channel 0 when alpha_bits is not 0), tone
 * mapping and animation. May be called again; each call overwrites. Fails for
 * a zero size, bit depths that cannot be coded (integers of 1 to 24 bits and
 * floats with 2 to 8 exponent bits and 3 to 24 more bits can be), alpha
 * bits without extra channels, more than 256 extra channels, an orientation
 * outside 1..8, a colour channel count other than 1 or 3, an animation with
 * a zero tick rate, or an image the requested codestream level cannot hold.
 * Values of the steps before a failing one stay stored. */
VOG_EXPORT VogEncoderStatus VogEncoderSetBasicInfo(VogEncoder* enc, const VogBasicInfo* info);

/* Describes extra channel `index` (below num_extra_channels of the basic
 * info). Its name is set separately. Fails for an index out of range, a bit
 * depth that cannot be coded or an image the requested level cannot hold. */
VOG_EXPORT VogEncoderStatus VogEncoderSetExtraChannelInfo(VogEncoder* enc, size_t index,
                                                          const VogExtraChannelInfo* info);

/* Sets the name of extra channel `index` to the `size` bytes at `name`
 * (copied). */
VOG_EXPORT VogEncoderStatus VogEncoderSetExtraChannelName(VogEncoder* enc, size_t index,
                                                          const char* name, size_t size);

/* Chooses the upsampling kernel for `factor` 2, 4 or 8: mode -1 the
 * codestream's default, 0 nearest neighbour, 1 pixel dots. Factor 1 succeeds
 * without effect. Other factors and modes below -1 fail with API_USAGE,
 * modes above 1 with NOT_SUPPORTED. */
VOG_EXPORT VogEncoderStatus VogEncoderSetUpsamplingMode(VogEncoder* enc, int64_t factor,
                                                        int64_t mode);

/* Sets the image's colour encoding. Allowed once per encoder life (until a
 * reset), after VogEncoderSetBasicInfo; a grey encoding needs 1 colour
 * channel, any other 3. An encoding with invalid values fails with GENERIC. */
VOG_EXPORT VogEncoderStatus VogEncoderSetColorEncoding(VogEncoder* enc,
                                                       const VogColorEncoding* color);

/* Sets the image's colour as an ICC profile (the `size` bytes are copied),
 * in place of VogEncoderSetColorEncoding and under the same conditions. A
 * size of 0, a profile the colour-management module cannot parse, or one
 * whose channel count differs from the basic info fail with BAD_INPUT. */
VOG_EXPORT VogEncoderStatus VogEncoderSetICCProfile(VogEncoder* enc, const uint8_t* icc_profile,
                                                    size_t size);

/* Forces (or stops forcing) the container format. Refused once output has
 * started. */
VOG_EXPORT VogEncoderStatus VogEncoderUseContainer(VogEncoder* enc, VogBool use_container);

/* Stores JPEG reconstruction data for JPEG frames, so that the original file
 * can be rebuilt. Refused once output has started. */
VOG_EXPORT VogEncoderStatus VogEncoderStoreJPEGMetadata(VogEncoder* enc,
                                                        VogBool store_jpeg_metadata);

/* Declares that metadata boxes will be added (which needs the container).
 * Refused once output has started; cannot be undone. */
VOG_EXPORT VogEncoderStatus VogEncoderUseBoxes(VogEncoder* enc);

/* Requests codestream level 5 or 10, or -1 for the lowest that holds the
 * image. Other values fail with NOT_SUPPORTED; a change once output has
 * started with API_USAGE. Frame settings made earlier keep the old level. */
VOG_EXPORT VogEncoderStatus VogEncoderSetCodestreamLevel(VogEncoder* enc, int level);

/* The lowest codestream level (5 or 10) that can hold the image as set so
 * far, or -1 when none can. Records no error. */
VOG_EXPORT int VogEncoderGetRequiredCodestreamLevel(const VogEncoder* enc);

/* Allows settings meant for experts, such as effort 11. */
VOG_EXPORT void VogEncoderAllowExpertOptions(VogEncoder* enc);

/* Fills `color` with sRGB (grey when `is_gray` is not 0). */
VOG_EXPORT void VogColorEncodingSetToSRGB(VogColorEncoding* color, VogBool is_gray);

/* Fills `color` with linear sRGB (grey when `is_gray` is not 0). */
VOG_EXPORT void VogColorEncodingSetToLinearSRGB(VogColorEncoding* color, VogBool is_gray);

/* ------------------------------------------------------------------------
 * Frame settings. A queued frame copies the settings it is added with.
 * Failures record VOG_ENCODER_ERROR_API_USAGE in the owning encoder unless
 * said otherwise. */

/* New frame settings owned by `enc`, with every default or, when `source` is
 * not NULL, a copy of its values (options, header, name, blending, bit depth,
 * frame-index mark and statistics target). Either way they take the
 * encoder's current codestream level and one extra-channel distance per
 * extra channel. NULL when memory runs out (no code recorded). */
VOG_EXPORT VogEncoderFrameSettings* VogEncoderFrameSettingsCreate(
    VogEncoder* enc, const VogEncoderFrameSettings* source);

/* Lossless coding of the frame. Refused for images whose basic info asks for
 * XYB coding (uses_stored_profile 0). Options that would make the frame
 * decode to other samples (VOG_OPTION_GABORISH 1, VOG_OPTION_EPF above 0,
 * VOG_OPTION_PHOTON_NOISE above 0, VOG_OPTION_RESAMPLING or
 * VOG_OPTION_EXTRA_CHANNEL_RESAMPLING above 1 without
 * VOG_OPTION_ALREADY_DOWNSAMPLED) are refused with API_USAGE: by their setter
 * once the settings are lossless (the settings stay as they were), or, when
 * set before, by the call that adds the frame. Their defaults and -1 are
 * never refused. */
VOG_EXPORT VogEncoderStatus VogEncoderSetFrameLossless(VogEncoderFrameSettings* frame_settings,
                                                       VogBool lossless);

/* Target perceptual distance: 0 lossless, 1 visually lossless, at most 25.
 * Values between 0 and 0.01 become 0.01; values outside 0..25 are refused.
 * Float colour that modular coding codes in the image's own colours loses
 * as float extra channels do (see VogEncoderSetExtraChannelDistance). */
VOG_EXPORT VogEncoderStatus VogEncoderSetFrameDistance(VogEncoderFrameSettings* frame_settings,
                                                       float distance);

/* The distance of extra channel `index`: -1 (the frame's distance) or as in
 * VogEncoderSetFrameDistance; extra channels are coded exactly (distance
 * 0) unless this is called, or unless they are downsampled (see
 * VOG_OPTION_EXTRA_CHANNEL_RESAMPLING, which frame distances of 20 and
 * more turn on by default). A lossy channel of float samples loses
 * about what an integer channel of its significand's bits would, relative
 * to each value: its values move by at most a factor of 2 (which distances
 * from about 10 up reach) and keep their sign. Float samples its format
 * cannot hold (from a float32 buffer of a 16-bit float channel) are rounded
 * to the format's nearest value; a float channel coded exactly refuses
 * them when the frame is encoded. Float channels that modular coding
 * transforms first (a squeeze, see VOG_OPTION_RESPONSIVE, a palette or a
 * colour transform) are coded exactly. */
VOG_EXPORT VogEncoderStatus VogEncoderSetExtraChannelDistance(
    VogEncoderFrameSettings* frame_settings, size_t index, float distance);

/* The distance that corresponds to a quality of 0 to 100 (100 lossless, 90
 * distance 1, 30 distance 6.4, 0 distance 25). */
VOG_EXPORT float VogEncoderDistanceFromQuality(float quality);

/* Sets integer option `option`, one of VogEncoderOptionId; it is taken as a
 * plain integer so that any value can be passed. Unknown ids, negative ones
 * included, and the float options fail with NOT_SUPPORTED. */
VOG_EXPORT VogEncoderStatus VogEncoderFrameSettingsSetOption(
    VogEncoderFrameSettings* frame_settings, int32_t option, int64_t value);

/* Sets float option `option` (VOG_OPTION_PHOTON_NOISE and the three
 * percentages, see VogEncoderOptionId); other ids fail with NOT_SUPPORTED. */
VOG_EXPORT VogEncoderStatus VogEncoderFrameSettingsSetFloatOption(
    VogEncoderFrameSettings* frame_settings, int32_t option, float value);

/* Fills `frame_header` with the defaults: everything 0 except is_last 1. */
VOG_EXPORT void VogEncoderInitFrameHeader(VogFrameHeader* frame_header);

/* Fills `blend_info` with the defaults: everything 0 (replace). */
VOG_EXPORT void VogEncoderInitBlendInfo(VogBlendInfo* blend_info);

/* Sets the header of the next frames (copied) and clears the frame name, which
 * must be set again afterwards. Refused for a blend source above 3 or a
 * non-zero blend alpha channel that is not an extra channel. */
VOG_EXPORT VogEncoderStatus VogEncoderSetFrameHeader(VogEncoderFrameSettings* frame_settings,
                                                     const VogFrameHeader* frame_header);

/* Blending of extra channel `index` (below the number of extra channels). */
VOG_EXPORT VogEncoderStatus VogEncoderSetExtraChannelBlendInfo(
    VogEncoderFrameSettings* frame_settings, size_t index, const VogBlendInfo* blend_info);

/* Sets the frame name from a zero-terminated string (NULL is the empty name);
 * names of 1072 bytes or more are refused. */
VOG_EXPORT VogEncoderStatus VogEncoderSetFrameName(VogEncoderFrameSettings* frame_settings,
                                                   const char* frame_name);

/* How the samples of input buffers are read: VOG_BIT_DEPTH_FROM_PIXEL_FORMAT
 * or VOG_BIT_DEPTH_FROM_CODESTREAM. Other types fail without recording an
 * error code. At the codestream's depth, uint8 buffers are read only for 1
 * to 8 bits and uint16 buffers only for 9 to 16 (a uint16 buffer of an
 * 8-bit image, or a uint8 one of a 10-bit image, is refused); the call that
 * hands such a buffer over refuses it. */
VOG_EXPORT VogEncoderStatus VogEncoderSetFrameBitDepth(VogEncoderFrameSettings* frame_settings,
                                                       const VogBitDepth* bit_depth);

/* Calls `callback` with `opaque` for intermediate images of frames encoded
 * with these settings; NULL turns it off. */
VOG_EXPORT void VogEncoderSetDebugImageCallback(VogEncoderFrameSettings* frame_settings,
                                                VogDebugImageCallback callback, void* opaque);

/* Queues a frame from a caller pixel buffer of `size` bytes with the frame
 * settings as they are now. The buffer holds the colour channels, with alpha
 * as the last channel of a 2- or 4-channel format (the image's first alpha
 * extra channel); it is copied before the call returns. Returns
 * VOG_ENCODER_SUCCESS, or VOG_ENCODER_ERROR recording GENERIC when the
 * frame's size cannot be worked out or memory runs out, and API_USAGE for:
 * pixel formats with other than 1 to 4 channels, unknown data types or byte
 * orders, buffers shorter than the format and frame size ask for, a channel
 * count that does not match the image's colour channels, interleaved alpha
 * in an image without extra channels, lossless settings for an image coded
 * in XYB or with an option that changes the samples (see
 * VogEncoderSetFrameLossless), integer buffers that cannot be read at the
 * frame's bit depth (see VogEncoderSetFrameBitDepth), no basic info set yet,
 * or frames already closed. Samples of a float channel coded exactly that
 * its format cannot hold (a float32 or integer buffer for a 16-bit float
 * channel) are found only when the frame is encoded, which then fails. */
VOG_EXPORT VogEncoderStatus VogEncoderAddImageFrame(const VogEncoderFrameSettings* frame_settings,
                                                    const VogPixelFormat* pixel_format,
                                                    const void* buffer, size_t size);

/* Queues the JPEG file of `size` bytes for lossless recompression: its
 * coefficients become the frame. Before any basic info or colour encoding is
 * set, they are taken from the file (its size, 8 bits, its ICC profile or
 * sRGB/grey, the Exif orientation). Its Exif and XMP segments are queued as
 * "Exif" and "xml " boxes when the frame settings keep them; with
 * VogEncoderStoreJPEGMetadata the reconstruction data is stored so that the
 * decoder can give back the identical file. Files that are not baseline or
 * progressive Huffman-coded JPEGs of 1 or 3 components with sampling factors
 * 1 or 2, or whose DC values cannot be rebuilt exactly, fail with BAD_INPUT;
 * a box that cannot be queued fails the call. */
VOG_EXPORT VogEncoderStatus VogEncoderAddJPEGFrame(const VogEncoderFrameSettings* frame_settings,
                                                   const uint8_t* buffer, size_t size);

/* A frame's pixels as the caller hands them out, rectangle by rectangle.
 * The format callbacks start from {4 channels (1 for extra channels), u8,
 * native order, no alignment} and may change it; the data callbacks return
 * the first row of the rectangle and its row stride in bytes in
 * `row_offset`, or NULL when they cannot, which fails the frame (read
 * before the call returns, an extra channel without data is left out and
 * the frame fails when it is encoded, in VogEncoderProcessOutput); every
 * buffer returned is given back through release_buffer. */
typedef struct {
  void* opaque;
  void (*colour_pixel_format)(void* opaque, VogPixelFormat* pixel_format);
  const void* (*colour_data)(void* opaque, size_t xpos, size_t ypos, size_t xsize, size_t ysize,
                             size_t* row_offset);
  void (*extra_channel_pixel_format)(void* opaque, size_t index, VogPixelFormat* pixel_format);
  const void* (*extra_channel_data)(void* opaque, size_t index, size_t xpos, size_t ypos,
                                    size_t xsize, size_t ysize, size_t* row_offset);
  void (*release_buffer)(void* opaque, const void* buffer);
} VogChunkedFrameInputSource;

/* Queues a frame read through `source`. Without an output processor the
 * pixels are read before the call returns; with one they are read when the
 * frame is encoded, during VogEncoderFlushInput (which this call runs), so
 * the source must stay valid until then. A non-zero `is_last_frame` closes
 * frames and boxes. Refused as VogEncoderAddImageFrame refuses; with an
 * output processor, extra-channel formats that cannot be read at the
 * frame's bit depth fail when the frame is encoded. */
VOG_EXPORT VogEncoderStatus VogEncoderAddChunkedFrame(
    const VogEncoderFrameSettings* frame_settings, VogBool is_last_frame,
    VogChunkedFrameInputSource source);

/* Supplies the samples of extra channel `index` of the last queued frame
 * from a buffer of one channel per pixel (the format's channel count is
 * ignored); the buffer is copied. Fails with API_USAGE for an index at or
 * above the number of extra channels, before the basic info and the colour
 * encoding are set, when the last queued input is not a frame that takes
 * buffers (a box, or a frame prepared for the fast lossless encoder), after
 * frames are closed, or for a buffer shorter than the format and frame size
 * ask for or that cannot be read at the frame's bit depth (see
 * VogEncoderSetFrameBitDepth). */
VOG_EXPORT VogEncoderStatus VogEncoderSetExtraChannelBuffer(
    const VogEncoderFrameSettings* frame_settings, const VogPixelFormat* pixel_format,
    const void* buffer, size_t size, uint32_t index);

/* Queues a metadata box of type `type` (4 bytes) with a copy of the `size`
 * bytes at `contents`; with `compress_box` it is written Brotli-compressed
 * inside a "brob" box. Returns VOG_ENCODER_SUCCESS, or VOG_ENCODER_ERROR
 * recording API_USAGE without VogEncoderUseBoxes, after boxes are closed,
 * for NULL contents of a non-zero size, for the types the container itself
 * uses ("JXL ", "ftyp", "jxlc", "jxlp", "jxll", "jxli"), and with
 * `compress_box` for types starting "jxl", "jbrd" and "brob"; GENERIC when
 * memory runs out. */
VOG_EXPORT VogEncoderStatus VogEncoderAddBox(VogEncoder* enc, const char type[4],
                                             const uint8_t* contents, size_t size,
                                             VogBool compress_box);

/* No frame (CloseFrames), no box (CloseBoxes) or no input at all (CloseInput)
 * follows. The last frame is only marked as last once frames are closed.
 * NULL does nothing. */
VOG_EXPORT void VogEncoderCloseFrames(VogEncoder* enc);
VOG_EXPORT void VogEncoderCloseBoxes(VogEncoder* enc);
VOG_EXPORT void VogEncoderCloseInput(VogEncoder* enc);

/* With an output processor: encodes every queued input into it. Returns
 * VOG_ENCODER_SUCCESS once the queue is empty; VOG_ENCODER_ERROR recording
 * API_USAGE without an output processor or once frames are closed without
 * any frame added (see VogEncoderProcessOutput), or when encoding an input
 * fails (that input is dropped from the queue; see VogEncoderGetError for
 * the code, which output-layer failures leave unset). */
VOG_EXPORT VogEncoderStatus VogEncoderFlushInput(VogEncoder* enc);

#ifdef __cplusplus
}
#endif

#endif /* VOG_ENCODE_H_ */
