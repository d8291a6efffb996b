// SPDX-License-Identifier: BSD-3-Clause
/* Public records that describe an image, its extra channels, its frames and
 * the pixel formats of caller buffers. The decoder fills them; the encoder
 * takes them. */
#ifndef VOG_CODESTREAM_HEADER_H_
#define VOG_CODESTREAM_HEADER_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sample type of a caller buffer. Values 1 and 4 are unused and refused. */
typedef enum {
  /* 32-bit IEEE float. */
  VOG_DATA_TYPE_FLOAT32 = 0,
  /* Unsigned 8-bit integer. */
  VOG_DATA_TYPE_UINT8 = 2,
  /* Unsigned 16-bit integer. */
  VOG_DATA_TYPE_UINT16 = 3,
  /* 16-bit IEEE half float. */
  VOG_DATA_TYPE_FLOAT16 = 5,
} VogDataType;

/* Byte order of multi-byte samples in a caller buffer. */
typedef enum {
  VOG_ENDIAN_NATIVE = 0,
  VOG_ENDIAN_LITTLE = 1,
  VOG_ENDIAN_BIG = 2,
} VogEndianness;

/* Layout of the pixels of a caller buffer. */
typedef struct {
  /* Interleaved channels per pixel, 1 to 4: grey, grey + alpha, RGB, RGBA. */
  uint32_t num_channels;
  VogDataType data_type;
  VogEndianness endianness;
  /* Each row starts at a multiple of this many bytes; 0 or 1 packs rows. */
  size_t row_alignment;
} VogPixelFormat;

/* How the bits per sample of an output buffer are chosen. */
typedef enum {
  /* The full range of the pixel format's data type. */
  VOG_BIT_DEPTH_FROM_PIXEL_FORMAT = 0,
  /* The bit depth the image was coded with. */
  VOG_BIT_DEPTH_FROM_CODESTREAM = 1,
  /* bits_per_sample and exponent_bits_per_sample of the record. */
  VOG_BIT_DEPTH_CUSTOM = 2,
} VogBitDepthType;

typedef struct {
  VogBitDepthType type;
  /* Used with VOG_BIT_DEPTH_CUSTOM. */
  uint32_t bits_per_sample;
  /* Used with VOG_BIT_DEPTH_CUSTOM; 0 for integer samples. */
  uint32_t exponent_bits_per_sample;
} VogBitDepth;

/* Image orientation as stored (EXIF numbering): 1 is upright, 2 to 4 are
 * mirrors and a half turn, 5 to 8 exchange width and height. */
typedef enum {
  VOG_ORIENTATION_UPRIGHT = 1,
  VOG_ORIENTATION_MIRRORED = 2,
  VOG_ORIENTATION_ROTATED_180 = 3,
  VOG_ORIENTATION_MIRRORED_VERTICALLY = 4,
  VOG_ORIENTATION_TRANSPOSED = 5,
  VOG_ORIENTATION_ROTATED_90_CW = 6,
  VOG_ORIENTATION_ANTI_TRANSPOSED = 7,
  VOG_ORIENTATION_ROTATED_90_CCW = 8,
} VogOrientation;

/* Kind of an extra channel. */
typedef enum {
  VOG_EXTRA_CHANNEL_ALPHA = 0,
  VOG_EXTRA_CHANNEL_DEPTH = 1,
  VOG_EXTRA_CHANNEL_SPOT_COLOR = 2,
  VOG_EXTRA_CHANNEL_SELECTION_MASK = 3,
  VOG_EXTRA_CHANNEL_BLACK = 4,
  VOG_EXTRA_CHANNEL_CFA = 5,
  VOG_EXTRA_CHANNEL_THERMAL = 6,
  VOG_EXTRA_CHANNEL_OPTIONAL = 16,
} VogExtraChannelType;

/* Size of the preview image. */
typedef struct {
  uint32_t xsize;
  uint32_t ysize;
} VogPreviewHeader;

