// SPDX-License-Identifier: BSD-3-Clause
// Diagnostic lines of the encoder's exported functions.
#ifndef ENCODER_API_ENCODER_DIAGNOSTIC_H_
#define ENCODER_API_ENCODER_DIAGNOSTIC_H_

#include "core/diagnostic.h"

namespace vog {

// The source name every encoder diagnostic line carries, whichever file of
// the encoder writes it.
inline constexpr char kEncoderDiagnosticSource[] = "encode";

}  // namespace vog

// Writes "encode:line: text\n" to the diagnostic log, in every build: these
// lines tell the caller why a setter refused a sample format, and belong to
// the setters' behaviour. Failure reasons (VOG_FAILURE) are another matter:
// only builds with VOG_LOG_FAILURES write them.
#define VOG_ENCODER_DIAGNOSTIC(format, ...)                                                \
  ::vog::PrintDiagnostic("%s:%d: " format "\n", ::vog::kEncoderDiagnosticSource, __LINE__, \
                         ##__VA_ARGS__)

#endif  // ENCODER_API_ENCODER_DIAGNOSTIC_H_
