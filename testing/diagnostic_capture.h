// SPDX-License-Identifier: BSD-3-Clause
// Collects the diagnostic lines written while it lives, instead of sending
// them to the system log.
#ifndef TESTING_DIAGNOSTIC_CAPTURE_H_
#define TESTING_DIAGNOSTIC_CAPTURE_H_

#include <string>
#include <vector>

#include "core/diagnostic.h"
#include "core/status.h"

namespace vog {
namespace testing {

// Only one may live at a time; lines written by the shared library (tests
// that link libvog) are not seen, it keeps a sink of its own.
class DiagnosticCapture {
 public:
  DiagnosticCapture() { SetDiagnosticSinkForTest(&DiagnosticCapture::Add, this); }
  ~DiagnosticCapture() { SetDiagnosticSinkForTest(nullptr, nullptr); }
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  std::string Joined() const {
    std::string all;
    for (const std::string& line : lines_) all += line;
    return all;
  }

  // What one failure found in `file` (a path suffix) with `reason` leaves:
  // a single line naming both where failures are logged, none elsewhere.
  bool ShowsOneFailure(const char* file, const char* reason) const {
    if (!kLogFailures) return lines_.empty();
    return lines_.size() == 1 && lines_[0].find(std::string(file) + ":") != std::string::npos &&
           lines_[0].find(reason) != std::string::npos;
  }

 private:
  static void Add(void* opaque, const char* line) {
    static_cast<DiagnosticCapture*>(opaque)->lines_.push_back(line);
  }

  std::vector<std::string> lines_;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_DIAGNOSTIC_CAPTURE_H_
