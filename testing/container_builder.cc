// SPDX-License-Identifier: BSD-3-Clause
// Container files for tests, built box by box.
#include "testing/container_builder.h"

#include <string.h>

#include <brotli/encode.h>

namespace vog {
namespace testing {

// Builds a container as one growing byte vector, in the order the calls are made. Ftyp, Jxlc, Jxlp
// and Brob shape their contents and pass them to Box, which writes the header in the chosen size
// form; Signature goes through Raw, which adds bytes without a header. Each builder method returns
// the builder itself, so calls can be chained, and box order is not checked.
void AppendBE32(uint32_t value, Bytes* bytes) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back((value >> shift) & 0xFF);
}

Bytes BrotliCompress(const Bytes& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // Brotli gives a bound of 0 when the true one would not fit size_t.
  if (size == 0) size = 16;
  Bytes out(size);
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    // Empty can only mean failure, since even empty input compresses to at least one byte.
    return Bytes();
  }
  out.resize(size);
  return out;
}

ContainerBuilder& ContainerBuilder::Signature() {
  return Raw({0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A});
}

ContainerBuilder& ContainerBuilder::Ftyp(const char* brand) {
  Bytes contents(brand, brand + 4);
  AppendBE32(0, &contents);
  contents.insert(contents.end(), {'j', 'x', 'l', ' '});
  return Box("ftyp", contents);
}

ContainerBuilder& ContainerBuilder::Box(const char* type, const Bytes& contents, BoxSize size) {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
  switch (size) {
    case BoxSize::kPlain:
      // The stated size includes the 8 header bytes, so 12 contents bytes give 20.
      AppendBE32(static_cast<uint32_t>(contents.size() + 8), &bytes_);
      bytes_.insert(bytes_.end(), t, t + 4);
      break;
    case BoxSize::kLarge: {
      AppendBE32(1, &bytes_);
      bytes_.insert(bytes_.end(), t, t + 4);
      const uint64_t total = contents.size() + 16;
      AppendBE32(static_cast<uint32_t>(total >> 32), &bytes_);
      AppendBE32(static_cast<uint32_t>(total), &bytes_);
      break;
    }
    case BoxSize::kToEnd:
      // Whatever is appended after this box reads as part of its contents.
      AppendBE32(0, &bytes_);
      bytes_.insert(bytes_.end(), t, t + 4);
      break;
  }
  bytes_.insert(bytes_.end(), contents.begin(), contents.end());
  return *this;
}

ContainerBuilder& ContainerBuilder::Jxlc(const Bytes& codestream, BoxSize size) {
  return Box("jxlc", codestream, size);
}

ContainerBuilder& ContainerBuilder::Jxlp(uint32_t index, bool last, const Bytes& part,
                                         BoxSize size) {
  Bytes contents;
  // Index 2 on the last part is stored as 0x80000002.
  AppendBE32(index | (last ? 0x80000000u : 0u), &contents);
  contents.insert(contents.end(), part.begin(), part.end());
  return Box("jxlp", contents, size);
}

ContainerBuilder& ContainerBuilder::Brob(const char* type, const Bytes& contents, BoxSize size) {
  // The inner type stays uncompressed ahead of the Brotli stream.
  Bytes payload(type, type + 4);
  const Bytes compressed = BrotliCompress(contents);
  payload.insert(payload.end(), compressed.begin(), compressed.end());
  return Box("brob", payload, size);
}

ContainerBuilder& ContainerBuilder::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace testing
}  // namespace vog
