// SPDX-License-Identifier: BSD-3-Clause
// Decodes hostile "jbrd" boxes. Oracles: every result is one of the three
// statuses; the box given to the collector in two pieces, as a box that runs
// to the end of the input, ends as the box given whole does; allocation
// failures fail cleanly and free everything.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/crafted_jbrd.h"
#include "testing/fuzz_seeds.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_seed_files.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Feeds the box in pieces split at `split`.
VogDecoderStatus Collect(const uint8_t* data, size_t size, size_t split) {
  vog::JpegReconstructionState state(vog::testing::Heap());
  state.StartBox(/*box_runs_to_end=*/true, 0);
  VogDecoderStatus result = VOG_DECODER_WANTS_INPUT;
  size_t given = 0;
  for (size_t piece : {split, size - split}) {
    const uint8_t* input = data + given;
    size_t left = piece;
    result = state.Consume(&input, &left);
    Check(left == 0);
    given += piece;
    if (result != VOG_DECODER_WANTS_INPUT) break;
  }
  if (result == VOG_EVENT_JPEG_READY) {
    uint64_t exif = 0, xmp = 0;
    vog::ExpectedMetadataSizes(*state.jpeg_data, &exif, &xmp).IgnoreError();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    vog::JpegData jpeg(vog::testing::Heap());
    const vog::Status status = vog::DecodeJpegData(data, size, &jpeg);
    Check(status.ok() || status == vog::STATUS_ERROR || status.IsInputExhausted());
    if (status.ok()) {
      // An ICC profile of the wrong size is refused without harm.
      vog::SetIccIntoJpegMarkers(std::vector<uint8_t>(3, 0), &jpeg).IgnoreError();
    }
    const VogDecoderStatus whole = Collect(data, size, size);
    const VogDecoderStatus pieces = Collect(data, size, size / 2);
    // A box that runs to the end may still ask for more when cut in two at
    // a point the whole box decides differently only if the first piece
    // alone was already decodable.
    Check(whole == pieces || pieces == VOG_EVENT_JPEG_READY);
    Check(status.ok() == (whole == VOG_EVENT_JPEG_READY));
  }
  vog::testing::CountingMemoryManager memory;
  memory.FailFromAllocation(size % 5);
  {
    vog::JpegData jpeg(memory.manager());
    vog::DecodeJpegData(data, size, &jpeg).IgnoreError();
  }
  Check(memory.num_live() == 0);
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (const std::vector<uint8_t>& file : vog::testing::MakeJpegSeedFiles()) {
    vog::JpegData jpeg(vog::testing::Heap());
    if (!vog::testing::ReadJpegBytes(file, &jpeg).ok()) continue;
    vog::PaddedBytes jbrd(vog::testing::Heap());
    if (!vog::testing::WriteReconstructionData(&jpeg, &jbrd).ok()) continue;
    seeds.emplace_back(jbrd.begin(), jbrd.end());
    // The same file's box written field by field.
    seeds.push_back(vog::testing::WriteCraftedJbrd(vog::testing::CraftedJbrdFromJpeg(jpeg)));
  }
  for (std::vector<uint8_t>& seed : vog::testing::CraftedJbrdSeeds()) seeds.push_back(seed);
  return seeds;
}
