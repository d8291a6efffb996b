// SPDX-License-Identifier: BSD-3-Clause
// Runs a fuzz target without libFuzzer: over the files named on the command
// line, or over the target's generated seeds and fixed-seed mutations of them
// (FuzzReplayMutationsPerSeed of each).
// Each input is copied into a buffer of exactly its size so that over-reads
// are caught by AddressSanitizer. Nearly every mutated input fails, so in
// builds that log failure reasons the replay counts them instead of writing
// thousands of lines to the system log. With --write-seeds DIR it only writes
// the seeds into DIR, as the starting corpus of the libFuzzer build.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "core/diagnostic.h"
#include "testing/fuzz_seeds.h"

namespace {

void CountLine(void* opaque, const char* /*line*/) { ++*static_cast<size_t*>(opaque); }

void RunOne(const std::vector<uint8_t>& input) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(input.size() == 0 ? 1 : input.size()));
  if (!input.empty()) memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  free(copy);
}

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed, std::mt19937_64& rng) {
  std::vector<uint8_t> out = seed;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 4) {
      case 0:  // flip a bit
        if (!out.empty()) out[rng() % out.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // replace a byte
        if (!out.empty()) out[rng() % out.size()] = static_cast<uint8_t>(rng());
        break;
      case 2:  // truncate
        if (!out.empty()) out.resize(rng() % out.size());
        break;
      default:  // insert a byte
        out.insert(out.begin() + static_cast<long>(out.empty() ? 0 : rng() % out.size()),
                   static_cast<uint8_t>(rng()));
        break;
    }
  }
  return out;
}

// Writes each seed as DIR/seed_NNN; returns the process exit code.
int WriteSeeds(const char* dir) {
  const std::vector<std::vector<uint8_t>> seeds = GenerateFuzzSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/seed_%03zu", dir, i);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(seeds[i].data()),
               static_cast<std::streamsize>(seeds[i].size()));
    if (!file) {
      fprintf(stderr, "cannot write %s\n", path);
      return 1;
    }
  }
  printf("wrote %zu seeds to %s\n", seeds.size(), dir);
  return 0;
}

}  // namespace

__attribute__((weak)) size_t FuzzReplayMutationsPerSeed(size_t /*seed_size*/) { return 300; }

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--write-seeds") == 0) return WriteSeeds(argv[2]);
  size_t failure_lines = 0;
  vog::SetDiagnosticSinkForTest(&CountLine, &failure_lines);
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream file(argv[i], std::ios::binary);
      std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
      RunOne(input);
    }
    return 0;
  }
  const std::vector<std::vector<uint8_t>> seeds = GenerateFuzzSeeds();
  std::mt19937_64 rng(0x5EED);
  size_t runs = 0;
  for (const auto& seed : seeds) {
    RunOne(seed);
    ++runs;
    const size_t mutations = FuzzReplayMutationsPerSeed(seed.size());
    for (size_t m = 0; m < mutations; ++m, ++runs) RunOne(Mutate(seed, rng));
  }
  printf("replayed %zu inputs from %zu seeds (%zu diagnostic lines)\n", runs, seeds.size(),
         failure_lines);
  return 0;
}
