// SPDX-License-Identifier: BSD-3-Clause
// Drives the decoder to a JPEG file over any input: every run ends in
// success or failure, and the file given in pieces, into a JPEG buffer that
// starts too small, or decoded on several threads, gives the same JPEG file
// as the file given whole.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <vog/thread_parallel_runner.h>

#include "testing/container_builder.h"
#include "testing/crafted_jbrd.h"
#include "testing/fuzz_seeds.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_output_decode.h"
#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_seed_files.h"
#include "testing/pixel_decode.h"

namespace {

constexpr size_t kMaxInputSize = 1 << 16;

// One pool for the process: starting threads for every input cost more
// than rebuilding a small JPEG file.
void* SharedPool() {
  static void* const pool = VogThreadParallelRunnerCreate(nullptr, 3);
  if (pool == nullptr) abort();
  return pool;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInputSize) return 0;
  const uint8_t split = data[0];
  const uint8_t buffer = data[1];
  const vog::testing::Bytes file(data + 2, data + size);
  vog::testing::JpegOutputRun whole;
  whole.memory_manager = vog::testing::CappedHeap();
  // Room for a JPEG file 64 times the input (rebuilt files are about 1.25
  // times their codestream), at most 1 MiB: a zeroed 1 MiB buffer for every
  // run took a third of a small input's time. Larger files fail alike in
  // both runs.
  whole.large_buffer = std::min<size_t>(size_t{1} << 20, 4096 + 64 * size);
  whole.jpeg_buffer = whole.large_buffer;
  const vog::testing::JpegOutputResult first = vog::testing::DecodeToJpeg(file, whole);
  if (!first.calls_as_documented) abort();

  vog::testing::JpegOutputRun pieces = whole;
  pieces.piece = 1 + (split & 63) * 29;
  if ((split & 64) != 0) pieces.thread_runner = SharedPool();
  pieces.jpeg_buffer = buffer * size_t{16};
  const vog::testing::JpegOutputResult second = vog::testing::DecodeToJpeg(file, pieces);
  if (!second.calls_as_documented) abort();
  // Allocation limits may stop one run and not the other; two files that
  // both came out are the same.
  if (first.ok && second.ok && second.jpeg != first.jpeg) abort();
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  uint8_t control = 0x11;
  for (const std::vector<uint8_t>& jpeg : vog::testing::MakeJpegSeedFiles()) {
    vog::testing::RecompressedJpeg recompressed;
    vog::testing::RecompressOptions options;
    options.chroma_from_luma = true;
    if (!vog::testing::RecompressJpegForTest(jpeg, options, &recompressed)) continue;
    seeds.push_back(vog::testing::ControlBytesThen({control, static_cast<uint8_t>(control * 3)},
                                                   recompressed.container));
    control = static_cast<uint8_t>(control + 0x45);
    // The file's box written field by field, as it is and with Huffman
    // lengths the JPEG writer must refuse, beside the same codestream.
    vog::JpegData model(vog::testing::Heap());
    if (!vog::testing::ReadJpegBytes(jpeg, &model).ok()) continue;
    const vog::testing::CraftedJbrd crafted = vog::testing::CraftedJbrdFromJpeg(model);
    std::vector<vog::testing::CraftedJbrd> boxes = {crafted};
    for (auto& variant : vog::testing::UnwritableHuffmanVariants(crafted)) boxes.push_back(variant);
    for (const vog::testing::CraftedJbrd& box : boxes) {
      vog::testing::ContainerBuilder builder;
      builder.Signature().Ftyp().Box("jbrd", vog::testing::WriteCraftedJbrd(box));
      builder.Jxlc(recompressed.codestream);
      seeds.push_back(vog::testing::ControlBytesThen(
          {control, static_cast<uint8_t>(control * 3)}, builder.bytes()));
      control = static_cast<uint8_t>(control + 0x45);
    }
  }
  return seeds;
}
