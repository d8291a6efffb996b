// SPDX-License-Identifier: BSD-3-Clause
// Tests of the encoder's output layer: every way of handing out bytes (caller
// buffers of any size, a caller processor with and without seek) must give the
// same bytes for the same sequence of writes.
#include "encoder_api/output_processor_wrapper.h"

#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

constexpr uint8_t kMarker = 0x88;

// One step of a writer: plain bytes, or a box whose 8-byte header (big-endian
// size, then "test") is written after its contents, by seeking back.
struct WriteOp {
  bool box = false;
  std::vector<std::vector<uint8_t>> pieces;
};

// Groups of steps; each group ends with FinalizePosition, as every queued
// input of the encoder does.
using WriteScript = std::vector<std::vector<WriteOp>>;

WriteScript MakeScript(uint32_t seed, size_t max_piece) {
  std::mt19937 rng(seed);
  WriteScript script;
  const int groups = 1 + rng() % 5;
  for (int g = 0; g < groups; ++g) {
    std::vector<WriteOp> group;
    const int ops = 1 + rng() % 4;
    for (int o = 0; o < ops; ++o) {
      WriteOp op;
      op.box = rng() % 2 == 0;
      const int pieces = 1 + rng() % 4;
      for (int p = 0; p < pieces; ++p) {
        std::vector<uint8_t> piece(1 + rng() % max_piece);
        for (uint8_t& b : piece) b = static_cast<uint8_t>(rng());
        op.pieces.push_back(std::move(piece));
      }
      group.push_back(std::move(op));
    }
    script.push_back(std::move(group));
  }
  return script;
}

// The bytes the script must produce, built without the wrapper.
std::vector<uint8_t> ExpectedBytes(const WriteScript& script) {
  std::vector<uint8_t> out;
  for (const auto& group : script) {
    for (const WriteOp& op : group) {
      size_t content = 0;
      for (const auto& piece : op.pieces) content += piece.size();
      if (op.box) {
        const uint32_t size = static_cast<uint32_t>(content + 8);
        const uint8_t header[8] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                   static_cast<uint8_t>(size >> 8),  static_cast<uint8_t>(size),
                                   't', 'e', 's', 't'};
        out.insert(out.end(), header, header + 8);
      }
      for (const auto& piece : op.pieces) out.insert(out.end(), piece.begin(), piece.end());
    }
  }
  return out;
}

// Runs one group through the wrapper the way the encoder's box writers do.
Status RunGroup(OutputProcessorWrapper* out, const std::vector<WriteOp>& group) {
  for (const WriteOp& op : group) {
    const uint64_t start = out->position();
    if (op.box) VOG_RETURN_IF_ERROR(out->Seek(start + 8));
    size_t content = 0;
    for (const auto& piece : op.pieces) {
      VOG_RETURN_IF_ERROR(AppendBytesToOutput(out, piece.data(), piece.size()));
      content += piece.size();
    }
    if (op.box) {
      const uint64_t end = out->position();
      VOG_RETURN_IF_ERROR(out->Seek(start));
      VOG_ASSIGN_OR_RETURN(OutputBuffer buffer, out->RequestBuffer(8, 8));
      const uint32_t size = static_cast<uint32_t>(content + 8);
      const uint8_t header[8] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                 static_cast<uint8_t>(size >> 8),  static_cast<uint8_t>(size),
                                 't', 'e', 's', 't'};
      memcpy(buffer.data, header, 8);
      VOG_RETURN_IF_ERROR(out->CommitBuffer(8));
      VOG_RETURN_IF_ERROR(out->Seek(end));
    }
  }
  return out->FinalizePosition();
}

// A caller output processor that hands out buffers of scripted sizes and
// checks the protocol: one commit per buffer, never more bytes than handed
// out, finalised positions that only grow, and without seek strictly
// sequential output.
class FakeProcessor {
 public:
  FakeProcessor(bool can_seek, std::function<size_t()> next_size)
      : can_seek_(can_seek), next_size_(std::move(next_size)) {}

  VogEncoderOutputProcessor Record() {
    VogEncoderOutputProcessor p;
    p.opaque = this;
    p.request_buffer = [](void* o, size_t* size) -> void* {
      return static_cast<FakeProcessor*>(o)->Request(size);
    };
    p.commit_buffer = [](void* o, size_t n) { static_cast<FakeProcessor*>(o)->Commit(n); };
    p.seek = nullptr;
    if (can_seek_) {
      p.seek = [](void* o, uint64_t pos) { static_cast<FakeProcessor*>(o)->Seek(pos); };
    }
    p.finalize_position = [](void* o, uint64_t pos) {
      static_cast<FakeProcessor*>(o)->Finalize(pos);
    };
    return p;
  }

