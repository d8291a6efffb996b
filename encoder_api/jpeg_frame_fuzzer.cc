// SPDX-License-Identifier: BSD-3-Clause
// Recompresses hostile JPEG files through VogEncoderAddJPEGFrame (reader,
// transcoding frame, reconstruction data, output). Oracles: every call ends
// in success or a failure status under a heap that refuses large blocks; a
// file the encoder accepts is given back byte for byte by the decoder; a run
// whose allocations start failing fails cleanly and frees everything.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/counting_memory_manager.h"
#include "testing/encoder_output.h"
#include "testing/fuzz_seeds.h"
#include "testing/jpeg_output_decode.h"
#include "testing/jpeg_seed_files.h"
#include "testing/libfuzzer_flags.h"
#include "testing/pixel_decode.h"

namespace {

constexpr size_t kMaxInputSize = 1 << 16;
// Output beyond this is a failure of the run, not of the encoder: a JPEG of
// 64 KiB never needs so much.
constexpr size_t kMaxOutputSize = size_t{1} << 24;

void Check(bool condition) {
  if (!condition) abort();
}

// One pool for the process: starting threads for every input cost more
// than recompressing a small JPEG file.
void* SharedPool() {
  static void* const pool = VogThreadParallelRunnerCreate(nullptr, 3);
  Check(pool != nullptr);
  return pool;
}

struct Run {
  bool added = false;
  bool done = false;
  std::vector<uint8_t> file;
};

// Control byte: bit 0 chroma from luma off, bit 1 Exif/XMP/JPEG metadata not
// stored, bit 2 a container, bit 3 a thread runner, bits 4-5 the effort.
Run Recompress(const uint8_t* jpeg, size_t size, uint8_t control,
               const VogMemoryManager* manager) {
  Run run;
  VogEncoder* enc = VogEncoderCreate(manager);
  if (enc == nullptr) return run;
  if ((control & 8) != 0) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, SharedPool());
  const bool store = (control & 2) == 0;
  if (store) VogEncoderStoreJPEGMetadata(enc, VOG_TRUE);
  if ((control & 4) != 0) VogEncoderUseContainer(enc, VOG_TRUE);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  if (settings != nullptr) {
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_JPEG_CHROMA_FROM_LUMA,
                                     (control & 1) != 0 ? 0 : -1);
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, 1 + 3 * ((control >> 4) & 3));
    run.added = VogEncoderAddJPEGFrame(settings, jpeg, size) == VOG_ENCODER_SUCCESS;
  }
  if (run.added) {
    VogEncoderCloseInput(enc);
    const VogEncoderStatus status =
        vog::testing::PullEncoderOutput(enc, kMaxOutputSize, &run.file);
    Check(status == VOG_ENCODER_SUCCESS || status == VOG_ENCODER_ERROR);
    run.done = status == VOG_ENCODER_SUCCESS;
  }
  VogEncoderDestroy(enc);
  return run;
}

}  // namespace

// Under libFuzzer: the plain power schedule (the entropic one's frequency
// table updates, one per coverage feature, took a third of a run), and
// inputs up to kMaxInputSize, so that mutations may grow past the seeds.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vog::testing::AddLibFuzzerDefaults(argc, argv, {"-max_len=65536", "-entropic=0"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputSize) return 0;
  const uint8_t control = data[0];
  const uint8_t* jpeg = data + 1;
  const size_t jpeg_size = size - 1;
  {
    const Run run = Recompress(jpeg, jpeg_size, control, vog::testing::CappedHeap());
    if (run.done && (control & 2) == 0) {
      // The reconstruction data was stored: the JPEG file must come back.
      vog::testing::JpegOutputRun options;
      options.memory_manager = vog::testing::CappedHeap();
      // Room for the file and a little more (a longer one fails the check
      // below), instead of zeroing the default 4 MiB for every input.
      options.jpeg_buffer = options.large_buffer = jpeg_size + 4096;
      const vog::testing::JpegOutputResult back = vog::testing::DecodeToJpeg(run.file, options);
      Check(back.ok && back.jpeg.size() == jpeg_size &&
            (jpeg_size == 0 || memcmp(back.jpeg.data(), jpeg, jpeg_size) == 0));
    }
  }
  // The same run with allocations failing from a point the input picks.
  vog::testing::CountingMemoryManager memory;
  memory.FailFromAllocation(static_cast<int64_t>(jpeg_size % 23));
  Recompress(jpeg, jpeg_size, control & ~8, memory.manager());
  Check(memory.num_live() == 0);
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> files = vog::testing::MakeJpegSeedFiles();
  for (std::vector<uint8_t>& file : vog::testing::MakeCjpegSeedFiles()) {
    files.push_back(std::move(file));
  }
  std::vector<std::vector<uint8_t>> seeds;
  uint8_t control = 0;
  for (const std::vector<uint8_t>& file : files) {
    std::vector<uint8_t> seed_bytes(file.size() + 1);
    // Files of tens of kilobytes take a second each at effort 10 under the
    // sanitizers, which would fill CI's short runs: they start at effort 4,
    // and mutations of the control byte reach the other efforts.
    seed_bytes[0] = file.size() > 8192 && (control & 0x30) == 0x30 ? control & ~0x20 : control;
    std::copy(file.begin(), file.end(), seed_bytes.begin() + 1);
    control = static_cast<uint8_t>(control + 0x1B);
    seeds.push_back(std::move(seed_bytes));
  }
  return seeds;
}

// The files of tens of kilobytes take a hundred times as long to recompress
// as the small ones: their replay runs fewer mutations.
size_t FuzzReplayMutationsPerSeed(size_t seed_size) { return seed_size > 8192 ? 40 : 300; }
