// One Little CMS context per operating-system thread, released when the thread
// ends.
#ifndef CMS_CMS_CONTEXT_H_
#define CMS_CMS_CONTEXT_H_

#include <stddef.h>

#include <lcms2.h>

namespace vog {

// The calling thread's context, created on first use with no plug-ins, no user
// data and an error handler that drops every message. It stays valid until the
// thread ends, when it is deleted. Null only when Little CMS cannot allocate it.
cmsContext GetThreadCmsContext();

// Number of thread contexts alive in the process (for tests of the release at
// thread end).
size_t LiveThreadCmsContextCount();

}  // namespace vog

#endif  // CMS_CMS_CONTEXT_H_
