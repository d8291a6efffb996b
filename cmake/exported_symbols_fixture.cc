// SPDX-License-Identifier: BSD-3-Clause
// A library that exports what no libvog library may: the symbol check must
// refuse it (the test that runs the check on it is expected to fail).
extern "C" __attribute__((visibility("default"))) int NotAVogFunction();
extern "C" int NotAVogFunction() { return 1; }
