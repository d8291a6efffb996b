/* A plain C program over the public headers: they compile as C99 together,
 * and the numeric values callers depend on are the documented ones. */
#include <stdio.h>
#include <string.h>

#include <vog/cms_interface.h>
#include <vog/color_encoding.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/memory_manager.h>
#include <vog/parallel_runner.h>
#include <vog/resizable_parallel_runner.h>
#include <vog/thread_parallel_runner.h>
#include <vog/types.h>

static int failures = 0;

static void Expect(long actual, long expected, const char* what) {
  if (actual != expected) {
    printf("%s is %ld, want %ld\n", what, actual, expected);
    failures++;
  }
}

#define EXPECT_VALUE(name, value) Expect((long)(name), (long)(value), #name)

/* A loop run through the thread pools: every index is counted once. */
#define LOOP_SIZE 100
typedef struct {
  int runs[LOOP_SIZE];
  size_t threads;
} LoopJob;

static VogParallelRetCode LoopInit(void* opaque, size_t num_threads) {
  ((LoopJob*)opaque)->threads = num_threads;
  return 0;
}

static void LoopTask(void* opaque, uint32_t value, size_t thread_id) {
  LoopJob* job = (LoopJob*)opaque;
  if (thread_id < job->threads) job->runs[value]++;
}

static void ExpectLoop(VogParallelRunner run, void* runner, const char* what) {
  LoopJob job;
  int i;
  memset(&job, 0, sizeof(job));
  Expect(run(runner, &job, LoopInit, LoopTask, 0, LOOP_SIZE), 0, what);
  for (i = 0; i < LOOP_SIZE; ++i) Expect(job.runs[i], 1, what);
}

int main(void) {
  EXPECT_VALUE(VOG_DECODER_OK, 0);
  EXPECT_VALUE(VOG_DECODER_FAILED, 1);
  EXPECT_VALUE(VOG_DECODER_WANTS_INPUT, 2);
  EXPECT_VALUE(VOG_DECODER_WANTS_PREVIEW_BUFFER, 3);
  EXPECT_VALUE(VOG_DECODER_WANTS_IMAGE_BUFFER, 5);
  EXPECT_VALUE(VOG_DECODER_JPEG_BUFFER_FULL, 6);
  EXPECT_VALUE(VOG_DECODER_BOX_BUFFER_FULL, 7);
  EXPECT_VALUE(VOG_EVENT_IMAGE_INFO, 0x40);
  EXPECT_VALUE(VOG_EVENT_COLOUR_INFO, 0x100);
  EXPECT_VALUE(VOG_EVENT_PREVIEW_READY, 0x200);
  EXPECT_VALUE(VOG_EVENT_FRAME_START, 0x400);
  EXPECT_VALUE(VOG_EVENT_IMAGE_READY, 0x1000);
  EXPECT_VALUE(VOG_EVENT_JPEG_READY, 0x2000);
  EXPECT_VALUE(VOG_EVENT_BOX_START, 0x4000);
  EXPECT_VALUE(VOG_EVENT_FRAME_PROGRESS, 0x8000);
  EXPECT_VALUE(VOG_EVENT_BOX_END, 0x10000);

  EXPECT_VALUE(VOG_ENCODER_SUCCESS, 0);
  EXPECT_VALUE(VOG_ENCODER_ERROR, 1);
  EXPECT_VALUE(VOG_ENCODER_NEED_MORE_OUTPUT, 2);
  EXPECT_VALUE(VOG_ENCODER_ERROR_GENERIC, 1);
  EXPECT_VALUE(VOG_ENCODER_ERROR_JPEG_DATA, 3);
  EXPECT_VALUE(VOG_ENCODER_ERROR_BAD_INPUT, 4);
  EXPECT_VALUE(VOG_ENCODER_ERROR_NOT_SUPPORTED, 128);
  EXPECT_VALUE(VOG_ENCODER_ERROR_API_USAGE, 129);

  EXPECT_VALUE(VOG_COLOR_SPACE_UNKNOWN, 3);
  EXPECT_VALUE(VOG_WHITE_POINT_DCI, 11);
  EXPECT_VALUE(VOG_PRIMARIES_P3, 11);
  EXPECT_VALUE(VOG_PRIMARIES_2100, 9);
  EXPECT_VALUE(VOG_TRANSFER_FUNCTION_HLG, 18);
  EXPECT_VALUE(VOG_TRANSFER_FUNCTION_GAMMA, 65535);
  EXPECT_VALUE(VOG_RENDERING_INTENT_ABSOLUTE, 3);

  /* The CMS record has eight pointer-sized members in the documented order. */
  EXPECT_VALUE(sizeof(VogCmsInterface), 8 * sizeof(void*));
  EXPECT_VALUE(offsetof(VogCmsInterface, destroy_transform), 7 * sizeof(void*));
  EXPECT_VALUE(offsetof(VogMemoryManager, free), 2 * sizeof(void*));

  {
    void* pool = VogThreadParallelRunnerCreate(NULL, 2);
    void* resizable = VogResizableParallelRunnerCreate(NULL);
    Expect(pool != NULL, 1, "VogThreadParallelRunnerCreate");
    Expect(resizable != NULL, 1, "VogResizableParallelRunnerCreate");
    if (pool != NULL) ExpectLoop(VogThreadParallelRunner, pool, "VogThreadParallelRunner");
    if (resizable != NULL) {
      VogResizableParallelRunnerSetThreads(resizable, 3);
      ExpectLoop(VogResizableParallelRunner, resizable, "VogResizableParallelRunner");
    }
    VogThreadParallelRunnerDestroy(pool);
    VogResizableParallelRunnerDestroy(resizable);
  }

  if (failures == 0) printf("public C headers: all values as documented\n");
  return failures == 0 ? 0 : 1;
}
