// SPDX-License-Identifier: BSD-3-Clause
/* Basic types shared by the public headers. */
#ifndef VOG_TYPES_H_
#define VOG_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Boolean arguments and results are 32-bit integers: 0 is false, any other
 * value is true. Functions that return a VogBool return VOG_TRUE or
 * VOG_FALSE. */
typedef int32_t VogBool;
#define VOG_TRUE 1
#define VOG_FALSE 0

#ifdef __cplusplus
}
#endif

#endif /* VOG_TYPES_H_ */
