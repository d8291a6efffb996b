/* Encoder interface of libvog. */
#ifndef VOG_ENCODE_H_
#define VOG_ENCODE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/export.h"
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

#ifdef __cplusplus
}
#endif

#endif /* VOG_ENCODE_H_ */
