// SPDX-License-Identifier: BSD-3-Clause
// What the tests of vogenc and vogdec share: running the programs in a
// folder of their own, whole files in and out, test samples and PNG chunks.
#ifndef EXAMPLES_EXAMPLE_PROGRAMS_FIXTURE_H_
#define EXAMPLES_EXAMPLE_PROGRAMS_FIXTURE_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "examples/example_image.h"
#include "examples/file_io.h"

namespace vog_examples {

struct RunResult {
  bool exited = false;  // false when the program died of a signal
  int code = -1;
  std::string output;  // stdout and stderr together
};

// The words that start `program`, one of the build's programs: in a cross
// build the emulator that runs the tests (PROGRAM_EMULATOR, empty otherwise)
// comes first.
inline std::vector<std::string> ProgramCommand(const char* program) {
  std::vector<std::string> words;
  std::istringstream emulator(PROGRAM_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(program);
  return words;
}

class ExampleProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vog_examples_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + name; }

  // Runs one of the build's programs with `arguments` through the shell;
  // its standard error joins the captured output unless the arguments
  // redirect it, and the arguments may redirect standard input and output.
  static RunResult Run(const char* program, const std::string& arguments) {
    return RunWords(ProgramCommand(program), arguments);
  }
  // The same for a program of the host (a tool or a script).
  static RunResult RunHost(const char* program, const std::string& arguments) {
    return RunWords({program}, arguments);
  }

  // `program` as a shell command line starts it: the emulator's words and
  // the program's path, each quoted.
  static std::string CommandLine(const char* program) {
    std::string line;
    for (const std::string& word : ProgramCommand(program)) line += "'" + word + "' ";
    return line;
  }

  static RunResult RunWords(const std::vector<std::string>& words, const std::string& arguments) {
    std::string command;
    for (const std::string& word : words) command += "'" + word + "' ";
    command += "2>&1 " + arguments;
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.output.append(chunk, got);
    const int status = pclose(pipe);
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Encodes `input` to `coded` and decodes it to `output`; both must succeed.
  void RoundTrip(const std::string& input, const std::string& coded, const std::string& output,
                 const std::string& encode_options = "") {
    const RunResult enc = Run(VOGENC_PATH, encode_options + " '" + input + "' '" + coded + "'");
    ASSERT_EQ(enc.code, 0) << enc.output;
    EXPECT_NE(enc.output.find(" bpp, "), std::string::npos) << enc.output;
    EXPECT_NE(enc.output.find(" MP/s"), std::string::npos) << enc.output;
    const RunResult dec = Run(VOGDEC_PATH, "'" + coded + "' '" + output + "'");
    ASSERT_EQ(dec.code, 0) << dec.output;
  }

  std::string dir_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(path, &bytes), "");
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(WriteWholeFile(path, bytes.data(), bytes.size()), "");
}

inline SampleBytes AsSamples(const std::vector<uint8_t>& bytes) {
  return SampleBytes(bytes.begin(), bytes.end());
}

// Samples that reach 0 and the largest value of `bits` and vary in every
// channel, big-endian in two bytes above 8 bits.
inline std::vector<uint8_t> PatternSamples(uint32_t xsize, uint32_t ysize, uint32_t channels,
                                           uint32_t bits, uint32_t seed) {
  const uint32_t max = (1u << bits) - 1;
  std::vector<uint8_t> bytes;
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < xsize * ysize * channels; ++i) {
    uint32_t v;
    if (i % 7 == 0) {
      v = (i / 7) % 2 == 0 ? 0 : max;
    } else if (i % 3 == 0) {
      state = state * 1103515245u + 12345u;
      v = (state >> 8) & max;
    } else {
      v = (i * 37 + seed) & max;  // smooth runs the predictors like
    }
    if (bits > 8) bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

// A PNG chunk: length, type, data, CRC of type and data.
inline void AppendChunk(const char* type, const std::vector<uint8_t>& data,
                        std::vector<uint8_t>* png) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    png->push_back(static_cast<uint8_t>(length >> shift));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, png->data() + start, static_cast<uInt>(png->size() - start)));
  for (int shift = 24; shift >= 0; shift -= 8) png->push_back(static_cast<uint8_t>(crc >> shift));
}

// Every failure: exit code 1 and one line that names the program.
inline void ExpectOneMessage(const RunResult& result, const char* program) {
  EXPECT_TRUE(result.exited) << "killed by a signal: " << result.output;
  EXPECT_EQ(result.code, 1) << result.output;
  EXPECT_EQ(result.output.rfind(program, 0), 0u) << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

}  // namespace vog_examples

#endif  // EXAMPLES_EXAMPLE_PROGRAMS_FIXTURE_H_