  void* Request(size_t* size) {
    EXPECT_FALSE(outstanding_) << "buffer requested before the last one was committed";
    const size_t n = next_size_();
    if (n == 0) {
      *size = 0;
      return nullptr;
    }
    buffer_.assign(n, kMarker);
    outstanding_ = true;
    *size = n;
    return buffer_.data();
  }

  void Commit(size_t n) {
    EXPECT_TRUE(outstanding_) << "commit without a buffer";
    EXPECT_LE(n, buffer_.size());
    outstanding_ = false;
    n = std::min(n, buffer_.size());
    if (!can_seek_) {
      EXPECT_EQ(position_, file_.size()) << "output out of order";
    }
    if (n == 0) return;
    if (file_.size() < position_ + n) file_.resize(position_ + n, kMarker);
    memcpy(file_.data() + position_, buffer_.data(), n);
    position_ += n;
  }

  void Seek(uint64_t pos) {
    EXPECT_FALSE(outstanding_);
    EXPECT_GE(pos, finalized_) << "seek into final output";
    position_ = pos;
  }

  void Finalize(uint64_t pos) {
    EXPECT_GE(pos, finalized_);
    if (!can_seek_) {
      EXPECT_EQ(pos, position_) << "finalised bytes not all written";
    }
    finalized_ = pos;
  }

  const std::vector<uint8_t>& file() const { return file_; }
  uint64_t finalized() const { return finalized_; }
  bool outstanding() const { return outstanding_; }

 private:
  bool can_seek_;
  std::function<size_t()> next_size_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> file_;
  uint64_t position_ = 0;
  uint64_t finalized_ = 0;
  bool outstanding_ = false;
};

// Internal mode: before each group a fresh caller buffer of the scripted size
// is bound; what the previous one received is appended to the result. Leftover
// bytes are drained with more buffers at the end.
std::vector<uint8_t> RunInternal(const WriteScript& script, const std::function<size_t()>& sizes) {
  testing::CountingMemoryManager mm;
  std::vector<uint8_t> result;
  {
    OutputProcessorWrapper out(mm.manager());
    std::vector<uint8_t> buffer;
    uint8_t* next = nullptr;
    size_t avail = 0;
    auto bind_fresh = [&]() {
      result.insert(result.end(), buffer.begin(), buffer.begin() + (buffer.size() - avail));
      buffer.assign(sizes(), kMarker);
      next = buffer.data();
      avail = buffer.size();
      EXPECT_TRUE(out.SetAvailOut(&next, &avail).ok());
    };
    for (const auto& group : script) {
      bind_fresh();
      EXPECT_TRUE(RunGroup(&out, group).ok());
    }
    for (int guard = 0; out.output_position() < out.finalized_position() && guard < 1000000;
         ++guard) {
      bind_fresh();
    }
    bind_fresh();
    EXPECT_EQ(out.output_position(), out.finalized_position());
    EXPECT_EQ(out.NumChunksForTest(), 0u);
  }
  EXPECT_EQ(mm.num_live(), 0u);
  return result;
}

std::vector<uint8_t> RunExternal(const WriteScript& script, bool can_seek,
                                 const std::function<size_t()>& sizes) {
  testing::CountingMemoryManager mm;
  FakeProcessor processor(can_seek, sizes);
  {
    auto created = OutputProcessorWrapper::CreateExternal(mm.manager(), processor.Record());
    EXPECT_TRUE(created.ok());
    OutputProcessorWrapper out = std::move(created).value();
    for (const auto& group : script) EXPECT_TRUE(RunGroup(&out, group).ok());
    EXPECT_EQ(out.output_position(), out.finalized_position());
    EXPECT_EQ(processor.finalized(), out.finalized_position());
    EXPECT_FALSE(processor.outstanding());
  }
  EXPECT_EQ(mm.num_live(), 0u);
  return processor.file();
}

struct SizeScheme {
  const char* name;
  // Buffer sizes handed out by the caller; the seed makes random ones fixed.
  std::function<size_t(std::mt19937&)> size;
};

