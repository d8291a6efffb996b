// Layer check fixture: a header whose file name decode/ uses again.
#include <stdint.h>
