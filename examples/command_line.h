// SPDX-License-Identifier: BSD-3-Clause
// Small helpers shared by the example programs: number options, timing, the thread pool.
#ifndef EXAMPLES_COMMAND_LINE_H_
#define EXAMPLES_COMMAND_LINE_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include <vog/parallel_runner.h>

namespace vog_examples {

// What every example program takes: two paths, a thread count and whether
// to print the summary line.
struct CommonOptions {
  std::string input;
  std::string output;
  long threads = -1;  // -1: one per processor the process may run on
  bool quiet = false;
};

// A program's own option taking a number within [min, max].
struct NumberOption {
  const char* name;
  long min;
  long max;
  long* value;
};

// A program's own option taking a decimal number within [min, max]; `*given`
// becomes true when the command line holds it.
struct DecimalOption {
  const char* name;
  double min;
  double max;
  double* value;
  bool* given;
};

// A program's own option without a value: sets `*flag` to `value`.
struct FlagOption {
  const char* name;
  bool value;
  bool* flag;
};

// Reads INPUT OUTPUT, --threads N, --quiet, --help, --version, "--" (every
// argument after it is a path) and the program's own options. Returns 0 to
// go on; otherwise the program's exit code, after printing `usage` (to
// stdout for --help, code 0), the versions of the program and of the
// libraries it runs on (--version, code 0; `library_version` is what
// libvog's version function returns) or one message (code 2).
int ParseCommandLine(const char* program, const char* usage, uint32_t library_version,
                     int argc, char** argv,
                     const std::vector<NumberOption>& numbers,
                     const std::vector<DecimalOption>& decimals,
                     const std::vector<FlagOption>& flags, CommonOptions* common);

// The worker count the options ask for: N of --threads N, else one per
// processor the process may run on (its affinity mask).
size_t ThreadCount(const CommonOptions& common);

// Prints the one-line summary of a run (unless --quiet): `details` describe
// the image, `bytes` the size of the coded file. It goes to stderr when the
// output is "-".
void PrintSummary(const char* program, const CommonOptions& common, const std::string& details,
                  size_t bytes, size_t pixels, double seconds);

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fixed-size pool of libvog_threads for the program's run, started only
// when the codec first runs a loop of more than one task for a picture
// larger than one group (256 x 256 pixels): a picture that small is coded
// as one group, and starting threads would cost more than they share out.
// With 0 threads there is no runner and the codec runs on the calling
// thread.
class ThreadPool {
 public:
  explicit ThreadPool(size_t threads) : threads_(threads) {}
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The runner function and its object to bind, both NULL for no threads.
  VogParallelRunner function() const { return threads_ == 0 ? nullptr : &ThreadPool::Run; }
  void* runner() { return threads_ == 0 ? nullptr : this; }

  // The size of the picture being coded, once known; until then loops of
  // several tasks start the pool.
  void SetPictureSize(uint64_t xsize, uint64_t ysize) {
    small_picture_ = xsize * ysize <= uint64_t{256} * 256;
  }

 private:
  static VogParallelRetCode Run(void* self, void* job, VogParallelRunInit init,
                                VogParallelRunFunction func, uint32_t start, uint32_t end);

  size_t threads_;
  void* pool_ = nullptr;
  bool small_picture_ = false;
  // Set when the pool could not be started: loops then run on the caller.
  bool start_failed_ = false;
};

}  // namespace vog_examples

#endif  // EXAMPLES_COMMAND_LINE_H_