/* Timing of an animation. */
typedef struct {
  /* Ticks per second as a fraction. */
  uint32_t tps_numerator;
  uint32_t tps_denominator;
  /* 0 repeats forever. */
  uint32_t num_loops;
  VogBool have_timecodes;
} VogAnimationHeader;

/* Image-wide information, available after VOG_EVENT_IMAGE_INFO. */
typedef struct {
  /* The input started with the container signature. */
  VogBool have_container;
  /* Image size in pixels; exchanged for orientations 5 to 8 unless the
   * decoder keeps the orientation. */
  uint32_t xsize;
  uint32_t ysize;
  /* Bit depth of the colour samples; exponent bits are 0 for integers. */
  uint32_t bits_per_sample;
  uint32_t exponent_bits_per_sample;
  /* Peak luminance in cd/m²: the decoder's desired intensity target when one
   * was set, else the image's. */
  float intensity_target;
  float min_nits;
  VogBool relative_to_max_display;
  float linear_below;
  /* The samples are in the stored colour encoding (the image is not coded in
   * the codec's internal XYB space). */
  VogBool uses_stored_profile;
  VogBool have_preview;
  VogBool have_animation;
  /* 1 when the decoder undoes the orientation (the default). */
  VogOrientation orientation;
  /* 1 for grey, 3 for colour. */
  uint32_t num_color_channels;
  uint32_t num_extra_channels;
  /* Of the first alpha channel; all 0 without one. */
  uint32_t alpha_bits;
  uint32_t alpha_exponent_bits;
  VogBool alpha_premultiplied;
  /* All 0 without a preview. */
  VogPreviewHeader preview;
  /* All 0 without an animation. */
  VogAnimationHeader animation;
  /* The intended display size; the image size when none is stored. Never
   * exchanged for the orientation. */
  uint32_t intrinsic_xsize;
  uint32_t intrinsic_ysize;
  /* Zero; room for later fields. */
  uint8_t reserved[100];
} VogBasicInfo;

/* Description of one extra channel. */
typedef struct {
  VogExtraChannelType type;
  uint32_t bits_per_sample;
  /* 0 for integer samples. */
  uint32_t exponent_bits_per_sample;
  /* The channel is subsampled by 2^dim_shift in each direction. */
  uint32_t dim_shift;
  /* Bytes of the channel's name, without a terminator. */
  uint32_t name_length;
  /* Alpha channels: the colour samples are premultiplied by it. */
  VogBool alpha_premultiplied;
  /* Spot colours: red, green, blue and solidity. */
  float spot_color[4];
  /* Colour-filter-array channels: which filter. */
  uint32_t cfa_channel;
} VogExtraChannelInfo;

/* How a frame or an extra channel is blended onto what lies below. */
typedef struct {
  /* Blend mode as coded: 0 replace, 1 add, 2 blend, 3 multiply-add, 4 multiply. */
  uint32_t blend_mode;
  /* Reference slot of the image below. */
  uint32_t source;
  /* Index of the extra channel that serves as alpha. */
  uint32_t alpha;
  VogBool clamp;
} VogBlendInfo;

/* Position and blending of a frame. */
typedef struct {
  /* The frame does not cover the whole image. */
  VogBool have_crop;
  int32_t crop_x0;
  int32_t crop_y0;
  uint32_t xsize;
  uint32_t ysize;
  VogBlendInfo blend_info;
  /* Reference slot the frame is saved into. */
  uint32_t save_as_reference;
} VogLayerInfo;

/* Header of the current frame, available after VOG_EVENT_FRAME_START. */
typedef struct {
  /* In animation ticks; 0 without an animation. */
  uint32_t duration;
  /* 0 unless the animation has timecodes. */
  uint32_t timecode;
  /* Bytes of the frame's name, without a terminator. */
  uint32_t name_length;
  VogBool is_last;
  VogLayerInfo layer_info;
} VogFrameHeader;

#ifdef __cplusplus
}
#endif

#endif /* VOG_CODESTREAM_HEADER_H_ */