TEST(OutputProcessorWrapperTest, EveryOutputPathGivesTheSameBytes) {
  const SizeScheme schemes[] = {
      {"one byte", [](std::mt19937&) -> size_t { return 1; }},
      {"random up to 40", [](std::mt19937& r) -> size_t { return 1 + r() % 40; }},
      {"random up to 5000", [](std::mt19937& r) -> size_t { return 1 + r() % 5000; }},
      {"one megabyte", [](std::mt19937&) -> size_t { return 1 << 20; }},
  };
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const WriteScript script = MakeScript(seed, seed % 3 == 0 ? 3000 : 50);
    const std::vector<uint8_t> expected = ExpectedBytes(script);
    for (const SizeScheme& scheme : schemes) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << scheme.name);
      std::mt19937 rng(seed * 7919);
      auto sizes = [&]() { return scheme.size(rng); };
      EXPECT_EQ(RunInternal(script, sizes), expected) << "internal";
      EXPECT_EQ(RunExternal(script, /*can_seek=*/true, sizes), expected) << "seek";
      EXPECT_EQ(RunExternal(script, /*can_seek=*/false, sizes), expected) << "no seek";
    }
  }
}

TEST(OutputProcessorWrapperTest, CallerMemoryIsUsedOnlyWhenTheRequestFitsStrictly) {
  testing::CountingMemoryManager mm;
  OutputProcessorWrapper out(mm.manager());
  std::vector<uint8_t> caller(16, kMarker);
  uint8_t* next = caller.data();
  size_t avail = caller.size();
  ASSERT_TRUE(out.SetAvailOut(&next, &avail).ok());

  // 15 < 16: straight into the caller's memory, which is offered whole.
  auto fits = out.RequestBuffer(15, 1);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits.value().data, caller.data());
  EXPECT_EQ(fits.value().size, 16u);
  ASSERT_TRUE(out.CommitBuffer(0).ok());
  EXPECT_EQ(out.NumChunksForTest(), 0u);

  // 16 bytes exactly: an owned chunk.
  auto exact = out.RequestBuffer(16, 16);
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact.value().data < caller.data() || exact.value().data >= caller.data() + 16);
  memset(exact.value().data, 0x5A, 16);
  ASSERT_TRUE(out.CommitBuffer(16).ok());
  EXPECT_EQ(avail, 16u) << "nothing may reach the caller before it is final";
  ASSERT_TRUE(out.FinalizePosition().ok());
  EXPECT_EQ(avail, 0u);
  EXPECT_EQ(caller, std::vector<uint8_t>(16, 0x5A));
}

TEST(OutputProcessorWrapperTest, MisuseFailsWithoutChangingTheOutput) {
  testing::CountingMemoryManager mm;
  OutputProcessorWrapper out(mm.manager());
  EXPECT_FALSE(out.RequestBuffer(0, 10).ok()) << "minimum size 0";
  EXPECT_FALSE(out.CommitBuffer(1).ok()) << "commit without a buffer";

  auto buffer = out.RequestBuffer(4, 4);
  ASSERT_TRUE(buffer.ok());
  EXPECT_FALSE(out.RequestBuffer(1, 1).ok()) << "second outstanding buffer";
  EXPECT_FALSE(out.Seek(0).ok()) << "seek with a buffer outstanding";
  EXPECT_FALSE(out.FinalizePosition().ok()) << "finalize with a buffer outstanding";
  memcpy(buffer.value().data, "abcd", 4);
  EXPECT_FALSE(out.CommitBuffer(5).ok()) << "more bytes than handed out";
  EXPECT_EQ(out.position(), 0u);

  buffer = out.RequestBuffer(4, 4);
  ASSERT_TRUE(buffer.ok());
  memcpy(buffer.value().data, "abcd", 4);
  ASSERT_TRUE(out.CommitBuffer(4).ok());
  // Internal output has nowhere to go before the caller binds a buffer.
  EXPECT_FALSE(out.FinalizePosition().ok());
  std::vector<uint8_t> caller(64, kMarker);
  uint8_t* next = caller.data();
  size_t avail = caller.size();
  ASSERT_TRUE(out.SetAvailOut(&next, &avail).ok());
  EXPECT_EQ(avail, 60u);
  EXPECT_EQ(memcmp(caller.data(), "abcd", 4), 0);
  EXPECT_FALSE(out.Seek(3).ok()) << "seek before the final position";
  EXPECT_EQ(out.position(), 4u);

  // A request that would run into bytes already written further on.
  ASSERT_TRUE(out.Seek(10).ok());
  buffer = out.RequestBuffer(2, 2);
  ASSERT_TRUE(buffer.ok());
  ASSERT_TRUE(out.CommitBuffer(2).ok());
  ASSERT_TRUE(out.Seek(6).ok());
  EXPECT_FALSE(out.RequestBuffer(5, 5).ok()) << "would overlap the bytes at 10";
  buffer = out.RequestBuffer(1, 100);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(buffer.value().data, caller.data() + 6) << "position 6 of the output";
  EXPECT_EQ(buffer.value().size, 4u) << "caller memory limited to the gap before 10";
  ASSERT_TRUE(out.CommitBuffer(0).ok());
  // Bytes 4..9 were never written: finalising past them is a gap.
  ASSERT_TRUE(out.Seek(12).ok());
  EXPECT_FALSE(out.FinalizePosition().ok());

  OutputProcessorWrapper none;
  EXPECT_FALSE(none.RequestBuffer(1, 1).ok()) << "no memory manager";
  VogEncoderOutputProcessor incomplete = {};
  EXPECT_FALSE(OutputProcessorWrapper::CreateExternal(mm.manager(), incomplete).ok());
}

