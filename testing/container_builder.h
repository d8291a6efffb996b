// SPDX-License-Identifier: BSD-3-Clause
// Builds container files box by box for decoder tests and fuzz seeds.
#ifndef TESTING_CONTAINER_BUILDER_H_
#define TESTING_CONTAINER_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vog {
namespace testing {

using Bytes = std::vector<uint8_t>;

// How a box header states the box size.
enum class BoxSize {
  // 32-bit size.
  kPlain,
  // Size field 1 followed by a 64-bit size (16-byte header).
  kLarge,
  // Size field 0: the box runs to the end of the file.
  kToEnd,
};

// Brotli-compresses `data` with Brotli's one-shot encoder (quality 11).
Bytes BrotliCompress(const Bytes& data);

class ContainerBuilder {
 public:
  // The 12-byte signature box.
  ContainerBuilder& Signature();
  // "ftyp" with the given major brand, minor version 0 and the compatible
  // brand "jxl " (12 contents bytes).
  ContainerBuilder& Ftyp(const char* brand = "jxl ");
  // Any box. `type` is four characters.
  ContainerBuilder& Box(const char* type, const Bytes& contents, BoxSize size = BoxSize::kPlain);
  ContainerBuilder& Jxlc(const Bytes& codestream, BoxSize size = BoxSize::kPlain);
  // A partial codestream box: the big-endian index with bit 31 set on the
  // last part, then the bytes.
  ContainerBuilder& Jxlp(uint32_t index, bool last, const Bytes& part,
                         BoxSize size = BoxSize::kPlain);
  // "brob" with inner type `type` and the Brotli-compressed `contents`.
  ContainerBuilder& Brob(const char* type, const Bytes& contents, BoxSize size = BoxSize::kPlain);
  // Raw bytes (for malformed files).
  ContainerBuilder& Raw(const Bytes& bytes);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Appends a 32-bit big-endian value.
void AppendBE32(uint32_t value, Bytes* bytes);

}  // namespace testing
}  // namespace vog

#endif  // TESTING_CONTAINER_BUILDER_H_
