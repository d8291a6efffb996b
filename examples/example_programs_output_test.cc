// SPDX-License-Identifier: BSD-3-Clause
// The files vogenc and vogdec write: each PNG chunk once, output names of
// other image formats refused, and nothing left beside the old output by a
// write that the file-size limit or an ending signal stops.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "examples/example_image.h"
#include "examples/example_programs_fixture.h"
#include "examples/png_file.h"
#include "testing/icc_test_profiles.h"

namespace vog_examples {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

ExampleImage PatternImage(uint32_t xsize, uint32_t ysize, uint32_t channels) {
  ExampleImage image;
  image.xsize = xsize;
  image.ysize = ysize;
  image.channels = channels;
  image.bits = 8;
  image.samples = AsSamples(PatternSamples(xsize, ysize, channels, 8, channels));
  return image;
}

void WritePng(const ExampleImage& image, const std::string& path) {
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");
  WriteBytes(path, png);
}

// How many chunks of each type a PNG file holds, walked by their lengths.
std::map<std::string, int> ChunkCounts(const std::vector<uint8_t>& png) {
  std::map<std::string, int> counts;
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const size_t length = size_t{png[pos]} << 24 | size_t{png[pos + 1]} << 16 |
                          size_t{png[pos + 2]} << 8 | png[pos + 3];
    ++counts[std::string(png.begin() + pos + 4, png.begin() + pos + 8)];
    pos += 12 + length;
  }
  EXPECT_EQ(pos, png.size()) << "chunks do not end with the file";
  return counts;
}

// The names in `dir`, hidden ones (temporary files) included, one a line.
std::string Listing(const std::string& dir) {
  std::string names;
  FILE* listing = popen(("/bin/ls -A '" + dir + "'").c_str(), "r");
  if (listing == nullptr) return names;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof(chunk), listing)) > 0;) names.append(chunk, got);
  pclose(listing);
  return names;
}

TEST_F(ExampleProgramsTest, EachPngChunkButThePixelDataIsWrittenOnce) {
  ExampleImage image = PatternImage(23, 13, 3);
  image.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  image.xmp.assign(xmp.begin(), xmp.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> icc;
    const char* colour_chunk;
  };
  const Case cases[] = {
      {"sRGB", {}, "sRGB"},
      {"a display profile", vog::testing::MakeDisplayProfile(), "iCCP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image.icc = c.icc;
    WritePng(image, Path("in.png"));
    RoundTrip(Path("in.png"), Path("coded.vog"), Path("out.png"), "--lossless");
    const std::vector<uint8_t> out = ReadBytes(Path("out.png"));
    std::map<std::string, int> counts = ChunkCounts(out);
    EXPECT_GE(counts["IDAT"], 1);
    counts.erase("IDAT");
    for (const char* type : {"IHDR", "eXIf", "iTXt", "IEND", c.colour_chunk}) {
      EXPECT_EQ(counts[type], 1) << type;
    }
    for (const auto& count : counts) EXPECT_EQ(count.second, 1) << count.first;
    ExampleImage decoded;
    ASSERT_EQ(DecodePng(out, &decoded), "");
    EXPECT_EQ(decoded.exif, image.exif);
    EXPECT_EQ(decoded.xmp, image.xmp);
    EXPECT_EQ(decoded.icc, image.icc);
  }
}

TEST_F(ExampleProgramsTest, OutputNamesOfOtherImageFormatsAreRefused) {
  WritePng(PatternImage(23, 13, 3), Path("in.png"));
  const RunResult png = Run(VOGENC_PATH, Quoted(Path("in.png")) + " " + Quoted(Path("out.png")));
  EXPECT_EQ(png.code, 2) << png.output;
  EXPECT_EQ(png.output, "vogenc: " + Path("out.png") +
                            ": the name is that of a PNG file, but vogenc writes JPEG XL files; "
                            "name it " + Path("out.vog") +
                            " (or give \"-\" for standard output)\n");
  for (const char* name : {"out.jpg", "out.JPEG", "out.pam", "out.pgm", "out.ppm", "out.webp",
                           "out.avif", "out.gif", "out.Bmp", "out.tif", "out.tiff"}) {
    SCOPED_TRACE(name);
    const RunResult result = Run(VOGENC_PATH, Quoted(Path("in.png")) + " " + Quoted(Path(name)));
    EXPECT_EQ(result.code, 2) << result.output;
    EXPECT_NE(result.output.find(" file, but vogenc writes JPEG XL files; name it " +
                                 Path("out.vog")),
              std::string::npos)
        << result.output;
  }
  EXPECT_EQ(Listing(dir_), "in.png\n");
  // Names of no image format are the user's to choose.
  for (const char* name : {"out.vog", "out", "out.png.vog", ".png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(VOGENC_PATH, Quoted(Path("in.png")) + " " + Quoted(Path(name))).code, 0);
  }
}

// Under `ulimit -f 1` (512 bytes) a larger write fails with EFBIG: the
// program says so and exits with 1 rather than dying of SIGXFSZ, and the
// old output stays with nothing beside it.
TEST_F(ExampleProgramsTest, AWriteBeyondTheFileSizeLimitLeavesTheOldOutput) {
  WritePng(PatternImage(64, 64, 3), Path("in.png"));
  ASSERT_EQ(Run(VOGENC_PATH, "--lossless " + Quoted(Path("in.png")) + " " + Quoted(Path("in.vog")))
                .code,
            0);
  ASSERT_GT(ReadBytes(Path("in.vog")).size(), 512u);
  struct Case {
    const char* program;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {VOGENC_PATH, "in.png", "out.vog"},
      {VOGDEC_PATH, "in.vog", "out.png"},
      {VOGDEC_PATH, "in.vog", "out.pam"},
  };
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    WriteBytes(Path(c.output), old_bytes);
    const RunResult limited = RunWords(
        {"/bin/sh"}, std::string("-c \"ulimit -f 1; exec ") + CommandLine(c.program) +
                         (std::string(c.program) == VOGENC_PATH ? "--lossless " : "") +
                         Quoted(Path(c.input)) + " " + Quoted(Path(c.output)) + "\"");
    ExpectOneMessage(limited, std::string(c.program) == VOGENC_PATH ? "vogenc: " : "vogdec: ");
    EXPECT_NE(limited.output.find("cannot write " + Path(c.output) + ": File too large"),
              std::string::npos)
        << limited.output;
    EXPECT_EQ(ReadBytes(Path(c.output)), old_bytes);
    unlink(Path(c.output).c_str());
    EXPECT_EQ(Listing(dir_), "in.png\nin.vog\n");
  }
}

// Starts `words` (a program of the build and its arguments) with its
// standard streams on /dev/null, `ending` at its default action and no
// signal blocked, whatever the test inherited.
pid_t Start(std::vector<std::string> words, int ending) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(ending, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for a file whose name starts with `prefix` to be
// made in the folder that `watch` (an inotify descriptor) watches, while
// `pid` runs. Returns its name, or "" when none came.
std::string AwaitFile(int watch, pid_t pid, const std::string& prefix, int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    struct pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, 10) == 1) {
      alignas(struct inotify_event) char events[4096];
      const ssize_t got = read(watch, events, sizeof(events));
      for (ssize_t at = 0; at < got;) {
        const struct inotify_event* event = reinterpret_cast<struct inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) return event->name;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    } else if (waitpid(pid, nullptr, WNOHANG) == pid) {
      return "";
    }
  }
  return "";
}

