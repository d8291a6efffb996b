// SPDX-License-Identifier: BSD-3-Clause
// Diagnostic line formatting, the capture hook, and the failure reasons that
// builds with VOG_LOG_FAILURES write through it.
#include "core/diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aligned_buffer.h"
#include "core/allocator.h"
#include "core/status.h"
#include "testing/diagnostic_capture.h"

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

int g_failure_line = 0;
Status FailWithReason(int n) {
  g_failure_line = __LINE__ + 1;
  return VOG_FAILURE("reason %d of %s", n, "seven");
}
Status PassUp(int n) {
  VOG_RETURN_IF_ERROR(FailWithReason(n));
  return STATUS_OK;
}

TEST(FailureLogTest, AFailureSiteLogsItsReasonOnceWhereFailuresAreLogged) {
  testing::DiagnosticCapture capture;
  // Passed up through another function: still one line, from the site.
  EXPECT_EQ(PassUp(7), STATUS_ERROR);
  if (kLogFailures) {
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], std::string(__FILE__) + ":" + std::to_string(g_failure_line) +
                                      ": reason 7 of seven\n");
  } else {
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(FailureLogTest, LibraryFailuresCarryTheirSite) {
  VogMemoryManager manager;
  ASSERT_TRUE(InitMemoryManager(&manager, nullptr).ok());
  testing::DiagnosticCapture capture;
  EXPECT_EQ(AllocateAlignedBuffer(&manager, 16, kBufferOffsetWindow + 1).status(), STATUS_ERROR);
  EXPECT_TRUE(capture.ShowsOneFailure("core/aligned_buffer.cc", ": pre-padding 2049\n"))
      << capture.Joined();
}

}  // namespace
}  // namespace vog
