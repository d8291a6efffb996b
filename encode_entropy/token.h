// Tokens: symbols waiting to be entropy coded, and the streams that hold them.
#ifndef ENCODE_ENTROPY_TOKEN_H_
#define ENCODE_ENTROPY_TOKEN_H_

#include <stdint.h>

#include <vector>

namespace vog {

// One value to code as a hybrid integer. Word 1 holds context << 1 and the
// LZ77-length flag in bit 0; a flagged token carries an LZ77 copy length and
// is coded with the LZ77 length configuration.
struct Token {
  Token() = default;
  Token(uint32_t context, uint32_t value, bool lz77_length = false)
      : context_and_flag((context << 1) | (lz77_length ? 1u : 0u)), value(value) {}

  uint32_t context() const { return context_and_flag >> 1; }
  bool is_lz77_length() const { return (context_and_flag & 1) != 0; }

  uint32_t context_and_flag = 0;
  uint32_t value = 0;
};

// The ordered tokens of one coded section.
using TokenStream = std::vector<Token>;

}  // namespace vog

#endif  // ENCODE_ENTROPY_TOKEN_H_
