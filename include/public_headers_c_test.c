// SPDX-License-Identifier: BSD-3-Clause
/* A plain C program over the public headers: they compile as C99 together,
 * and the numeric values callers depend on are the documented ones. */
#include <stdio.h>
#include <string.h>

#include <vog/cms.h>
#include <vog/cms_interface.h>
#include <vog/codestream_header.h>
#include <vog/color_encoding.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/encoder_stats.h>
#include <vog/memory_manager.h>
#include <vog/parallel_runner.h>
#include <vog/resizable_parallel_runner.h>
#include <vog/thread_parallel_runner.h>
#include <vog/types.h>

// Checks the public headers and the library behind them from one C program: main compares
// constants and record layouts, then exercises the default CMS module, both thread pools and a
// small decode. Checks go through Expect, which prints a mismatch and carries on, so one run
// reports as many problems as it can reach. This counter gathers the failures and decides the exit
// status. The pool callbacks leave it alone, so it is touched only from the thread running main
// and needs no lock.
static int failures = 0;

static void Expect(long actual, long expected, const char* what) {
  if (actual != expected) {
    printf("%s is %ld, want %ld\n", what, actual, expected);
    failures++;
  }
}

// The argument is evaluated once, since #name only turns its text into the label. Calls with side
// effects, such as VogDecoderProcessInput, can therefore be passed directly.
#define EXPECT_VALUE(name, value) Expect((long)(name), (long)(value), #name)

/* A loop run through the thread pools: every index is counted once. */
#define LOOP_SIZE 100
typedef struct {
  int runs[LOOP_SIZE];
  size_t threads;
} LoopJob;

// The thread count stored here is the bound LoopTask checks against. It is 0 until this runs, so a
// runner that skipped init would leave all the run counts at 0.
static VogParallelRetCode LoopInit(void* opaque, size_t num_threads) {
  ((LoopJob*)opaque)->threads = num_threads;
  return 0;
}

static void LoopTask(void* opaque, uint32_t value, size_t thread_id) {
  LoopJob* job = (LoopJob*)opaque;
  // An out-of-range thread index leaves the item uncounted, so it shows up later as 0 runs instead
  // of 1. The increment needs no atomics as long as the runner hands each index to one thread.
  if (thread_id < job->threads) job->runs[value]++;
}

static void ExpectLoop(VogParallelRunner run, void* runner, const char* what) {
  LoopJob job;
  int i;
  memset(&job, 0, sizeof(job));
  // The end of the range is exclusive: indices 0 to 99 match the 100 elements of runs.
  Expect(run(runner, &job, LoopInit, LoopTask, 0, LOOP_SIZE), 0, what);
  // A skipped index gives 0 and a repeated one 2 or more, and both are reported under the runner's
  // name.
  for (i = 0; i < LOOP_SIZE; ++i) Expect(job.runs[i], 1, what);
}

/* A container of an 8x8 image: signature box, "ftyp", and a "jxlc" box with
 * the codestream signature, size header and all-default image metadata. */
static const uint8_t kTinyContainer[] = {
    0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A,
    0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'j',  'x',  'l',  ' ',
    0x00, 0x00, 0x00, 0x00, 'j', 'x', 'l', ' ',
    0x00, 0x00, 0x00, 0x0C, 'j', 'x', 'l', 'c', 0xFF, 0x0A, 0x41, 0x02};

static void DecodeTinyContainer(void) {
  VogDecoder* dec = VogDecoderCreate(NULL);
  VogBasicInfo info;
  char type[4];
  int boxes = 0;
  VogDecoderStatus status;
  if (dec == NULL) {
    printf("VogDecoderCreate failed\n");
    failures++;
    return;
  }
  // Events must be chosen before the first VogDecoderProcessInput. The mask is 0x40 | 0x4000 =
  // 0x4040.
  EXPECT_VALUE(VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_BOX_START),
               VOG_DECODER_OK);
  EXPECT_VALUE(VogDecoderSetInput(dec, kTinyContainer, sizeof(kTinyContainer)), VOG_DECODER_OK);
  // The whole file is already in the span, so closing the input turns any request for more bytes
  // into a failure.
  VogDecoderCloseInput(dec);
  // The loop stops at the first status that is not a box start, and that status is checked below.
  while ((status = VogDecoderProcessInput(dec)) == VOG_EVENT_BOX_START) {
    EXPECT_VALUE(VogDecoderGetBoxType(dec, type, VOG_FALSE), VOG_DECODER_OK);
    boxes++;
  }
  // The signature box counts too, so the total is signature, "ftyp" and "jxlc".
  EXPECT_VALUE(boxes, 3);
  // type still holds the last box seen. Of the three types only "jxlc" ends in 'c'.
  EXPECT_VALUE(type[3], 'c');
  EXPECT_VALUE(status, VOG_EVENT_IMAGE_INFO);
  EXPECT_VALUE(VogDecoderGetBasicInfo(dec, &info), VOG_DECODER_OK);
  EXPECT_VALUE(info.xsize, 8);
  EXPECT_VALUE(info.ysize, 8);
  EXPECT_VALUE(info.have_container, VOG_TRUE);
  // No further subscribed event is left, so decoding finishes although the file holds no frame
  // data.
  EXPECT_VALUE(VogDecoderProcessInput(dec), VOG_DECODER_OK);
  // 0 means that no byte of the span was left unconsumed.
  EXPECT_VALUE(VogDecoderReleaseInput(dec), 0);
  VogDecoderDestroy(dec);
}

