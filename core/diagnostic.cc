// SPDX-License-Identifier: BSD-3-Clause
// Formatting of diagnostic lines and their hand-off to the system log.
#include "core/diagnostic.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "core/system_log.h"

namespace vog {
namespace {

// Formats a printf-style message into a heap string and passes it to the installed sink, or to the
// system log when none is set.
std::atomic<DiagnosticSink> g_sink{nullptr};
std::atomic<void*> g_sink_opaque{nullptr};

}  // namespace

void SetDiagnosticSinkForTest(DiagnosticSink sink, void* opaque) {
  // The pointer goes in before the sink, so a thread that loads the new sink does not pair it with
  // the earlier pointer.
  g_sink_opaque.store(opaque);
  g_sink.store(sink);
}

void PrintDiagnostic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  const int length = vasprintf(&text, format, args);
  va_end(args);
  if (length < 0 || text == nullptr) return;
  DiagnosticSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(g_sink_opaque.load(), text);
  } else {
    WriteSystemLogDebug(kLogTag, text);
  }
  free(text);
}

}  // namespace vog
