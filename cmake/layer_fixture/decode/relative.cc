// Layer check fixture: an include written relative to its own folder.
#include "fine.h"
