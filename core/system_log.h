// SPDX-License-Identifier: BSD-3-Clause
// The platform's system log, as the diagnostic output sees it.
#ifndef CORE_SYSTEM_LOG_H_
#define CORE_SYSTEM_LOG_H_

namespace vog {

// The tag every diagnostic line carries.
inline constexpr char kLogTag[] = "libvog";

// Writes one already formatted line at debug priority under `tag`. On Android
// this is the platform log; elsewhere the host's syslog, with the tag in front
// of the text.
void WriteSystemLogDebug(const char* tag, const char* text);

}  // namespace vog

#endif  // CORE_SYSTEM_LOG_H_
