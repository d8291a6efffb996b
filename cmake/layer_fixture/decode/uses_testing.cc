// Layer check fixture: library code that uses a test helper.
#include "testing/bundle_bits.h"
