// SPDX-License-Identifier: BSD-3-Clause
// The command line shared by the example programs, and their summary line.
#include "examples/command_line.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <png.h>

#include <vog/thread_parallel_runner.h>

#include "examples/file_io.h"

namespace vog_examples {
namespace {

// Reads a whole decimal number within [min, max]; false for anything else.
bool ParseNumber(const char* text, long min, long max, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

// Reads a whole decimal number (digits with at most one point, no exponent)
// within [min, max]; false for anything else, "nan" and "inf" included.
bool ParseDecimal(const char* text, double min, double max, double* value) {
  if (text == nullptr || *text == '\0') return false;
  size_t digits = 0, points = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      ++digits;
    } else if (*c == '.') {
      ++points;
    } else if (c != text || *c != '-') {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
  *value = v;
  return true;
}

// The versions --version prints: the program's (the project's, from the
// build), the library it runs on, and libpng's.
void PrintVersions(const char* program, uint32_t library_version) {
  printf("%s %s\nlibvog %u.%u.%u\nlibpng %s\n", program, VOG_EXAMPLES_VERSION,
         library_version / 1000000, library_version / 1000 % 1000, library_version % 1000,
         png_get_libpng_ver(nullptr));
}

}  // namespace

int ParseCommandLine(const char* program, const char* usage, uint32_t library_version,
                     int argc, char** argv,
                     const std::vector<NumberOption>& numbers,
                     const std::vector<DecimalOption>& decimals,
                     const std::vector<FlagOption>& flags, CommonOptions* common) {
  std::vector<NumberOption> all_numbers = numbers;
  all_numbers.push_back({"--threads", 0, 1024, &common->threads});
  std::vector<FlagOption> all_flags = flags;
  all_flags.push_back({"--quiet", true, &common->quiet});
  std::vector<std::string> paths;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_ended) {
      paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      fputs(usage, stdout);
      return -1;
    }
    if (arg == "--version") {
      PrintVersions(program, library_version);
      return -1;
    }
    // "--name=value" stands for "--name value".
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const bool inline_value = equals != std::string::npos;
    const std::string value_text = inline_value ? arg.substr(equals + 1) : std::string();
    if (inline_value) arg.resize(equals);
    // The option's value, taken from the argument itself or the next one.
    const auto value = [&]() -> const char* {
      if (inline_value) return value_text.c_str();
      return i + 1 < argc ? argv[++i] : nullptr;
    };
    bool taken = false;
    for (const NumberOption& option : all_numbers) {
      if (arg != option.name) continue;
      if (!ParseNumber(value(), option.min, option.max, option.value)) {
        fprintf(stderr, "%s: %s takes a number from %ld to %ld\n", program, option.name,
                option.min, option.max);
        return 2;
      }
      taken = true;
    }
    for (const DecimalOption& option : decimals) {
      if (arg != option.name) continue;
      if (!ParseDecimal(value(), option.min, option.max, option.value)) {
        fprintf(stderr, "%s: %s takes a number from %g to %g\n", program, option.name,
                option.min, option.max);
        return 2;
      }
      *option.given = true;
      taken = true;
    }
    for (const FlagOption& option : all_flags) {
      if (arg != option.name) continue;
      if (inline_value) {
        fprintf(stderr, "%s: %s takes no value\n", program, option.name);
        return 2;
      }
      *option.flag = option.value;
      taken = true;
    }
    if (taken) continue;
    // "-" alone is a path: standard input or output; "--" makes a name
    // that starts with "-" a path.
    if (arg.size() > 1 && arg[0] == '-') {
      fprintf(stderr, "%s: unknown option %s (see %s --help; give \"--\" before a file name "
              "that starts with \"-\")\n", program, arg.c_str(), program);
      return 2;
    }
    paths.push_back(arg);
  }
  if (paths.size() != 2) {
    fprintf(stderr, "%s: give an input and an output file (see %s --help)\n", program, program);
    return 2;
  }
  common->input = paths[0];
  common->output = paths[1];
  return 0;
}

size_t ThreadCount(const CommonOptions& common) {
  if (common.threads >= 0) return static_cast<size_t>(common.threads);
  // The processors the process may run on (taskset and containers narrow
  // them), not all the machine has; more than 1024 of them, or none read,
  // fall back to the machine's hardware threads.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<size_t>(CPU_COUNT(&allowed));
  }
  return VogThreadParallelRunnerDefaultNumWorkerThreads();
}

void PrintSummary(const char* program, const CommonOptions& common, const std::string& details,
                  size_t bytes, size_t pixels, double seconds) {
  if (common.quiet) return;
  const double megapixels_per_second =
      seconds > 0 ? static_cast<double>(pixels) / 1e6 / seconds : 0.0;
  // Standard output may be the coded file itself.
  FILE* out = common.output == "-" ? stderr : stdout;
  fprintf(out, "%s: %s -> %s: %s, %zu bytes, %.3f bpp, %.2f MP/s\n", program,
          common.input.c_str(), common.output.c_str(), details.c_str(), bytes,
          static_cast<double>(bytes) * 8.0 / static_cast<double>(pixels), megapixels_per_second);
}

ThreadPool::~ThreadPool() {
  if (pool_ != nullptr) VogThreadParallelRunnerDestroy(pool_);
}

VogParallelRetCode ThreadPool::Run(void* self, void* job, VogParallelRunInit init,
                                   VogParallelRunFunction func, uint32_t start, uint32_t end) {
  ThreadPool* pool = static_cast<ThreadPool*>(self);
  const bool shared_out = end - start > 1 && !pool->small_picture_;
  if (shared_out && pool->pool_ == nullptr && !pool->start_failed_) {
    // The workers inherit a mask that blocks the ending signals, which so
    // reach the thread that writes the output and removes its temporary
    // file.
    sigset_t ending, previous;
    sigemptyset(&ending);
    AddEndingSignals(&ending);
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    pool->pool_ = VogThreadParallelRunnerCreate(nullptr, pool->threads_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pool->start_failed_ = pool->pool_ == nullptr;
  }
  if (shared_out && pool->pool_ != nullptr) {
    return VogThreadParallelRunner(pool->pool_, job, init, func, start, end);
  }
  // One task, a small picture or no pool: on the calling thread, as the
  // codec runs without a runner.
  const VogParallelRetCode refused = init(job, 1);
  if (refused != 0) return refused;
  for (uint32_t value = start; value < end; ++value) func(job, value, 0);
  return VOG_PARALLEL_RET_SUCCESS;
}

}  // namespace vog_examples
