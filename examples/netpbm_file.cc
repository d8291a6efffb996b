// SPDX-License-Identifier: BSD-3-Clause
// Binary netpbm files (PGM, PPM, PAM): header parsing, sample checks, writing.
#include "examples/netpbm_file.h"

#include <string.h>

#include <string>
#include <vector>

namespace vog_examples {
namespace {

// Walks the header of a netpbm file: tokens separated by white space, with
// comments from '#' to the end of the line.
class HeaderReader {
 public:
  explicit HeaderReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  void SkipSpaceAndComments() {
    while (pos_ < bytes_.size()) {
      const uint8_t c = bytes_[pos_];
      // The inner loop stops on the newline itself, which the next turn takes as white space; a
      // comment cut off by the end of the bytes ends both loops.
      if (c == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else {
        return;
      }
    }
  }

  // The next token, or "" at the end of the bytes.
  std::string Token() {
    SkipSpaceAndComments();
    std::string token;
    // The byte that ends a token is left unread, which OneSpace() and LineEnd() rely on. A '#'
    // right after a token ends it too, so "640#wide" gives "640".
    while (pos_ < bytes_.size() && !IsSpace(bytes_[pos_]) && bytes_[pos_] != '#') {
      token.push_back(static_cast<char>(bytes_[pos_++]));
      if (token.size() > 64) break;  // no valid token is this long
    }
    return token;
  }

  // A decimal number from 1 to `max`; false when the token is none.
  bool Number(uint32_t max, uint32_t* value) {
    const std::string token = Token();
    // At most ten digits keeps v below 10^10, so the 64-bit sum cannot overflow before the range
    // check. Leading zeros count towards the ten.
    if (token.empty() || token.size() > 10) return false;
    uint64_t v = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Refusing 0 lets ReadPamHeader use 0 for a field not yet seen, and keeps the row size
    // DecodeNetpbm divides by above zero.
    if (v == 0 || v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
  }

  // The rest of the current line (PAM's TUPLTYPE value), trimmed.
  std::string RestOfLine() {
    // A '#' is ordinary text here, and the newline stays unread for the next Token() to skip. "
    // RGB\r" before the newline gives "RGB".
    std::string line;
    while (pos_ < bytes_.size() && bytes_[pos_] != '\n') line.push_back(static_cast<char>(bytes_[pos_++]));
    while (!line.empty() && IsSpace(static_cast<uint8_t>(line.back()))) line.pop_back();
    size_t start = 0;
    while (start < line.size() && IsSpace(static_cast<uint8_t>(line[start]))) ++start;
    return line.substr(start);
  }

  // Takes the single white-space byte that ends a P5/P6 header.
  bool OneSpace() {
    // Exactly one byte is taken because the samples start right after it: a first sample of 10 or
    // 32 looks like white space and would be lost if more were skipped.
    if (pos_ >= bytes_.size() || !IsSpace(bytes_[pos_])) return false;
    ++pos_;
    return true;
  }
  // Takes the line break that ends a PAM header.
  bool LineEnd() {
    // Blanks before the newline, such as the '\r' of a "\r\n" ending, are passed over; other bytes
    // on the line fail. Taking the newline leaves pos() at the first sample.
    while (pos_ < bytes_.size() && bytes_[pos_] != '\n') {
      if (!IsSpace(bytes_[pos_])) return false;
      ++pos_;
    }
    if (pos_ >= bytes_.size()) return false;
    ++pos_;
    return true;
  }

  size_t pos() const { return pos_; }

 private:
  static bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  // Held by reference, so the file's bytes must outlive the reader.
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

// Largest dimension accepted; the sample count is further bounded by the
// file, which must hold every sample.
constexpr uint32_t kMaxDimension = 1u << 30;

// Returns "" on success, else the reason. Fields may come in any order before ENDHDR, and a
// repeated one replaces the earlier value.
std::string ReadPamHeader(HeaderReader* reader, uint32_t* xsize, uint32_t* ysize,
                          uint32_t* channels, uint32_t* maxval) {
  std::string tuple_type;
  *xsize = *ysize = *channels = *maxval = 0;
  for (;;) {
    const std::string key = reader->Token();
    if (key.empty()) return "the PAM header has no ENDHDR line";
    bool ok = true;
    if (key == "ENDHDR") {
      if (!reader->LineEnd()) return "the PAM header's ENDHDR line is damaged";
      break;
    } else if (key == "WIDTH") {
      ok = reader->Number(kMaxDimension, xsize);
    } else if (key == "HEIGHT") {
      ok = reader->Number(kMaxDimension, ysize);
    } else if (key == "DEPTH") {
      // Four is also the length of the per-channel tables in NetpbmHeader, which are indexed by
      // channels - 1.
      ok = reader->Number(4, channels);
    } else if (key == "MAXVAL") {
      ok = reader->Number(65535, maxval);
    } else if (key == "TUPLTYPE") {
      tuple_type = reader->RestOfLine();
    } else {
      return "the PAM header has an unknown field \"" + key + "\"";
    }
    if (!ok) return "the PAM header's " + key + " is missing or out of range";
  }
  if (*xsize == 0 || *ysize == 0 || *channels == 0 || *maxval == 0) {
    return "the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
  }
  struct Tuple {
    const char* name;
    uint32_t channels;
  };
  static const Tuple kTuples[] = {{"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"RGB", 3},
                                  {"RGB_ALPHA", 4}, {"BLACKANDWHITE", 1}};
  // TUPLTYPE is optional: without it DEPTH alone sets the layout. When given, it must agree, so
  // RGB with DEPTH 4 is refused.
  if (!tuple_type.empty()) {
    bool known = false;
    for (const Tuple& t : kTuples) {
      if (tuple_type == t.name) {
        known = true;
        if (t.channels != *channels) return "the PAM TUPLTYPE does not match its DEPTH";
      }
    }
    if (!known) return "the PAM TUPLTYPE \"" + tuple_type + "\" is not supported";
  }
  return "";
}

// The fewest bits that hold maxval: 1 gives 1, 100 gives 7, 255 gives 8, 256 gives 9. Both header
// paths cap maxval at 65535, so the shift stays at 16 or less.
uint32_t BitsOfMaxval(uint32_t maxval) {
  uint32_t bits = 0;
  while ((maxval >> bits) != 0) ++bits;
  return bits;
}

}  // namespace

// Looks at two bytes only; DecodeNetpbm then compares the whole first token, so "P55" passes here
// and is refused there.
bool LooksLikeNetpbm(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6' ||
                                                  bytes[1] == '7');
}

std::string DecodeNetpbm(const std::vector<uint8_t>& bytes, ExampleImage* image) {
  if (!LooksLikeNetpbm(bytes)) return "not a binary PGM, PPM or PAM file";
  HeaderReader reader(bytes);
  const std::string magic = reader.Token();
  uint32_t xsize = 0, ysize = 0, channels = 0, maxval = 0;
  if (magic == "P7") {
    const std::string error = ReadPamHeader(&reader, &xsize, &ysize, &channels, &maxval);
    if (!error.empty()) return error;
  } else if (magic == "P5" || magic == "P6") {
    channels = magic == "P5" ? 1 : 3;
    // The order of these calls is the order of the header: width, height, maxval, then the one
    // byte before the samples.
    if (!reader.Number(kMaxDimension, &xsize) || !reader.Number(kMaxDimension, &ysize) ||
        !reader.Number(65535, &maxval) || !reader.OneSpace()) {
      return "the " + std::string(magic == "P5" ? "PGM" : "PPM") + " header is damaged";
    }
  } else {
    return "not a binary PGM, PPM or PAM file";
  }
  // Set before BytesPerSample() is asked of the image. From here on a failure leaves the image
  // partly filled, so callers must go by the returned string.
  image->xsize = xsize;
  image->ysize = ysize;
  image->channels = channels;
  image->bits = BitsOfMaxval(maxval);
  image->icc.clear();
  image->exif.clear();
  image->xmp.clear();
  const size_t bytes_per_sample = image->BytesPerSample();
  // Checked against the file before any allocation: no product overflows
  // since each factor is at most 2^30 and the quotient is taken first.
  const size_t available = bytes.size() - reader.pos();
  const uint64_t row_bytes = uint64_t{xsize} * channels * bytes_per_sample;
  // Counts whole rows: 1000 bytes left at 300 per row hold 3, so a height of 4 is refused. Bytes
  // past the last sample are ignored. Passing this also means the total below fits in size_t.
  if (available / row_bytes < ysize) return "the file ends before its last sample";
  const size_t total = static_cast<size_t>(row_bytes * ysize);
  image->samples.assign(bytes.begin() + static_cast<ptrdiff_t>(reader.pos()),
                        bytes.begin() + static_cast<ptrdiff_t>(reader.pos() + total));
  // A sample above maxval would not survive the coded bit depth.
  const uint8_t* s = image->samples.data();
  for (size_t i = 0; i < total; i += bytes_per_sample) {
    // Two-byte samples are stored high byte first, so 1, 2 reads as 258. The buffer itself keeps
    // the file's byte order.
    const uint32_t v = bytes_per_sample == 2 ? (uint32_t{s[i]} << 8 | s[i + 1]) : s[i];
    if (v > maxval) return "a sample is above the file's maximum value";
  }
  return "";
}

std::string NetpbmHeader(NetpbmKind kind, const ExampleImage& image, std::string* header) {
  if ((kind == NetpbmKind::kPgm && image.channels != 1) ||
      (kind == NetpbmKind::kPpm && image.channels != 3)) {
    static const char* const kLayouts[] = {"grey", "grey + alpha", "RGB", "RGBA"};
    static const char* const kFits[] = {".pgm, .ppm, .pam or .png", ".pam or .png",
                                        ".ppm, .pam or .png", ".pam or .png"};
    // Must come before the tables are indexed by channels - 1.
    if (image.channels < 1 || image.channels > 4) return "the image has no netpbm layout";
    return std::string(kind == NetpbmKind::kPgm ? "PGM holds grey" : "PPM holds RGB") +
           " images without alpha; this " + kLayouts[image.channels - 1] +
           " image fits a " + kFits[image.channels - 1] + " file";
  }
  // The full range of the bit depth: 8 bits give 255, 16 give 65535. An image read with maxval 100
  // has 7 bits and is written with 127.
  const uint32_t maxval = (1u << image.bits) - 1;
  if (kind == NetpbmKind::kPam) {
    // Ordered by channel count. One-bit images go out as GRAYSCALE with MAXVAL 1, since
    // BLACKANDWHITE is accepted on reading but not written.
    static const char* const kTupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    *header = "P7\nWIDTH " + std::to_string(image.xsize) + "\nHEIGHT " +
              std::to_string(image.ysize) + "\nDEPTH " + std::to_string(image.channels) +
              "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
              kTupleTypes[image.channels - 1] + "\nENDHDR\n";
  } else {
    *header = std::string(kind == NetpbmKind::kPgm ? "P5\n" : "P6\n") +
              std::to_string(image.xsize) + " " + std::to_string(image.ysize) + "\n" +
              std::to_string(maxval) + "\n";
  }
  return "";
}

}  // namespace vog_examples
