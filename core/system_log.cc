// SPDX-License-Identifier: BSD-3-Clause
// System-log back ends: the Android log where it exists, syslog elsewhere.
#include "core/system_log.h"

#if defined(__ANDROID__)
#include <android/log.h>
#else
#include <syslog.h>
#endif

namespace vog {

void WriteSystemLogDebug(const char* tag, const char* text) {
#if defined(__ANDROID__)
  __android_log_write(ANDROID_LOG_DEBUG, tag, text);
#else
  // No openlog(): a library must not change the identity under which its host
  // process logs, so the tag goes in front of the text instead.
  syslog(LOG_USER | LOG_DEBUG, "%s: %s", tag, text);
#endif
}

}  // namespace vog