// vogdec writing a large file (24 MiB of PPM) is stopped as soon as its
// temporary file appears, then sent the signal and let go on: it must remove
// the file and end by the signal, leaving the old output. A run that ends its
// write before it is stopped is tried again.
TEST_F(ExampleProgramsTest, AnEndingSignalRemovesTheTemporaryFile) {
  const uint32_t size = 2048;
  std::string pgm = "P5\n" + std::to_string(size) + " " + std::to_string(size) + "\n65535\n";
  std::vector<uint8_t> grey(pgm.begin(), pgm.end());
  grey.resize(grey.size() + size_t{size} * size * 2, 0);
  WriteBytes(Path("in.pgm"), grey);
  ASSERT_EQ(Run(VOGENC_PATH, "--lossless --effort 1 " + Quoted(Path("in.pgm")) + " " +
                                 Quoted(Path("in.vog")))
                .code,
            0);
  unlink(Path("in.pgm").c_str());
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  WriteBytes(Path("out.ppm"), old_bytes);
  for (const int ending : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
      std::vector<std::string> words = ProgramCommand(VOGDEC_PATH);
      words.insert(words.end(), {"--threads", "0", Path("in.vog"), Path("out.ppm")});
      const pid_t pid = Start(words, ending);
      ASSERT_GT(pid, 0);
      const std::string temporary = AwaitFile(watch, pid, ".out.ppm.", 120);
      close(watch);
      ASSERT_NE(temporary, "") << "no temporary file was made";
      kill(pid, SIGSTOP);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      struct stat file;
      caught = WIFSTOPPED(status) && stat(Path(temporary).c_str(), &file) == 0;
      if (caught) kill(pid, ending);
      kill(pid, SIGCONT);
      if (WIFSTOPPED(status)) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
      if (caught) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending) << status;
        EXPECT_EQ(ReadBytes(Path("out.ppm")), old_bytes);
      } else {
        WriteBytes(Path("out.ppm"), old_bytes);
      }
      EXPECT_EQ(Listing(dir_), "in.vog\nout.ppm\n");
    }
    EXPECT_TRUE(caught) << "every write ended before the program was stopped";
  }
}

}  // namespace
}  // namespace vog_examples
