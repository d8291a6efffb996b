// SPDX-License-Identifier: BSD-3-Clause
// Whole files in and out for the example programs: "-" stands for standard
// input and output, and an output file is replaced only once all of it is
// written.
#ifndef EXAMPLES_FILE_IO_H_
#define EXAMPLES_FILE_IO_H_

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vog_examples {

// Reads a whole file ("-": standard input). Returns an empty string on
// success, else why not.
std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Bytes to write, borrowed from the caller.
struct ByteSpan {
  const uint8_t* data;
  size_t size;
};

// Writes `parts` one after the other to `path` ("-": standard output), so
// that a file header and the pixels after it need not be joined in memory
// first. A regular file (or the file a symbolic link names) is written to a
// temporary file in its folder and renamed into place only when every byte
// is written, so that a failure leaves the old file as it was. Where no
// temporary file can be made beside it (a folder the user may not write
// to), an existing file that the user may write is overwritten in place;
// other files (devices, pipes) are always written in place. A signal that
// ends the program (AddEndingSignals) while the temporary file exists
// removes it before the program ends as the signal would end it. Same result
// convention.
std::string WriteWholeFile(const std::string& path, const std::vector<ByteSpan>& parts);
inline std::string WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  return WriteWholeFile(path, {ByteSpan{data, size}});
}

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG instead
// of ending the process with SIGXFSZ, so that the failure is reported and the
// temporary file removed like any other. Called once as a program starts.
void IgnoreFileSizeLimitSignal();

// Adds to `set` the signals that end a program and on which WriteWholeFile
// removes its temporary file first (SIGHUP, SIGINT and SIGTERM). Threads
// other than the one that writes block them, so that they reach the writer.
void AddEndingSignals(sigset_t* set);

// Whether `output` names the file `input` names (the same path, another
// path, or a link to it). "-" is never the same as a named file.
bool IsSameFile(const std::string& input, const std::string& output);

}  // namespace vog_examples

#endif  // EXAMPLES_FILE_IO_H_
