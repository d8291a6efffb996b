// Whole files in and out for the example programs: "-" stands for standard
// input and output, and an output file is replaced only once all of it is
// written.
#ifndef EXAMPLES_FILE_IO_H_
#define EXAMPLES_FILE_IO_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vog_examples {

// Reads a whole file ("-": standard input). Returns an empty string on
// success, else why not.
std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Writes `size` bytes to `path` ("-": standard output). A regular file (or
// the file a symbolic link names) is written to a temporary file in its
// folder and renamed into place only when every byte is written, so that a
// failure leaves the old file as it was; other files (devices, pipes) are
// written in place. Same result convention.
std::string WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// Whether `output` names the file `input` names (the same path, another
// path, or a link to it). "-" is never the same as a named file.
bool IsSameFile(const std::string& input, const std::string& output);

}  // namespace vog_examples

#endif  // EXAMPLES_FILE_IO_H_
