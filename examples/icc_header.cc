// SPDX-License-Identifier: BSD-3-Clause
// Reading the ICC profile header's fields for messages.
#include "examples/icc_header.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace vog_examples {
namespace {

// The header is 128 bytes; the tag count follows it.
constexpr size_t kHeaderSize = 128;
// Byte offsets from the start of the profile. Each field is four bytes long, so the last one read
// ends at byte 67, well inside the header.
constexpr size_t kSizeField = 0;
constexpr size_t kColourSpaceField = 16;
constexpr size_t kSignatureField = 36;
constexpr size_t kIntentField = 64;

// Does no bounds check: the caller must make sure that pos + 3 lies inside `bytes`. Each byte is
// widened before its shift, so a first byte of 0x80 or more cannot run into the sign bit of an
// int. The bytes 00 00 02 0C give 524.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t pos) {
  return uint32_t{bytes[pos]} << 24 | uint32_t{bytes[pos + 1]} << 16 |
         uint32_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
}

std::string Hex32(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

}  // namespace

std::string IccColourSpace(const std::vector<uint8_t>& profile) {
  if (profile.size() < kHeaderSize) return "";
  std::string space(profile.begin() + kColourSpaceField, profile.begin() + kColourSpaceField + 4);
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  for (char c : space) {
    if (c < ' ' || c > '~') return "";
  }
  while (!space.empty() && space.back() == ' ') space.pop_back();
  // "RGB " has become "RGB" here, and a field of four blanks has become "", the same answer as for
  // an unreadable one.
  return space;
}

std::string IccHeaderFault(const std::vector<uint8_t>& profile, uint32_t channels) {
  // This check must come first: it keeps every fixed offset read below in bounds.
  if (profile.size() < kHeaderSize + 4) {
    return "it is " + std::to_string(profile.size()) +
           " bytes long, shorter than the 128-byte header and the tag count after it";
  }
  const uint32_t declared = BigEndian32(profile, kSizeField);
  if (declared != profile.size()) {
    return "the size field (header bytes 0 to 3) reads " + std::to_string(declared) +
           " bytes, but the profile holds " + std::to_string(profile.size());
  }
  if (memcmp(&profile[kSignatureField], "acsp", 4) != 0) {
    return "header bytes 36 to 39 do not read \"acsp\", the signature of every ICC profile";
  }
  const uint32_t intent = BigEndian32(profile, kIntentField);
  // A value stored in the wrong byte order is caught here too: 1 written as 01 00 00 00 reads as
  // 0x01000000.
  if (intent > 3) {
    return "the rendering-intent field (header bytes 64 to 67) reads " + Hex32(intent) +
           "; ICC profiles allow 0 to 3";
  }
  // An empty result, from an unprintable or blank field, matches none of the tests below and so is
  // not reported as a fault.
  const std::string space = IccColourSpace(profile);
  const bool grey_picture = channels <= 2;
  if (space == "GRAY" && !grey_picture) return "it describes grey colour but the picture is RGB";
  if (space == "RGB" && grey_picture) return "it describes RGB colour but the picture is grey";
  if (space != "GRAY" && space != "RGB" && !space.empty()) {
    return "it describes " + space + " colour, which a " +
           std::string(grey_picture ? "grey" : "RGB") + " picture cannot hold";
  }
  return "";
}

}  // namespace vog_examples
