// SPDX-License-Identifier: BSD-3-Clause
// Highway's shared library measures its timer's resolution when it is
// loaded, in every process that links it: a static value of its benchmark
// code, computed by timing thousands of back-to-back timer reads (about
// 3.4 million instructions, a few milliseconds, before main). The programs
// never use that benchmark code; libvog uses only Highway's target
// selection. Defined in the program and exported, this answer takes the
// place of the library's own for that one static value, so the programs
// start without the measurement. Library users are not affected: only the
// programs define it.
// Highway's header declares it, so a change of its signature fails to
// compile here instead of leaving the measurement in place unnoticed.
#include <stdint.h>

#include <hwy/nanobenchmark.h>

namespace hwy {
namespace platform {

__attribute__((visibility("default"))) uint64_t TimerResolution() { return 1; }

}  // namespace platform
}  // namespace hwy
