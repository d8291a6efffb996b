// Small JPEG files built by our own code (a model written by the JPEG
// writer): seeds for the JPEG reader and reconstruction-data fuzz targets
// and inputs for benchmarks.
#ifndef TESTING_JPEG_SEED_FILES_H_
#define TESTING_JPEG_SEED_FILES_H_

#include <stdint.h>

#include <vector>

namespace vog {
namespace testing {

// Baseline grey with restarts and a comment, 4:2:0 colour with an ICC chunk
// and bytes after EOI, and a progressive file with refinement scans.
std::vector<std::vector<uint8_t>> MakeJpegSeedFiles();

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_SEED_FILES_H_
