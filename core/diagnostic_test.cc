// Diagnostic line formatting and the capture hook.
#include "core/diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vog {
namespace {

void Capture(void* opaque, const char* line) {
  static_cast<std::vector<std::string>*>(opaque)->push_back(line);
}

TEST(DiagnosticTest, LinesCarryFileAndLine) {
  std::vector<std::string> lines;
  SetDiagnosticSinkForTest(&Capture, &lines);
  const int line = __LINE__ + 1;
  VOG_DIAGNOSTIC("Brotli compression failed");
  PrintDiagnostic("%s:%d: resizing of PaddedBytes failed\n", "encode.cc", 12);
  SetDiagnosticSinkForTest(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(__FILE__) + ":" + std::to_string(line) +
                          ": Brotli compression failed\n");
  EXPECT_EQ(lines[1], "encode.cc:12: resizing of PaddedBytes failed\n");
}

TEST(DiagnosticTest, SystemLogAcceptsALine) {
  // Without a sink the line goes to the host's system log; this must neither
  // block nor crash when no log daemon listens.
  PrintDiagnostic("%s:%d: %s\n", "diagnostic_test.cc", 1, "system log smoke line");
}

}  // namespace
}  // namespace vog
