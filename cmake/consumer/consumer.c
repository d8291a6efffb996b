/* A program outside the tree that uses the three installed libraries. */
#include <stdio.h>
#include <vog/cms.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

int main(void) {
  VogDecoder* decoder = VogDecoderCreate(NULL);
  VogEncoder* encoder = VogEncoderCreate(NULL);
  void* runner = VogThreadParallelRunnerCreate(NULL, 2);
  const VogCmsInterface* cms = VogGetDefaultCms();
  const int ok = decoder != NULL && encoder != NULL && runner != NULL && cms != NULL &&
                 VogDecoderVersion() == VogEncoderVersion() && VogDecoderVersion() == EXPECTED_VERSION;
  printf("libvog %u: %s\n", (unsigned)VogDecoderVersion(), ok ? "ok" : "failed");
  VogThreadParallelRunnerDestroy(runner);
  VogEncoderDestroy(encoder);
  VogDecoderDestroy(decoder);
  return ok ? 0 : 1;
}
