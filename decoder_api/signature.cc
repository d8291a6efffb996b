// SPDX-License-Identifier: BSD-3-Clause
// Recognising the first bytes of a codestream or a container file.
#include <string.h>

#include <vog/decode.h>

namespace {

// A 12-byte box of type "JXL " holding 0D 0A 87 0A.
constexpr uint8_t kContainerSignature[12] = {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58,
                                             0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

}  // namespace

VogSignatureResult VogSignatureCheck(const uint8_t* buf, size_t len) {
  if (len == 0 || buf == nullptr) return VOG_SIGNATURE_TOO_SHORT;
  if (buf[0] == 0xFF) {
    if (len < 2) return VOG_SIGNATURE_TOO_SHORT;
    return buf[1] == 0x0A ? VOG_SIGNATURE_BARE_CODESTREAM : VOG_SIGNATURE_UNKNOWN;
  }
  if (buf[0] == 0x00) {
    // A shorter prefix is not compared: too short whatever it holds.
    if (len < sizeof(kContainerSignature)) return VOG_SIGNATURE_TOO_SHORT;
    return memcmp(buf, kContainerSignature, sizeof(kContainerSignature)) == 0
               ? VOG_SIGNATURE_BOXED_FILE
               : VOG_SIGNATURE_UNKNOWN;
  }
  return VOG_SIGNATURE_UNKNOWN;
}
