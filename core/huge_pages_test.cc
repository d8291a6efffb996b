// The huge-page hint covers only whole 2 MiB pages inside the block and
// leaves its contents alone.
#include "core/huge_pages.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vog {
namespace {

constexpr uintptr_t kHuge = uintptr_t{2} << 20;

#if defined(__linux__)
// The [begin, end) ranges of this process's mappings whose flags hold "hg".
std::vector<std::pair<uintptr_t, uintptr_t>> AdvisedRanges() {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  uintptr_t begin = 0, end = 0;
  while (std::getline(smaps, line)) {
    unsigned long long b = 0, e = 0;
    if (sscanf(line.c_str(), "%llx-%llx ", &b, &e) == 2 && line.find(' ') > line.find('-')) {
      begin = static_cast<uintptr_t>(b);
      end = static_cast<uintptr_t>(e);
      continue;
    }
    if (line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      while (flags >> flag) {
        if (flag == "hg") ranges.emplace_back(begin, end);
      }
    }
  }
  return ranges;
}

bool KernelTakesAdvice() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return text.find("[madvise]") != std::string::npos ||
         text.find("[always]") != std::string::npos;
}

TEST(HugePagesTest, AdvisesTheWholePagesInsideTheBlockOnly) {
  if (!KernelTakesAdvice()) GTEST_SKIP() << "no transparent huge pages here";
  // 8 huge pages of address space, aligned by hand: the block starts one
  // byte into the second page and ends one byte into the sixth.
  const size_t span = 8 * kHuge;
  void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const uintptr_t base = (reinterpret_cast<uintptr_t>(map) + kHuge - 1) & ~(kHuge - 1);
  uint8_t* block = reinterpret_cast<uint8_t*>(base + kHuge + 1);
  const size_t size = 4 * kHuge;
  memset(block, 0x5A, size);
  AdviseHugePages(block, size);
  bool found = false;
  for (const auto& range : AdvisedRanges()) {
    if (range.second <= base || range.first >= base + 6 * kHuge) continue;
    // Pages 2 .. 4 lie wholly inside; pages 1 and 5 are only partly ours.
    EXPECT_EQ(range.first, base + 2 * kHuge);
    EXPECT_EQ(range.second, base + 5 * kHuge);
    found = true;
  }
  EXPECT_TRUE(found);
  for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], 0x5A) << i;
  munmap(map, span);
}
#endif

TEST(HugePagesTest, SmallOddAndNullBlocksAreLeftAlone) {
  std::vector<uint8_t> small(kHugePageAdviceMinBytes - 1, 7);
  AdviseHugePages(small.data(), small.size());
  AdviseHugePages(nullptr, size_t{64} << 20);
  // A block whose end would pass the top of the address space.
  AdviseHugePages(reinterpret_cast<void*>(UINTPTR_MAX - 4095), kHugePageAdviceMinBytes);
  EXPECT_EQ(small.front(), 7);
  EXPECT_EQ(small.back(), 7);
}

}  // namespace
}  // namespace vog
