// SPDX-License-Identifier: BSD-3-Clause
// Running the libjpeg-turbo tools on temporary files, and JPEG segment
// splicing.
#include "testing/jpeg_tools.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "testing/read_file.h"

namespace vog {
namespace testing {

// Builds synthetic PNM images, passes bytes through the command-line JPEG tools by way of
// temporary files, and assembles JPEG marker segments as byte vectors. The three Run functions
// share RunTool, which reports a failure only as an empty result. The Exif, XMP and ICC builders
// put their signature in front of the payload and leave the marker and length to JpegSegment.
// Their output can go to InsertAfterSoi, which splices bytes into an existing JPEG. No state is
// kept between calls.
std::vector<uint8_t> MakeTestPnm(uint32_t width, uint32_t height, bool grey, uint32_t seed) {
  const std::string header = std::string(grey ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                             std::to_string(height) + "\n255\n";
  std::vector<uint8_t> pnm(header.begin(), header.end());
  // The standard fixes the mt19937 sequence, and the noise takes plain remainders of it, so a seed
  // gives the same pixels with any standard library.
  std::mt19937 rng(seed);
  const uint32_t channels = grey ? 1 : 3;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        // The gradient can run well past 255, and the inversion below then goes negative. In a
        // 25x18 image, x=24, y=17, c=0 gives 157 * 255 / 44 = 909, inverted to -654, which the
        // final clamp turns into 0.
        int value = static_cast<int>((x * (3 + c) + y * (5 - c)) * 255 / (width + height + 1));
        // An edge, so that the AC coefficients take large values too.
        if ((x / 7 + y / 5 + c) % 3 == 0) value = 255 - value;
        value += static_cast<int>(rng() % 24) - 12;
        pnm.push_back(static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value));
      }
    }
  }
  return pnm;
}

std::vector<uint8_t> MakeMidRangeTestPnm(uint32_t width, uint32_t height, uint32_t seed) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> pnm(header.begin(), header.end());
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        // A gradient of 60 levels, a 60-level step every few pixels, each
        // channel on its own pattern so that the chroma has edges too.
        int value = 68 + static_cast<int>((x * (3 + c) + y * (5 - c)) * 60 / (8 * (width + height) + 1));
        if ((x / (5 + c) + y / (4 + c)) % 3 == 0) value += 60;
        // Noise of -8 to 8 joins a gradient that adds at most 37 to 68 and a step of 60, so
        // samples land between 60 and 173.
        value += static_cast<int>(rng() % 17) - 8;
        pnm.push_back(static_cast<uint8_t>(std::min(216, std::max(40, value))));
      }
    }
  }
  return pnm;
}

namespace {

// mkstemp creates a file to reserve a unique name, and the tagged path is derived from it. Two
// files can therefore exist per call, and the caller has to remove both.
std::string TempPath(const char* tag) {
  char path[] = "/tmp/vog_jpeg_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return std::string(path) + "_" + tag;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and so that a failed
  // flush counts as failure.
  return fclose(file) == 0 && ok;
}

std::vector<uint8_t> RunTool(const char* tool, const std::string& args,
                             const std::vector<uint8_t>& input) {
  const std::string in = TempPath("in");
  const std::string out = TempPath("out");
  std::vector<uint8_t> result;
  if (WriteFile(in, input)) {
    const std::string command = std::string(tool) + " " + args + " -outfile " + out + " " + in +
                                " 2>/dev/null";
    // A missing tool makes the shell return nonzero, so the result stays empty.
    if (system(command.c_str()) == 0) result = ReadFileBytes(out);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  // Cutting "_in" (3 characters) and "_out" (4) gives back the names mkstemp created. These counts
  // must change with the tags.
  unlink(in.substr(0, in.size() - 3).c_str());
  unlink(out.substr(0, out.size() - 4).c_str());
  return result;
}

}  // namespace

std::vector<uint8_t> RunCjpeg(const std::string& args, const std::vector<uint8_t>& input) {
  return RunTool("cjpeg", args, input);
}
std::vector<uint8_t> RunJpegtran(const std::string& args, const std::vector<uint8_t>& input) {
  return RunTool("jpegtran", args, input);
}
std::vector<uint8_t> RunDjpeg(const std::string& args, const std::vector<uint8_t>& input) {
  return RunTool("djpeg", args, input);
}

std::vector<uint8_t> JpegSegment(uint8_t marker, const std::vector<uint8_t>& payload) {
  // The length field counts its own two bytes but not the marker: 5 payload bytes give length 7
  // and a 9-byte segment. Payloads must not exceed 65533 bytes to fit 16 bits.
  const size_t length = payload.size() + 2;
  // Sized once and filled: growing a four-byte vector by insertion makes
  // g++ 12 at -O3 warn about a copy it cannot bound.
  std::vector<uint8_t> segment(4 + payload.size());
  segment[0] = 0xFF;
  segment[1] = marker;
  segment[2] = static_cast<uint8_t>(length >> 8);
  segment[3] = static_cast<uint8_t>(length);
  std::copy(payload.begin(), payload.end(), segment.begin() + 4);
  return segment;
}

std::vector<uint8_t> InsertAfterSoi(const std::vector<uint8_t>& jpeg,
                                    const std::vector<uint8_t>& bytes, bool after_first_segment) {
  size_t at = 2;
  // Skips SOI, the marker and the segment's length: a 16-byte APP0 length gives offset 4 + 16 =
  // 20.
  if (after_first_segment && jpeg.size() >= 6) at = 4 + ((jpeg[4] << 8) | jpeg[5]);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
  return out;
}

std::vector<uint8_t> IccSegments(const std::vector<uint8_t>& profile, size_t chunk_size) {
  std::vector<uint8_t> out;
  // Rounds up, so 100 bytes in chunks of 40 give 3 segments of 40, 40 and 20. An empty profile
  // gives none; chunk_size must not be zero.
  const size_t count = (profile.size() + chunk_size - 1) / chunk_size;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    // Chunk numbers start at 1, and number and count take one byte each, which limits a profile to
    // 255 chunks.
    payload.push_back(static_cast<uint8_t>(i + 1));
    payload.push_back(static_cast<uint8_t>(count));
    const size_t begin = i * chunk_size;
    const size_t end = begin + chunk_size < profile.size() ? begin + chunk_size : profile.size();
    payload.insert(payload.end(), profile.begin() + static_cast<long>(begin),
                   profile.begin() + static_cast<long>(end));
    const std::vector<uint8_t> segment = JpegSegment(0xE2, payload);
    out.insert(out.end(), segment.begin(), segment.end());
  }
  return out;
}

std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> data = {'E', 'x', 'i', 'f', 0, 0};
  data.insert(data.end(), payload.begin(), payload.end());
  return JpegSegment(0xE1, data);
}

std::vector<uint8_t> XmpSegment(const std::vector<uint8_t>& payload) {
  const char kNamespace[] = "http://ns.adobe.com/xap/1.0/";
  // sizeof includes the terminating NUL, which is part of the XMP signature.
  std::vector<uint8_t> data(kNamespace, kNamespace + sizeof(kNamespace));
  data.insert(data.end(), payload.begin(), payload.end());
  return JpegSegment(0xE1, data);
}

}  // namespace testing
}  // namespace vog
