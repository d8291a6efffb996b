// SPDX-License-Identifier: BSD-3-Clause
// One Little CMS context per operating-system thread, released when the thread
// ends and nothing made in it is alive any more.
#ifndef CMS_CMS_CONTEXT_H_
#define CMS_CMS_CONTEXT_H_

#include <lcms2.h>
#include <stddef.h>

namespace vog {

// The calling thread's context, created on first use with no plug-ins, no user
// data and an error handler that drops every message. It stays valid while the
// thread runs. Null only when Little CMS cannot allocate it.
cmsContext GetThreadCmsContext();

// Shared ownership of the calling thread's context, for objects that outlive
// the call that made them (a transform built on one worker thread and deleted
// on another, after the first thread has ended). The context is deleted when
// its thread has ended and the last reference is gone.
class CmsContextReference {
 public:
  // References the calling thread's context (empty when there is none).
  static CmsContextReference ForThisThread();

  CmsContextReference() = default;
  CmsContextReference(CmsContextReference&& other) noexcept;
  CmsContextReference& operator=(CmsContextReference&& other) noexcept;
  CmsContextReference(const CmsContextReference&) = delete;
  CmsContextReference& operator=(const CmsContextReference&) = delete;
  ~CmsContextReference();

  cmsContext get() const;

  // The reference-counted context (defined in cms_context.cc).
  struct Shared;

 private:
  explicit CmsContextReference(Shared* shared) : shared_(shared) {}
  Shared* shared_ = nullptr;
};

// Number of contexts alive in the process (for tests of the release at thread
// end).
size_t LiveThreadCmsContextCount();

}  // namespace vog

#endif  // CMS_CMS_CONTEXT_H_
