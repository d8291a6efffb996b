// SPDX-License-Identifier: BSD-3-Clause
// Growing the pipeline's small bookkeeping lists without letting an
// allocation failure escape as an exception.
#ifndef RENDER_LIST_RESIZE_H_
#define RENDER_LIST_RESIZE_H_

#include <stddef.h>

#include <new>

#include "core/status.h"

namespace vog {

// list->resize(n), with std::bad_alloc turned into STATUS_ERROR. Rendering
// runs inside the caller's runner callbacks, where no exception may pass.
template <typename List>
Status ResizeList(List* list, size_t n) {
  try {
    list->resize(n);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for a list of %zu entries", n);
  }
  return STATUS_OK;
}

}  // namespace vog

#endif  // RENDER_LIST_RESIZE_H_
