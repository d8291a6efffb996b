// SPDX-License-Identifier: BSD-3-Clause
/* The default colour-management module of libvog_cms, built on Little CMS 2. */
#ifndef VOG_CMS_H_
#define VOG_CMS_H_

#include "vog/cms_interface.h"
#include "vog/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the default colour-management module: a static record, valid for
 * the life of the process, that may be copied and used from any thread.
 *
 * Its parse_icc describes an ICC profile by fields ("cicp" tag first, then
 * colour space, white point, primaries and a transfer function identified
 * against profiles synthesised for the candidates) and sets the CMYK flag for
 * CMYK profiles; a profile whose curves match no candidate gets the transfer
 * function VOG_TRANSFER_FUNCTION_UNKNOWN. Its transforms convert 32-bit float
 * pixels between any two profiles Little CMS accepts (input grey, RGB or
 * CMYK with inks of 0..1, output grey or RGB), applying the PQ, HLG and sRGB
 * curves exactly; run_transform may be called concurrently with distinct
 * thread indices. Never returns NULL. */
VOG_CMS_EXPORT const VogCmsInterface* VogGetDefaultCms(void);

#ifdef __cplusplus
}
#endif

#endif /* VOG_CMS_H_ */
