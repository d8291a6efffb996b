// SPDX-License-Identifier: BSD-3-Clause
// The huge-page hint covers only whole 2 MiB pages inside the block and
// leaves its contents alone; the write prefault maps only whole pages inside
// the block and writes no byte; the release gives back only whole pages
// inside the block and keeps the bytes around them.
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
#include <unistd.h>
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

// Whether the kernel takes huge-page advice and shows it: a mapping advised
// here directly must come out flagged. (qemu-user, for one, takes madvise
// calls without passing them on.)
bool KernelTakesAdvice() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  if (text.find("[madvise]") == std::string::npos && text.find("[always]") == std::string::npos) {
    return false;
  }
  const size_t span = 2 * kHuge;
  void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  const uintptr_t page = (reinterpret_cast<uintptr_t>(map) + kHuge - 1) & ~(kHuge - 1);
  bool flagged = false;
  if (madvise(reinterpret_cast<void*>(page), kHuge, MADV_HUGEPAGE) == 0) {
    for (const auto& range : AdvisedRanges()) {
      flagged = flagged || (range.first <= page && range.second >= page + kHuge);
    }
  }
  munmap(map, span);
  return flagged;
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

#if defined(__linux__)
// Which of the `count` pages from `base` are mapped in.
std::vector<bool> ResidentPages(uint8_t* base, size_t count, size_t page) {
  std::vector<unsigned char> flags(count, 0);
  std::vector<bool> resident(count, false);
  if (mincore(base, count * page, flags.data()) != 0) return resident;
  for (size_t i = 0; i < count; ++i) resident[i] = (flags[i] & 1) != 0;
  return resident;
}

// Whether this kernel takes the write prefault at all (from 5.14 on): a page
// prefaulted here directly must come out mapped. (qemu-user, for one, takes
// madvise calls without passing them on.)
bool KernelPrefaults(size_t page) {
#if defined(MADV_POPULATE_WRITE)
  const int populate = MADV_POPULATE_WRITE;
#else
  const int populate = 23;
#endif
  void* map = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  const bool taken =
      madvise(map, page, populate) == 0 && ResidentPages(static_cast<uint8_t*>(map), 1, page)[0];
  munmap(map, page);
  return taken;
}

TEST(HugePagesTest, PrefaultMapsTheWholePagesInsideTheBlockAndWritesNothing) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (!KernelPrefaults(page)) GTEST_SKIP() << "this kernel does not prefault for writing";
  const size_t count = 16;
  void* map = mmap(nullptr, count * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(map);
  // Page 3 holds the caller's bytes already; the rest was never touched.
  memset(base + 3 * page, 0xA5, page);
  // The block starts one byte into page 1 and ends one byte into page 12.
  PrefaultForWrite(base + page + 1, 11 * page);
  const std::vector<bool> resident = ResidentPages(base, count, page);
  for (size_t i = 0; i < count; ++i) {
    // Pages 2 .. 11 lie wholly inside; pages 1 and 12 are only partly the
    // block's, and page 3 was mapped before.
    EXPECT_EQ(resident[i], i >= 2 && i <= 11) << "page " << i;
  }
  for (size_t i = 0; i < count * page; ++i) {
    ASSERT_EQ(base[i], i / page == 3 ? 0xA5 : 0) << i;
  }
  munmap(map, count * page);
}

TEST(HugePagesTest, ReleaseGivesBackTheWholePagesInsideTheBlockOnly) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t count = 16;
  void* map = mmap(nullptr, count * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(map);
  memset(base, 0xA5, count * page);
  // The block starts one byte into page 1 and ends one byte into page 12.
  ReleasePages(base + page + 1, 11 * page);
  const std::vector<bool> resident = ResidentPages(base, count, page);
  for (size_t i = 0; i < count; ++i) {
    // Pages 2 .. 11 lie wholly inside; pages 1 and 12 are only partly the
    // block's and keep their bytes.
    const bool released = i >= 2 && i <= 11;
    EXPECT_EQ(resident[i], !released) << "page " << i;
  }
  for (size_t i = 0; i < count * page; ++i) {
    const size_t p = i / page;
    ASSERT_EQ(base[i], p >= 2 && p <= 11 ? 0 : 0xA5) << i;
  }
  munmap(map, count * page);
}
#endif

TEST(HugePagesTest, ReleaseOfEmptyOddAndNullBlocksDoesNothing) {
  std::vector<uint8_t> small(100, 7);
  ReleasePages(small.data(), small.size());
  ReleasePages(small.data(), 0);
  ReleasePages(nullptr, size_t{64} << 20);
  ReleasePages(reinterpret_cast<void*>(UINTPTR_MAX - 4095), size_t{1} << 20);
  for (uint8_t v : small) ASSERT_EQ(v, 7);
}

TEST(HugePagesTest, PrefaultOfEmptyOddAndNullBlocksDoesNothing) {
  std::vector<uint8_t> small(100, 7);
  PrefaultForWrite(small.data(), small.size());
  PrefaultForWrite(small.data(), 0);
  PrefaultForWrite(nullptr, size_t{64} << 20);
  PrefaultForWrite(reinterpret_cast<void*>(UINTPTR_MAX - 4095), size_t{1} << 20);
  for (uint8_t v : small) ASSERT_EQ(v, 7);
}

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
