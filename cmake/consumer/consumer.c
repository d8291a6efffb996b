// SPDX-License-Identifier: BSD-3-Clause
/* A program outside the tree that uses the installed libraries: all three,
 * or without CONSUMER_USES_CMS only libvog and libvog_threads (the README's
 * pkg-config line), which must still link and start although libvog itself
 * needs libvog_cms. */
#include <stdio.h>
#ifdef CONSUMER_USES_CMS
#include <vog/cms.h>
#endif
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

int main(void) {
  VogDecoder* decoder = VogDecoderCreate(NULL);
  VogEncoder* encoder = VogEncoderCreate(NULL);
  void* runner = VogThreadParallelRunnerCreate(NULL, 2);
#ifdef CONSUMER_USES_CMS
  const int cms_ok = VogGetDefaultCms() != NULL;
#else
  const int cms_ok = 1;
#endif
  const int ok = decoder != NULL && encoder != NULL && runner != NULL && cms_ok &&
                 VogDecoderVersion() == VogEncoderVersion() && VogDecoderVersion() == EXPECTED_VERSION;
  printf("libvog %u: %s\n", (unsigned)VogDecoderVersion(), ok ? "ok" : "failed");
  VogThreadParallelRunnerDestroy(runner);
  VogEncoderDestroy(encoder);
  VogDecoderDestroy(decoder);
  return ok ? 0 : 1;
}
