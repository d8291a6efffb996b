// SPDX-License-Identifier: BSD-3-Clause
/* Symbol export macros of the three libraries.
 *
 * Every library is built with hidden visibility; only declarations marked with
 * the macro of their library are exported. VOG_EXPORT marks libvog,
 * VOG_CMS_EXPORT libvog_cms and VOG_THREADS_EXPORT libvog_threads. */
#ifndef VOG_EXPORT_H_
#define VOG_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define VOG_VISIBLE_ __attribute__((visibility("default")))
#else
#define VOG_VISIBLE_
#endif

#define VOG_EXPORT VOG_VISIBLE_
#define VOG_CMS_EXPORT VOG_VISIBLE_
#define VOG_THREADS_EXPORT VOG_VISIBLE_

#endif /* VOG_EXPORT_H_ */
