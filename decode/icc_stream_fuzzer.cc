// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target of the compressed ICC stream reader: any input either fails
// with a status or yields a profile, and a decode fed in pieces must agree
// with the one-shot decode, never saying it needs more bits than that took.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/allocator.h"
#include "decode/icc_stream_reader.h"
#include "testing/fuzz_seeds.h"
#include "testing/icc_test_profiles.h"
#include "testing/icc_test_stream.h"

namespace vog {
namespace {

Status DecodeOnce(const VogMemoryManager* mm, const std::vector<uint8_t>& bytes,
                  std::vector<uint8_t>* out, uint64_t* bits) {
  IccStreamReader icc_reader(mm);
  PaddedBytes icc(mm);
  BitReader reader(bytes.data(), bytes.size());
  Status status = icc_reader.Init(&reader);
  if (status.ok()) status = icc_reader.Process(&reader, &icc);
  *bits = reader.TotalBitsConsumed();
  reader.Close().IgnoreError();
  if (status.ok()) out->assign(icc.begin(), icc.end());
  return status;
}

}  // namespace
}  // namespace vog

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vog;
  VogMemoryManager mm;
  if (!InitMemoryManager(&mm, nullptr).ok()) return 0;
  // An exactly sized copy, so that over-reads hit the sanitizer.
  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<uint8_t> whole;
  uint64_t whole_bits = 0;
  const Status status = DecodeOnce(&mm, bytes, &whole, &whole_bits);
  if (!status.ok()) return 0;
  // Fed in two pieces, the result is the same.
  IccStreamReader icc_reader(&mm);
  PaddedBytes icc(&mm);
  const size_t cut = size / 2;
  for (size_t available : {cut, size}) {
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + available);
    BitReader reader(prefix.data(), prefix.size());
    Status s = icc_reader.Init(&reader);
    if (s.ok()) s = icc_reader.Process(&reader, &icc);
    reader.Close().IgnoreError();
    if (s.ok()) {
      if (std::vector<uint8_t>(icc.begin(), icc.end()) != whole) __builtin_trap();
      return 0;
    }
    if (!s.IsInputExhausted()) __builtin_trap();
    // What the cut stream says the profile needs at least, it has.
    if (icc_reader.BitsToCompleteAtLeast() > whole_bits) __builtin_trap();
  }
  __builtin_trap();
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> profiles;
  profiles.push_back(std::vector<uint8_t>(100, 0x41));
  std::vector<uint8_t> longer(600);
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(i * i >> 3);
  memcpy(&longer[36], "acsp", 4);
  longer[128 + 3] = 1;  // one tag
  memcpy(&longer[132], "desc", 4);
  profiles.push_back(longer);
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& p : profiles) {
    // Streams written field by field: the fuzzer's seeds stay independent of
    // the encoder.
    const std::vector<uint8_t> encoded = vog::testing::PredictedIccProfile(p);
    if (!encoded.empty()) seeds.push_back(vog::testing::WriteTestIccStream(encoded));
  }
  return seeds;
}
