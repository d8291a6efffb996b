// SPDX-License-Identifier: BSD-3-Clause
/* The colour-management contract. The codec never converts colours itself:
 * every conversion goes through a VogCmsInterface record, either the default
 * one of libvog_cms (VogGetDefaultCms) or one of the caller's. */
#ifndef VOG_CMS_INTERFACE_H_
#define VOG_CMS_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/color_encoding.h"
#include "vog/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One side of a colour transform. */
typedef struct {
  /* ICC profile bytes; valid until destroy_transform. */
  const uint8_t* icc_data;
  size_t icc_size;
  /* The same colour described by fields (colour space UNKNOWN when the
   * profile cannot be described so). */
  VogColorEncoding color_encoding;
  /* 1 (grey), 3 (RGB) or 4 (CMYK, input only). */
  size_t num_channels;
} VogColorProfile;

/* Parses an ICC profile into `c` and sets `*cmyk` to whether the profile
 * describes CMYK. Returns non-zero on success; the filled record must use only
 * the values defined in vog/color_encoding.h. */
typedef VogBool (*VogCmsParseIccFunc)(void* user_data, const uint8_t* icc_data, size_t icc_size,
                                      VogColorEncoding* c, VogBool* cmyk);

/* Prepares a transform for `num_threads` threads and rows of at most
 * `pixels_per_thread` pixels; returns its state, or NULL on failure.
 * `intensity_target` is the peak luminance in cd/m2. */
typedef void* (*VogCmsInitFunc)(void* init_data, size_t num_threads, size_t pixels_per_thread,
                                const VogColorProfile* input_profile,
                                const VogColorProfile* output_profile, float intensity_target);

/* The input (or output) buffer of thread `thread`: room for pixels_per_thread
 * pixels of interleaved 32-bit floats of the input (output) profile's
 * channel count. Valid until destroy_transform. */
typedef float* (*VogCmsGetBufferFunc)(void* user_data, size_t thread);

/* Converts `num_pixels` interleaved pixels from `input_buffer` into
 * `output_buffer`; called concurrently with distinct thread indices. Returns
 * non-zero on success. */
typedef VogBool (*VogCmsRunFunc)(void* user_data, size_t thread, const float* input_buffer,
                                 float* output_buffer, size_t num_pixels);

/* Frees the state returned by init_transform; called once per state. */
typedef void (*VogCmsDestroyFunc)(void* user_data);

/* A colour-management module. Every member must be set; records with a NULL
 * function member are refused. `parse_opaque` and `init_opaque` are handed back
 * unchanged as the first argument of parse_icc and init_transform; the other
 * members receive the state that init_transform returned. */
typedef struct {
  void* parse_opaque;
  VogCmsParseIccFunc parse_icc;
  void* init_opaque;
  VogCmsInitFunc init_transform;
  VogCmsGetBufferFunc get_input_buffer;
  VogCmsGetBufferFunc get_output_buffer;
  VogCmsRunFunc run_transform;
  VogCmsDestroyFunc destroy_transform;
} VogCmsInterface;

#ifdef __cplusplus
}
#endif

#endif /* VOG_CMS_INTERFACE_H_ */
