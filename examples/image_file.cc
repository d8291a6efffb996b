// SPDX-License-Identifier: BSD-3-Clause
// The choice between PNG and netpbm files, by their first bytes or the name.
#include <string.h>

#include <string>
#include <vector>

#include "examples/example_image.h"
#include "examples/file_io.h"
#include "examples/netpbm_file.h"
#include "examples/png_file.h"

namespace vog_examples {

// Text for messages; keep it in step with the table in OutputKindOf, which decides what is
// accepted.
const char kOutputExtensions[] = ".png, .pam, .pgm, .ppm, .jpg or .jpeg";

// Only the letters of `text` are folded to lower case, so `suffix` must be given in lower case:
// "A.PNG" ends with ".png", but nothing ends with ".PNG". The folding covers ASCII alone and does
// not depend on the locale.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  // Without this, the unsigned subtraction in the loop would wrap round for a text shorter than
  // the suffix.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool LooksLikeJpeg(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The content alone picks the decoder; the file's name plays no part. JPEG bytes have no branch
// here, so a caller that takes them has to test LooksLikeJpeg itself.
std::string DecodeImage(const std::vector<uint8_t>& bytes, ExampleImage* image) {
  if (bytes.empty()) return "the file is empty";
  if (LooksLikePng(bytes)) return DecodePng(bytes, image);
  if (LooksLikeNetpbm(bytes)) return DecodeNetpbm(bytes, image);
  return "not a JPEG, PNG, PAM, PGM or PPM file";
}

namespace {

// Where the extension of the last part of `path` starts (at its dot, which
// is not the first character of that part), or npos.
size_t ExtensionStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // In "a.b/c" the last dot (1) lies before the name (4), and in ".png" it is the name's first
  // character (0), so neither has an extension. In "x/a.png" the name starts at 2 and the result
  // is 3.
  return dot != std::string::npos && dot > name ? dot : std::string::npos;
}

}  // namespace

// Returns a string literal, which the caller must not free, or nullptr for a missing or unlisted
// extension. The table also names formats that OutputKindOf does not accept, such as WebP.
const char* ImageFormatOfName(const std::string& path) {
  struct Extension {
    const char* suffix;
    const char* format;
  };
  static const Extension kExtensions[] = {
      {".png", "PNG"},   {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".pam", "PAM"},
      {".pgm", "PGM"},   {".ppm", "PPM"},  {".webp", "WebP"}, {".avif", "AVIF"},
      {".gif", "GIF"},   {".bmp", "BMP"},  {".tif", "TIFF"},  {".tiff", "TIFF"}};
  const size_t start = ExtensionStart(path);
  if (start == std::string::npos) return nullptr;
  for (const Extension& e : kExtensions) {
    if (path.size() - start == strlen(e.suffix) && EndsWith(path, e.suffix)) return e.format;
  }
  return nullptr;
}

// Only the last extension is replaced: with ".png", "a.tar.gz" becomes "a.tar.png". A path without
// one, such as "a.b/c", has it appended. `extension` must bring its own dot.
std::string WithExtension(const std::string& path, const char* extension) {
  const size_t start = ExtensionStart(path);
  return (start == std::string::npos ? path : path.substr(0, start)) + extension;
}

OutputKind OutputKindOf(const std::string& path) {
  struct Extension {
    const char* suffix;
    OutputKind kind;
  };
  static const Extension kExtensions[] = {
      {".png", OutputKind::kPng},  {".pgm", OutputKind::kPgm},  {".ppm", OutputKind::kPpm},
      {".pam", OutputKind::kPam},  {".jpg", OutputKind::kJpeg}, {".jpeg", OutputKind::kJpeg}};
  // This looks at the end of the whole path before ExtensionStart is asked, so a file named just
  // ".png" counts as PNG although ExtensionStart finds no extension in it.
  for (const Extension& e : kExtensions) {
    if (EndsWith(path, e.suffix)) return e.kind;
  }
  // Names without an extension (devices such as /dev/null among them) get
  // PAM, as standard output does.
  if (ExtensionStart(path) != std::string::npos) return OutputKind::kUnknown;
  return OutputKind::kPam;
}

// The PNG bytes or the netpbm header are made before WriteWholeFile is called, so an image that
// cannot be encoded leaves an existing output untouched. Those errors get the path put in front
// here; WriteWholeFile words its own.
std::string WriteImageFile(const std::string& path, OutputKind kind, const ExampleImage& image) {
  std::string error;
  if (kind == OutputKind::kPng) {
    std::vector<uint8_t> bytes;
    error = EncodePng(image, &bytes);
    if (!error.empty()) return path + ": " + error;
    return WriteWholeFile(path, bytes.data(), bytes.size());
  }
  // Every kind other than PGM and PPM ends up as PAM here, kJpeg and kUnknown included, so callers
  // must deal with those two beforehand.
  const NetpbmKind netpbm = kind == OutputKind::kPgm   ? NetpbmKind::kPgm
                            : kind == OutputKind::kPpm ? NetpbmKind::kPpm
                                                       : NetpbmKind::kPam;
  std::string header;
  error = NetpbmHeader(netpbm, image, &header);
  if (!error.empty()) return path + ": " + error;
  // The two spans only borrow `header` and the samples, which both outlive the call, so the pixels
  // are not copied to join them to the header.
  return WriteWholeFile(path, {{reinterpret_cast<const uint8_t*>(header.data()), header.size()},
                               {image.samples.data(), image.samples.size()}});
}

}  // namespace vog_examples
