// SPDX-License-Identifier: BSD-3-Clause
/* Public description of an image's colour: colour space, white point,
 * primaries, transfer function and rendering intent. The numeric values are
 * those coded in the codestream. */
#ifndef VOG_COLOR_ENCODING_H_
#define VOG_COLOR_ENCODING_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VOG_COLOR_SPACE_RGB = 0,
  VOG_COLOR_SPACE_GRAY = 1,
  VOG_COLOR_SPACE_XYB = 2,
  VOG_COLOR_SPACE_UNKNOWN = 3,
} VogColorSpace;

typedef enum {
  VOG_WHITE_POINT_D65 = 1,
  /* The white point is given by white_point_xy. */
  VOG_WHITE_POINT_CUSTOM = 2,
  VOG_WHITE_POINT_E = 10,
  VOG_WHITE_POINT_DCI = 11,
} VogWhitePoint;

typedef enum {
  VOG_PRIMARIES_SRGB = 1,
  /* The primaries are given by primaries_red_xy, _green_xy and _blue_xy. */
  VOG_PRIMARIES_CUSTOM = 2,
  VOG_PRIMARIES_2100 = 9,
  VOG_PRIMARIES_P3 = 11,
} VogPrimaries;

typedef enum {
  VOG_TRANSFER_FUNCTION_709 = 1,
  VOG_TRANSFER_FUNCTION_UNKNOWN = 2,
  VOG_TRANSFER_FUNCTION_LINEAR = 8,
  VOG_TRANSFER_FUNCTION_SRGB = 13,
  VOG_TRANSFER_FUNCTION_PQ = 16,
  VOG_TRANSFER_FUNCTION_DCI = 17,
  VOG_TRANSFER_FUNCTION_HLG = 18,
  /* A pure power curve whose exponent is VogColorEncoding.gamma. */
  VOG_TRANSFER_FUNCTION_GAMMA = 65535,
} VogTransferFunction;

typedef enum {
  VOG_RENDERING_INTENT_PERCEPTUAL = 0,
  VOG_RENDERING_INTENT_RELATIVE = 1,
  VOG_RENDERING_INTENT_SATURATION = 2,
  VOG_RENDERING_INTENT_ABSOLUTE = 3,
} VogRenderingIntent;

/* A colour encoding described by fields. Chromaticities are CIE xy. */
typedef struct {
  VogColorSpace color_space;
  VogWhitePoint white_point;
  /* Used when white_point is VOG_WHITE_POINT_CUSTOM. */
  double white_point_xy[2];
  /* Ignored for grey and XYB colour spaces. */
  VogPrimaries primaries;
  /* Used when primaries is VOG_PRIMARIES_CUSTOM. */
  double primaries_red_xy[2];
  double primaries_green_xy[2];
  double primaries_blue_xy[2];
  VogTransferFunction transfer_function;
  /* Exponent of the power curve when transfer_function is
   * VOG_TRANSFER_FUNCTION_GAMMA, in (0, 1]: 1/2.2 for a "gamma 2.2" curve. */
  double gamma;
  VogRenderingIntent rendering_intent;
} VogColorEncoding;

#ifdef __cplusplus
}
#endif

#endif /* VOG_COLOR_ENCODING_H_ */
