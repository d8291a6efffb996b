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
