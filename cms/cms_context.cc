// Per-thread Little CMS contexts.
#include "cms/cms_context.h"

#include <atomic>

namespace vog {
namespace {

std::atomic<size_t> live_contexts{0};

void IgnoreCmsError(cmsContext /*context*/, cmsUInt32Number /*code*/, const char* /*text*/) {}

// Owns the thread's context; thread_local storage runs the destructor when the
// thread exits, so threads started and joined by a resizable runner do not
// leave contexts behind.
class ThreadContext {
 public:
  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() {
    if (context_ != nullptr) {
      cmsDeleteContext(context_);
      live_contexts.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  cmsContext Get() {
    if (context_ == nullptr) {
      context_ = cmsCreateContext(nullptr, nullptr);
      if (context_ != nullptr) {
        cmsSetLogErrorHandlerTHR(context_, &IgnoreCmsError);
        live_contexts.fetch_add(1, std::memory_order_relaxed);
      }
    }
    return context_;
  }

 private:
  cmsContext context_ = nullptr;
};

}  // namespace

cmsContext GetThreadCmsContext() {
  thread_local ThreadContext context;
  return context.Get();
}

size_t LiveThreadCmsContextCount() { return live_contexts.load(std::memory_order_relaxed); }

}  // namespace vog
