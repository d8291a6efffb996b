// SPDX-License-Identifier: BSD-3-Clause
// Status and ValueOrStatus: how every internal operation reports failure.
#ifndef CORE_STATUS_H_
#define CORE_STATUS_H_

#include <stdint.h>

#include <new>
#include <utility>

#include "core/diagnostic.h"

namespace vog {

enum StatusCode : int32_t {
  STATUS_OK = 0,
  STATUS_ERROR = 1,
  // A reader needs bytes that have not arrived yet; retrying with more input
  // may succeed.
  STATUS_INPUT_EXHAUSTED = -1,
};

// 32-bit result of an internal operation. Failures are values, never thrown;
// any code other than the three above passes up unchanged.
class [[nodiscard]] Status {
 public:
  constexpr Status(StatusCode code) : code_(code) {}  // NOLINT: implicit by design
  constexpr explicit Status(int32_t code) : code_(code) {}

  constexpr bool ok() const { return code_ == STATUS_OK; }
  constexpr bool IsInputExhausted() const { return code_ == STATUS_INPUT_EXHAUSTED; }
  constexpr int32_t code() const { return code_; }

  constexpr bool operator==(const Status& other) const { return code_ == other.code_; }
  constexpr bool operator!=(const Status& other) const { return code_ != other.code_; }
  constexpr bool operator==(StatusCode code) const { return code_ == code; }
  constexpr bool operator!=(StatusCode code) const { return code_ != code; }

  // Marks a status as deliberately ignored.
  void IgnoreError() const {}

 private:
  int32_t code_;
};

// A value produced by a creating operation, or the status of its failure.
// The value exists only when the status is STATUS_OK.
template <typename T>
class [[nodiscard]] ValueOrStatus {
 public:
  ValueOrStatus(Status status) : status_(status) {}  // NOLINT: implicit by design
  ValueOrStatus(StatusCode code) : status_(code) {}  // NOLINT
  ValueOrStatus(T&& value) : status_(STATUS_OK) {    // NOLINT
    new (&storage_.value) T(std::move(value));
  }
  ValueOrStatus(ValueOrStatus&& other) noexcept : status_(other.status_) {
    if (status_.ok()) new (&storage_.value) T(std::move(other.storage_.value));
  }
  ValueOrStatus& operator=(ValueOrStatus&& other) noexcept {
    if (this == &other) return *this;
    Reset();
    status_ = other.status_;
    if (status_.ok()) new (&storage_.value) T(std::move(other.storage_.value));
    return *this;
  }
  ValueOrStatus(const ValueOrStatus&) = delete;
  ValueOrStatus& operator=(const ValueOrStatus&) = delete;
  ~ValueOrStatus() { Reset(); }

  bool ok() const { return status_.ok(); }
  Status status() const { return status_; }

  // Only valid when ok().
  T& value() & { return storage_.value; }
  const T& value() const& { return storage_.value; }
  T&& value() && { return std::move(storage_.value); }

 private:
  void Reset() {
    if (status_.ok()) storage_.value.~T();
    status_ = Status(STATUS_ERROR);
  }

  Status status_;
  union Storage {
    Storage() {}
    ~Storage() {}
    T value;
  } storage_;
};

// Whether VOG_FAILURE writes its reason to the diagnostic log in this build.
#if defined(VOG_LOG_FAILURES) && VOG_LOG_FAILURES
inline constexpr bool kLogFailures = true;
#else
inline constexpr bool kLogFailures = false;
#endif

namespace status_internal {
// Never called: lets the compiler check VOG_FAILURE's arguments in builds that
// do not log them.
inline void CheckFailureFormat(const char* /*format*/, ...) __attribute__((format(printf, 1, 2)));
inline void CheckFailureFormat(const char* /*format*/, ...) {}
}  // namespace status_internal

}  // namespace vog

#define VOG_STATUS_CONCAT_INNER_(a, b) a##b
#define VOG_STATUS_CONCAT_(a, b) VOG_STATUS_CONCAT_INNER_(a, b)

// Passes a failure up unchanged.
#define VOG_RETURN_IF_ERROR(expr)                  \
  do {                                             \
    const ::vog::Status vog_status_ = (expr);      \
    if (!vog_status_.ok()) return vog_status_;     \
  } while (0)

// Declares `lhs` from a ValueOrStatus expression, or returns its failure.
//   VOG_ASSIGN_OR_RETURN(ImagePlane plane, CreateFloatPlane(mm, 8, 8, 0));
#define VOG_ASSIGN_OR_RETURN(lhs, expr) \
  VOG_ASSIGN_OR_RETURN_IMPL_(VOG_STATUS_CONCAT_(vog_value_or_, __LINE__), lhs, expr)
#define VOG_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return tmp.status();              \
  lhs = std::move(tmp).value()

// Returns STATUS_ERROR and says why, once, where the failure is found:
//   return VOG_FAILURE("histogram count %u > %u", n, kMax);
// Builds with VOG_LOG_FAILURES (the CMake option of that name; on by default in
// Debug builds) write "file:line: reason" to the diagnostic log. Other builds
// stay silent on damaged input and never evaluate the arguments, but the
// compiler still checks them against the format.
#if defined(VOG_LOG_FAILURES) && VOG_LOG_FAILURES
#define VOG_FAILURE(format, ...)                                                      \
  (::vog::PrintDiagnostic("%s:%d: " format "\n", __FILE__, __LINE__, ##__VA_ARGS__), \
   ::vog::Status(::vog::STATUS_ERROR))
#else
#define VOG_FAILURE(format, ...)                                                        \
  ((void)(false &&                                                                      \
          (::vog::status_internal::CheckFailureFormat(format, ##__VA_ARGS__), true)),   \
   ::vog::Status(::vog::STATUS_ERROR))
#endif

// An internal invariant: asserts in debug builds, fails cleanly (with a logged
// reason where failures are logged) in release.
#ifdef NDEBUG
#define VOG_ENSURE(condition)                                                \
  do {                                                                       \
    if (!(condition)) return VOG_FAILURE("invariant %s broken", #condition); \
  } while (0)
#else
#include <assert.h>
#define VOG_ENSURE(condition)                                                \
  do {                                                                       \
    assert(condition);                                                       \
    if (!(condition)) return VOG_FAILURE("invariant %s broken", #condition); \
  } while (0)
#endif

#endif  // CORE_STATUS_H_
