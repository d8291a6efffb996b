/* Decoder interface of libvog. */
#ifndef VOG_DECODE_H_
#define VOG_DECODE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/export.h"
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

#ifdef __cplusplus
}
#endif

#endif /* VOG_DECODE_H_ */
