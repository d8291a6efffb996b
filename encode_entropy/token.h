// SPDX-License-Identifier: BSD-3-Clause
// Tokens: symbols waiting to be entropy coded, and the streams that hold them.
#ifndef ENCODE_ENTROPY_TOKEN_H_
#define ENCODE_ENTROPY_TOKEN_H_

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/status.h"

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

// The ordered tokens of one coded section, held in storage from a memory
// manager (the plain heap when none is given). Tokenizers append in their
// inner loops, so a failed allocation does not stop them there: the stream
// is marked failed, keeps no tokens and drops later ones, and status() says
// so once the tokenizer is done. Entropy coding refuses a failed stream.
class TokenStream {
 public:
  TokenStream() = default;
  explicit TokenStream(const VogMemoryManager* manager) : manager_(manager) {}
  TokenStream(std::initializer_list<Token> tokens);
  // A stream of the listed tokens, on the plain heap.
  TokenStream(const std::vector<Token>& tokens);  // NOLINT: lists convert as they stand
  TokenStream(const TokenStream& other);
  TokenStream& operator=(const TokenStream& other);
  TokenStream(TokenStream&& other) noexcept { *this = std::move(other); }
  TokenStream& operator=(TokenStream&& other) noexcept;
  ~TokenStream() = default;

  // STATUS_OK unless storage could not be had.
  Status status() const;
  bool failed() const { return failed_; }
  // The manager later growth comes from (the current storage stays).
  void set_memory_manager(const VogMemoryManager* manager) { manager_ = manager; }
  const VogMemoryManager* memory_manager() const { return manager_; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  Token* data() { return buffer_.As<Token>(); }
  const Token* data() const { return buffer_.As<Token>(); }
  Token* begin() { return data(); }
  Token* end() { return data() + size_; }
  const Token* begin() const { return data(); }
  const Token* end() const { return data() + size_; }
  Token& operator[](size_t i) { return data()[i]; }
  const Token& operator[](size_t i) const { return data()[i]; }
  Token& back() { return data()[size_ - 1]; }
  const Token& back() const { return data()[size_ - 1]; }

  void push_back(const Token& token) {
    if (size_ == capacity_ && !Grow(size_ + 1)) return;
    data()[size_++] = token;
  }
  template <typename... Args>
  void emplace_back(Args&&... args) {
    push_back(Token(std::forward<Args>(args)...));
  }
  void append(const Token* first, const Token* last) {
    const size_t count = static_cast<size_t>(last - first);
    if (size_ + count > capacity_ && !Grow(size_ + count)) return;
    for (size_t i = 0; i < count; ++i) data()[size_ + i] = first[i];
    size_ += count;
  }
  void reserve(size_t count) {
    if (count > capacity_) Grow(count);
  }
  // Gives back storage past size() when a smaller block can be had (a
  // failed allocation keeps the current one): tokenizers reserve for the
  // worst case and keep what they wrote.
  void shrink_to_fit();
  // Tokens past `count` are dropped; new ones are copies of `fill`.
  void resize(size_t count, const Token& fill = Token());
  void clear() { size_ = 0; }
  void pop_back() { --size_; }

 private:
  // Storage for at least `count` tokens; false (and the stream failed) when
  // it cannot be had.
  bool Grow(size_t count);

  const VogMemoryManager* manager_ = nullptr;
  AlignedBuffer buffer_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

bool operator==(const Token& a, const Token& b);
bool operator==(const TokenStream& a, const TokenStream& b);
inline bool operator!=(const TokenStream& a, const TokenStream& b) { return !(a == b); }

}  // namespace vog

#endif  // ENCODE_ENTROPY_TOKEN_H_
