// SPDX-License-Identifier: BSD-3-Clause
// JPEG files for seeds of the JPEG fuzz targets and inputs for benchmarks:
// small ones built by our own code (a model written by the JPEG writer),
// and files written by cjpeg.
#ifndef TESTING_JPEG_SEED_FILES_H_
#define TESTING_JPEG_SEED_FILES_H_

#include <stdint.h>

#include <vector>

namespace vog {
namespace testing {

// Baseline grey with restarts and a comment, 4:2:0 colour with an ICC chunk
// and bytes after EOI, and a progressive file with refinement scans.
std::vector<std::vector<uint8_t>> MakeJpegSeedFiles();

// Files written by cjpeg (none when it is not installed): small ones of
// several modes (baseline, optimized, progressive, restarts, RGB, grey,
// every sampling), then a few of 16 to 40 kB, photo-like pictures of a few
// hundred pixels a side, so that fuzz targets start from files of a
// realistic size.
std::vector<std::vector<uint8_t>> MakeCjpegSeedFiles();

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_SEED_FILES_H_
