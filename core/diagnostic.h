// SPDX-License-Identifier: BSD-3-Clause
// Diagnostic lines written to the system log.
#ifndef CORE_DIAGNOSTIC_H_
#define CORE_DIAGNOSTIC_H_

namespace vog {

// Formats a printf-style message and writes it to the system log at debug
// priority under the tag "libvog". Callers put "file:line: " in front (see
// VOG_DIAGNOSTIC). Nothing is written when formatting fails.
void PrintDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test hook: while a sink is set, formatted lines go to it instead of the
// system log. Pass nullptr to restore the system log.
using DiagnosticSink = void (*)(void* opaque, const char* line);
void SetDiagnosticSinkForTest(DiagnosticSink sink, void* opaque);

}  // namespace vog

// Writes "file:line: text\n" to the diagnostic log.
#define VOG_DIAGNOSTIC(format, ...) \
  ::vog::PrintDiagnostic("%s:%d: " format "\n", __FILE__, __LINE__, ##__VA_ARGS__)

#endif  // CORE_DIAGNOSTIC_H_
