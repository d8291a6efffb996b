// Collects the diagnostic lines written while it lives, instead of sending
// them to the system log.
#ifndef TESTING_DIAGNOSTIC_CAPTURE_H_
#define TESTING_DIAGNOSTIC_CAPTURE_H_

#include <string>
#include <vector>

#include "core/diagnostic.h"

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

 private:
  static void Add(void* opaque, const char* line) {
    static_cast<DiagnosticCapture*>(opaque)->lines_.push_back(line);
  }

  std::vector<std::string> lines_;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_DIAGNOSTIC_CAPTURE_H_
