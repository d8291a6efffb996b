// SPDX-License-Identifier: BSD-3-Clause
// Settings a fuzz target makes only when it runs under libFuzzer, which calls
// LLVMFuzzerInitialize before it parses its flags (the replay driver never
// calls it, so the replay tests keep their own settings).
#ifndef TESTING_LIBFUZZER_FLAGS_H_
#define TESTING_LIBFUZZER_FLAGS_H_

#include <string.h>

#include <initializer_list>
#include <vector>

namespace vog {
namespace testing {

// Whether LLVMFuzzerInitialize has run: targets bound the work per input
// more tightly under libFuzzer than in their replay tests.
inline bool& UnderLibFuzzer() {
  static bool under_libfuzzer = false;
  return under_libfuzzer;
}

// Adds each of `defaults` ("-name=value", static strings) whose flag the
// command line does not set, and records that the target runs under
// libFuzzer. Call from LLVMFuzzerInitialize.
inline void AddLibFuzzerDefaults(int* argc, char*** argv,
                                 std::initializer_list<const char*> defaults) {
  UnderLibFuzzer() = true;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  for (const char* flag : defaults) {
    const char* equals = strchr(flag, '=');
    const size_t name_length = equals == nullptr ? strlen(flag) : equals - flag + 1;
    bool given = false;
    for (int i = 1; i < *argc; ++i) given |= strncmp((*argv)[i], flag, name_length) == 0;
    if (!given) args.push_back(const_cast<char*>(flag));
  }
  *argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  *argv = args.data();
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_LIBFUZZER_FLAGS_H_
