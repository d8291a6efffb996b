// SPDX-License-Identifier: BSD-3-Clause
// Reads hostile JPEG files. Oracles: a file the reader accepts is written
// back byte for byte, directly and (when it can be stored) through the
// reconstruction data; a read whose allocations start failing fails cleanly
// and frees everything.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "core/jpeg_data.h"
#include "encoder_api/jpeg_reader.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/fuzz_seeds.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_seed_files.h"
#include "testing/libfuzzer_flags.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

bool Same(const std::vector<uint8_t>& bytes, const uint8_t* data, size_t size) {
  return bytes.size() == size && (size == 0 || memcmp(bytes.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    vog::JpegData jpeg(vog::testing::Heap());
    if (vog::ReadJpeg(data, size, vog::JpegReadMode::kAll, &jpeg).ok()) {
      vog::Status status = vog::STATUS_ERROR;
      Check(Same(vog::testing::WriteJpegBytes(jpeg, &status), data, size) && status.ok());
      // Many readable files cannot be stored (two or four components, four
      // tables, too many codes); those that can must come back.
      bool stored = false;
      const std::vector<uint8_t> rebuilt =
          vog::testing::RebuildThroughReconstructionData(data, size, &stored, &status);
      Check(!stored || (status.ok() && Same(rebuilt, data, size)));
    }
  }
  // The same read with allocations failing from a point the input picks.
  vog::testing::CountingMemoryManager memory;
  memory.FailFromAllocation(static_cast<int64_t>(size % 7));
  {
    vog::JpegData jpeg(memory.manager());
    vog::ReadJpeg(data, size, vog::JpegReadMode::kAll, &jpeg).IgnoreError();
  }
  Check(memory.num_live() == 0);
  return 0;
}

// Under libFuzzer: inputs up to 64 kB, files of a realistic size and
// mutations that grow past them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vog::testing::AddLibFuzzerDefaults(argc, argv, {"-max_len=65536"});
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> files = vog::testing::MakeJpegSeedFiles();
  for (std::vector<uint8_t>& file : vog::testing::MakeCjpegSeedFiles()) {
    files.push_back(std::move(file));
  }
  return files;
}

// The cjpeg files of tens of kilobytes take far longer to read, write back
// and rebuild than the small ones: their replay runs fewer mutations.
size_t FuzzReplayMutationsPerSeed(size_t seed_size) { return seed_size > 8192 ? 40 : 300; }