int main(void) {
  EXPECT_VALUE(VOG_DECODER_OK, 0);
  EXPECT_VALUE(VOG_DECODER_FAILED, 1);
  EXPECT_VALUE(VOG_DECODER_WANTS_INPUT, 2);
  EXPECT_VALUE(VOG_DECODER_WANTS_PREVIEW_BUFFER, 3);
  EXPECT_VALUE(VOG_DECODER_WANTS_IMAGE_BUFFER, 5);
  EXPECT_VALUE(VOG_DECODER_JPEG_BUFFER_FULL, 6);
  EXPECT_VALUE(VOG_DECODER_BOX_BUFFER_FULL, 7);
  // Event values are single bits from 0x40 up, clear of the plain statuses 0 to 7, so they can be
  // ORed into a subscription.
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

  /* Frame option ids are numbers callers store; every id keeps its place. */
  EXPECT_VALUE(VOG_OPTION_EFFORT, 0);
  EXPECT_VALUE(VOG_OPTION_ALREADY_DOWNSAMPLED, 4);
  EXPECT_VALUE(VOG_OPTION_PHOTON_NOISE, 5);
  EXPECT_VALUE(VOG_OPTION_GROUP_ORDER_CENTRE_Y, 15);
  EXPECT_VALUE(VOG_OPTION_RESPONSIVE, 16);
  EXPECT_VALUE(VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, 20);
  EXPECT_VALUE(VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT, 21);
  EXPECT_VALUE(VOG_OPTION_TREE_LEARNING_PERCENT, 28);
  EXPECT_VALUE(VOG_OPTION_FRAME_INDEX, 31);
  EXPECT_VALUE(VOG_OPTION_BROTLI_EFFORT, 32);
  EXPECT_VALUE(VOG_OPTION_FULL_IMAGE_HEURISTICS, 38);
  EXPECT_VALUE(VOG_OPTION_PERCEPTUAL_TOOLS_OFF, 39);
  EXPECT_VALUE(VOG_ENCODER_STATS_NUM_SMALL_BLOCKS, 15);
  EXPECT_VALUE(VOG_ENCODER_STATS_NUM_64X32_BLOCKS, 23);
  EXPECT_VALUE(VOG_ENCODER_STATS_NUM_REFINEMENT_ITERATIONS, 25);
  // By the formula in decode.h this is version 0.11.2: 0 * 1000000 + 11 * 1000 + 2. A version
  // change has to update this number.
  EXPECT_VALUE(VogEncoderVersion(), 11002);
  EXPECT_VALUE(VogEncoderStatsGet(NULL, VOG_ENCODER_STATS_LAYER_0_BITS), 0);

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

  /* The default module: every member set, init_opaque the record itself, and
   * an empty profile refused. */
  {
    const VogCmsInterface* cms = VogGetDefaultCms();
    VogColorEncoding c;
    // Starts at 1 so that the check for 0 below proves parse_icc cleared the flag even though it
    // refused the profile.
    VogBool cmyk = 1;
    EXPECT_VALUE(cms != NULL && cms->parse_icc != NULL && cms->init_transform != NULL &&
                     cms->get_input_buffer != NULL && cms->get_output_buffer != NULL &&
                     cms->run_transform != NULL && cms->destroy_transform != NULL,
                 1);
    EXPECT_VALUE(cms->init_opaque == (const void*)cms, 1);
    EXPECT_VALUE(cms->parse_icc(cms->parse_opaque, (const uint8_t*)"", 0, &c, &cmyk), 0);
    // A refused profile must still leave the colour space set to UNKNOWN.
    EXPECT_VALUE(c.color_space, VOG_COLOR_SPACE_UNKNOWN);
    EXPECT_VALUE(cmyk, 0);
  }

  {
    void* pool = VogThreadParallelRunnerCreate(NULL, 2);
    void* resizable = VogResizableParallelRunnerCreate(NULL);
    Expect(pool != NULL, 1, "VogThreadParallelRunnerCreate");
    Expect(resizable != NULL, 1, "VogResizableParallelRunnerCreate");
    if (pool != NULL) ExpectLoop(VogThreadParallelRunner, pool, "VogThreadParallelRunner");
    if (resizable != NULL) {
      // The thread count is set before the loop runs.
      VogResizableParallelRunnerSetThreads(resizable, 3);
      ExpectLoop(VogResizableParallelRunner, resizable, "VogResizableParallelRunner");
    }
    VogThreadParallelRunnerDestroy(pool);
    VogResizableParallelRunnerDestroy(resizable);
  }

  EXPECT_VALUE(VOG_SIGNATURE_BOXED_FILE, 3);
  EXPECT_VALUE(VOG_DATA_TYPE_FLOAT16, 5);
  EXPECT_VALUE(VOG_BIT_DEPTH_CUSTOM, 2);
  // The reserved array alone takes 100 bytes, so the record cannot be smaller while it is there.
  EXPECT_VALUE(sizeof(VogBasicInfo) >= 100, 1);
  DecodeTinyContainer();

  if (failures == 0) printf("public C headers: all values as documented\n");
  // Returns 1 rather than the count, because systems that keep only 8 bits of the exit status
  // would turn 256 failures into 0.
  return failures == 0 ? 0 : 1;
}