TEST(OutputProcessorWrapperTest, ProcessorWithoutBufferStopsAllOutput) {
  testing::CountingMemoryManager mm;
  int given = 0;
  FakeProcessor processor(true, [&]() -> size_t { return given++ < 1 ? 4 : 0; });
  auto created = OutputProcessorWrapper::CreateExternal(mm.manager(), processor.Record());
  ASSERT_TRUE(created.ok());
  OutputProcessorWrapper out = std::move(created).value();
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(AppendBytesToOutput(&out, bytes, 6).code(), STATUS_INPUT_EXHAUSTED);
  EXPECT_TRUE(out.stop_requested());
  EXPECT_EQ(out.RequestBuffer(1, 1).status().code(), STATUS_INPUT_EXHAUSTED);
  EXPECT_EQ(given, 2) << "no buffer is asked for once the caller refused one";
  EXPECT_EQ(processor.file(), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST(OutputProcessorWrapperTest, TooSmallCallerBufferIsGivenBackOnce) {
  // The caller offers 3 bytes for a request of at least 8: the buffer is
  // committed back empty and the bytes go through an owned chunk. Withdrawing
  // that chunk later must not commit to the caller a second time (the fake
  // processor fails on a commit without a buffer).
  for (bool can_seek : {true, false}) {
    SCOPED_TRACE(can_seek ? "seek" : "no seek");
    testing::CountingMemoryManager mm;
    FakeProcessor processor(can_seek, []() -> size_t { return 3; });
    auto created = OutputProcessorWrapper::CreateExternal(mm.manager(), processor.Record());
    ASSERT_TRUE(created.ok());
    OutputProcessorWrapper out = std::move(created).value();
    auto buffer = out.RequestBuffer(8, 8);
    ASSERT_TRUE(buffer.ok());
    EXPECT_EQ(buffer.value().size, 8u);
    ASSERT_TRUE(out.CommitBuffer(0).ok());
    buffer = out.RequestBuffer(8, 8);
    ASSERT_TRUE(buffer.ok());
    memcpy(buffer.value().data, "12345678", 8);
    ASSERT_TRUE(out.CommitBuffer(8).ok());
    ASSERT_TRUE(out.FinalizePosition().ok());
    EXPECT_EQ(processor.file(), std::vector<uint8_t>({'1', '2', '3', '4', '5', '6', '7', '8'}));
  }
}

TEST(OutputProcessorWrapperTest, CopyOutputToVectorCollectsEveryFinalByte) {
  // The frame encoder's in-memory output: a small vector bound first, grown
  // by doubling once the writes are done.
  for (uint32_t seed : {3u, 4u, 9u}) {
    for (size_t initial : {size_t{1}, size_t{5}, size_t{64}}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", initial " << initial);
      const WriteScript script = MakeScript(seed, 700);
      testing::CountingMemoryManager mm;
      {
        OutputProcessorWrapper out(mm.manager());
        PaddedBytes bytes(mm.manager());
        ASSERT_TRUE(bytes.Resize(initial).ok());
        uint8_t* next = bytes.data();
        size_t avail = bytes.size();
        ASSERT_TRUE(out.SetAvailOut(&next, &avail).ok());
        for (const auto& group : script) ASSERT_TRUE(RunGroup(&out, group).ok());
        ASSERT_TRUE(out.CopyOutputToVector(&bytes, &next, &avail).ok());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), ExpectedBytes(script));
      }
      EXPECT_EQ(mm.num_live(), 0u);
    }
  }
}

TEST(OutputProcessorWrapperTest, FailedChunkAllocationIsAStatus) {
  testing::CountingMemoryManager mm;
  OutputProcessorWrapper out(mm.manager());
  mm.FailFromAllocation(0);
  EXPECT_EQ(out.RequestBuffer(100, 100).status().code(), STATUS_ERROR);
  EXPECT_EQ(out.NumChunksForTest(), 0u);
  mm.FailFromAllocation(-1);
  EXPECT_TRUE(out.RequestBuffer(100, 100).ok());
  EXPECT_TRUE(out.CommitBuffer(0).ok());
}

}  // namespace
}  // namespace vog
