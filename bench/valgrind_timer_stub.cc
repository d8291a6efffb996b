// SPDX-License-Identifier: BSD-3-Clause
// Preloaded under valgrind: Highway measures its timer resolution with an
// instruction valgrind cannot execute, at library start-up. This stand-in
// answers without touching the timer, so callgrind can count instructions:
//   LD_PRELOAD=build/bench/libvog_valgrind_timer_stub.so
//   valgrind --tool=callgrind build/bench/lossless_photo_tool decode F 1
#include <stdint.h>

namespace hwy {
namespace platform {
uint64_t TimerResolution();
__attribute__((visibility("default"))) uint64_t TimerResolution() { return 1; }
}  // namespace platform
}  // namespace hwy
