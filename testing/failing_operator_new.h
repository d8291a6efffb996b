// SPDX-License-Identifier: BSD-3-Clause
// A replacement of the global operator new that fails on demand, for tests
// that check that allocation failures in standard containers never escape
// through the C interface. Linking this library replaces operator new for the
// whole test program, shared libraries included.
#ifndef TESTING_FAILING_OPERATOR_NEW_H_
#define TESTING_FAILING_OPERATOR_NEW_H_

namespace vog {
namespace testing {

// Lets `n` further allocations succeed and fails every later one with
// std::bad_alloc; a negative `n` lets all succeed.
void SetOperatorNewAllocationsLeft(long n);
// Allocations still allowed (negative: unlimited).
long OperatorNewAllocationsLeft();

}  // namespace testing
}  // namespace vog

#endif  // TESTING_FAILING_OPERATOR_NEW_H_
