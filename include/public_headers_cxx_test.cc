// SPDX-License-Identifier: BSD-3-Clause
// The public headers compile as C++ (each alone, see the generated sources)
// and their types keep C layout there.
#include <vog/cms_interface.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/memory_manager.h>
#include <vog/parallel_runner.h>

#include <type_traits>

static_assert(std::is_standard_layout<VogCmsInterface>::value, "C layout");
static_assert(std::is_standard_layout<VogColorProfile>::value, "C layout");
static_assert(std::is_standard_layout<VogMemoryManager>::value, "C layout");
static_assert(VOG_EVENT_BOX_END == 0x10000, "event values are bits");

int main() { return 0; }
