// SPDX-License-Identifier: BSD-3-Clause
// Rows for the upsampling row kernels in tests: the five input rows a kernel
// reads and the output rows it writes for one input row.
#ifndef TESTING_UPSAMPLING_ROWS_H_
#define TESTING_UPSAMPLING_ROWS_H_

#include <stddef.h>

#include <vector>

namespace vog {
namespace testing {

// Five rows with 2 border columns on each side (4 allocated).
struct Rows5 {
  explicit Rows5(size_t xsize) : data(5, std::vector<float>(xsize + 8, 0.0f)) {
    for (size_t r = 0; r < 5; ++r) pointers[r] = data[r].data() + 4;
  }
  std::vector<std::vector<float>> data;
  const float* pointers[5];
};

// The f output rows of f × xsize samples each, marked with −1.
struct OutRows {
  OutRows(size_t f, size_t xsize) : data(f, std::vector<float>(f * xsize, -1.0f)) {
    for (size_t i = 0; i < f; ++i) pointers[i] = data[i].data();
  }
  std::vector<std::vector<float>> data;
  float* pointers[8];
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_UPSAMPLING_ROWS_H_
