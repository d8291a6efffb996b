// SPDX-License-Identifier: BSD-3-Clause
// Per-thread Little CMS contexts with shared ownership.
#include "cms/cms_context.h"

#include <atomic>
#include <new>
#include <utility>

namespace vog {
namespace {

// Keeps one Little CMS context per thread in a reference-counted heap block. A thread_local
// ThreadContext creates the block on first use and holds one reference; ForThisThread adds another
// for each object that must outlive the thread. Whichever side releases last deletes the context,
// possibly on a different thread, and live_contexts follows each creation and deletion.
std::atomic<size_t> live_contexts{0};

void IgnoreCmsError(cmsContext /*context*/, cmsUInt32Number /*code*/, const char* /*text*/) {}

}  // namespace

struct CmsContextReference::Shared {
  cmsContext context = nullptr;
  // The thread's own reference plus one per CmsContextReference.
  std::atomic<size_t> references{1};

  // Relaxed order is enough: the calling thread's own reference keeps the count above zero
  // meanwhile.
  void AddReference() { references.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    // fetch_sub returns the old count, so 1 marks the last owner. With one transform left at
    // thread exit, the thread sees 2 and returns; the transform later sees 1 and deletes.
    // Acquire-release order makes the other owners' earlier writes visible before deletion.
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    cmsDeleteContext(context);
    live_contexts.fetch_sub(1, std::memory_order_relaxed);
    delete this;
  }
};

namespace {

// Holds the thread's reference; thread_local storage runs the destructor when
// the thread exits, so threads started and joined by a resizable runner do not
// leave contexts behind.
class ThreadContext {
 public:
  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() {
    if (shared_ != nullptr) shared_->Release();
  }

  CmsContextReference::Shared* Get() {
    if (shared_ == nullptr) {
      CmsContextReference::Shared* shared = new (std::nothrow) CmsContextReference::Shared;
      cmsContext context = shared != nullptr ? cmsCreateContext(nullptr, nullptr) : nullptr;
      // On failure shared_ stays null, so the next call on this thread tries again.
      if (context == nullptr) {
        delete shared;
        return nullptr;
      }
      cmsSetLogErrorHandlerTHR(context, &IgnoreCmsError);
      shared->context = context;
      live_contexts.fetch_add(1, std::memory_order_relaxed);
      shared_ = shared;
    }
    return shared_;
  }

 private:
  CmsContextReference::Shared* shared_ = nullptr;
};

CmsContextReference::Shared* ThisThreadContext() {
  thread_local ThreadContext context;
  return context.Get();
}

}  // namespace

cmsContext GetThreadCmsContext() {
  CmsContextReference::Shared* shared = ThisThreadContext();
  return shared != nullptr ? shared->context : nullptr;
}

CmsContextReference CmsContextReference::ForThisThread() {
  Shared* shared = ThisThreadContext();
  if (shared != nullptr) shared->AddReference();
  return CmsContextReference(shared);
}

CmsContextReference::CmsContextReference(CmsContextReference&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)) {}

CmsContextReference& CmsContextReference::operator=(CmsContextReference&& other) noexcept {
  // Without this check, a self-move could release the last reference and then keep the dangling
  // pointer.
  if (this != &other) {
    if (shared_ != nullptr) shared_->Release();
    shared_ = std::exchange(other.shared_, nullptr);
  }
  return *this;
}

CmsContextReference::~CmsContextReference() {
  if (shared_ != nullptr) shared_->Release();
}

cmsContext CmsContextReference::get() const {
  return shared_ != nullptr ? shared_->context : nullptr;
}

size_t LiveThreadCmsContextCount() { return live_contexts.load(std::memory_order_relaxed); }

}  // namespace vog
