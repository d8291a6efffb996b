// SPDX-License-Identifier: BSD-3-Clause
// Allocation rules of AlignedBuffer and the allocator-record checks.
#include "core/aligned_buffer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/allocator.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Checks how allocator records are completed or refused, and how aligned buffers are placed,
// rotated, moved and freed. The two callbacks here serve only to build half-filled records. The
// buffer tests allocate through a counting manager and then compare its tallies, so a leak or a
// double free shows up as a wrong count. The rotation test reads the process-wide counter instead
// of assuming a start value, since earlier tests have already advanced it.
void* OnlyAlloc(void*, size_t size) { return malloc(size); }
void OnlyFree(void*, void* p) { free(p); }

TEST(MemoryManagerTest, RecordWithOneCallbackIsRefused) {
  VogMemoryManager out;
  const VogMemoryManager alloc_only = {nullptr, OnlyAlloc, nullptr};
  const VogMemoryManager free_only = {nullptr, nullptr, OnlyFree};
  EXPECT_EQ(InitMemoryManager(&out, &alloc_only), STATUS_ERROR);
  EXPECT_EQ(InitMemoryManager(&out, &free_only), STATUS_ERROR);
}

TEST(MemoryManagerTest, MissingCallbacksUseThePlainHeap) {
  VogMemoryManager out;
  int marker = 0;
  // The opaque pointer must survive even though the default callbacks ignore it.
  const VogMemoryManager none = {&marker, nullptr, nullptr};
  ASSERT_TRUE(InitMemoryManager(&out, &none).ok());
  EXPECT_EQ(out.alloc, &DefaultAlloc);
  EXPECT_EQ(out.free, &DefaultFree);
  EXPECT_EQ(out.opaque, &marker);
  // Reusing out shows that a null caller also clears the marker left by the previous call.
  ASSERT_TRUE(InitMemoryManager(&out, nullptr).ok());
  EXPECT_EQ(out.alloc, &DefaultAlloc);
  EXPECT_EQ(out.opaque, nullptr);
}

TEST(AlignedBufferTest, DataIsAlignedAndLeavesThePrePadding) {
  testing::CountingMemoryManager counting;
  for (size_t pre_padding : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{2048}}) {
    SCOPED_TRACE(pre_padding);
    auto buffer = AllocateAlignedBuffer(counting.manager(), 1000, pre_padding);
    ASSERT_TRUE(buffer.ok());
    const uintptr_t data = reinterpret_cast<uintptr_t>(buffer.value().data());
    EXPECT_EQ(data % kBufferAlignment, 0u);
    // The data and the padding before it fit in the block handed out.
    memset(buffer.value().data() - pre_padding, 0, pre_padding + 1000);
  }
  // Each buffer is destroyed at the end of its loop pass, so every block is back by now.
  EXPECT_EQ(counting.num_live(), 0u);
  EXPECT_EQ(counting.num_foreign_frees(), 0u);
}

TEST(AlignedBufferTest, RefusesBadRequestsWithoutAllocating) {
  testing::CountingMemoryManager counting;
  // One byte above the largest pre-padding allowed.
  EXPECT_FALSE(AllocateAlignedBuffer(counting.manager(), 16, 2049).ok());
  // Even without pre-padding 2048 bytes are added, so a size this close to SIZE_MAX would wrap.
  EXPECT_FALSE(AllocateAlignedBuffer(counting.manager(), SIZE_MAX - 100, 0).ok());
  EXPECT_FALSE(AllocateAlignedBuffer(nullptr, 16, 0).ok());
  EXPECT_EQ(counting.num_allocations(), 0u);
  counting.FailFromAllocation(0);
  EXPECT_FALSE(AllocateAlignedBuffer(counting.manager(), 16, 0).ok());
  EXPECT_EQ(counting.num_live(), 0u);
}

TEST(AlignedBufferTest, SuccessiveBuffersRotateThroughSixteenOffsets) {
  testing::CountingMemoryManager counting;
  std::vector<AlignedBuffer> buffers;
  std::vector<size_t> offsets;
  for (int i = 0; i < 17; ++i) {
    // Must be read before allocating, because the allocation uses this value and then advances it.
    const uint32_t counter = PeekAllocationCounterForTest();
    auto buffer = AllocateAlignedBuffer(counting.manager(), 64, 0);
    ASSERT_TRUE(buffer.ok());
    const size_t offset = reinterpret_cast<uintptr_t>(buffer.value().data()) % kBufferOffsetWindow;
    // The offset follows the process-wide counter.
    EXPECT_EQ(offset, (counter % 16) * 128);
    offsets.push_back(offset);
    buffers.push_back(std::move(buffer).value());
  }
  EXPECT_EQ(std::set<size_t>(offsets.begin(), offsets.begin() + 16).size(), 16u);
  // Sixteen steps of 128 bytes make one full window. If the counter starts at 5, the offsets run
  // from 640 up to 1920, go on from 0, and the 17th is 640 again.
  EXPECT_EQ(offsets[16], offsets[0]);
}

TEST(AlignedBufferTest, MovesTransferOwnershipAndFreeOnce) {
  testing::CountingMemoryManager counting;
  {
    auto a = AllocateAlignedBuffer(counting.manager(), 64, 0);
    auto b = AllocateAlignedBuffer(counting.manager(), 64, 0);
    ASSERT_TRUE(a.ok() && b.ok());
    AlignedBuffer first = std::move(a).value();
    AlignedBuffer second = std::move(b).value();
    uint8_t* data = first.data();
    second = std::move(first);  // frees second's old block
    EXPECT_EQ(counting.num_frees(), 1u);
    EXPECT_EQ(second.data(), data);
    EXPECT_TRUE(first.empty());
    // The reference makes the next line a self-move without writing it as one.
    AlignedBuffer& alias = second;
    second = std::move(alias);  // self-move keeps the block
    EXPECT_EQ(second.data(), data);
    first.Free();  // an emptied buffer frees nothing
    EXPECT_EQ(counting.num_frees(), 1u);
  }
  // Only second still owned a block at the end of the scope; a, b and first had been moved from.
  EXPECT_EQ(counting.num_frees(), 2u);
  EXPECT_EQ(counting.num_live(), 0u);
  EXPECT_EQ(counting.num_foreign_frees(), 0u);
}

}  // namespace
}  // namespace vog
