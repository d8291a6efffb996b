// SPDX-License-Identifier: BSD-3-Clause
// AddressSanitizer defaults for the libFuzzer targets (not their replay
// tests); ASAN_OPTIONS still overrides them. The quarantine of freed blocks
// is 16 MiB instead of 256: with the larger one, every block of a run comes
// from memory no recent run touched, and page faults and cache misses took
// two thirds of a small input's time. A use after free within one input is
// caught as before: no run frees anywhere near 16 MiB before it ends.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
