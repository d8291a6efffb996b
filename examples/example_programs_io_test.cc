// SPDX-License-Identifier: BSD-3-Clause
// vogenc and vogdec as a user meets them: outputs that would overwrite the
// input or sit in a folder the user may not write to, ICC profiles that
// libpng or the encoder refuse, PNG headers that claim more than the file
// holds or more than is read, JPEG files in and back out byte for byte and
// the kinds recompression does not take or that end early, option forms,
// conventions and the default thread count, standard input and output, a
// lossy RGBA picture the default settings once failed on, and the messages
// of common mistakes and of internal errors.
#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <setjmp.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/command_line.h"
#include "examples/encoder_fault.h"
#include "examples/example_image.h"
#include "examples/example_programs_fixture.h"
#include "examples/png_file.h"
#include "testing/icc_test_profiles.h"
#include "testing/jpeg_tools.h"
#include "testing/read_file.h"

namespace vog_examples {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A PNG of `image` written by the programs' own writer, saved at `path`.
void WritePng(const ExampleImage& image, const std::string& path) {
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodePng(image, &png), "");
  WriteBytes(path, png);
}

ExampleImage PatternImage(uint32_t channels, uint32_t bits) {
  ExampleImage image;
  image.xsize = 23;
  image.ysize = 13;
  image.channels = channels;
  image.bits = bits;
  image.samples = AsSamples(PatternSamples(image.xsize, image.ysize, channels, bits, channels + bits));
  return image;
}

TEST_F(ExampleProgramsTest, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  WritePng(PatternImage(3, 8), Path("in.png"));
  ASSERT_EQ(
      Run(VOGENC_PATH, "--lossless " + Quoted(Path("in.png")) + " " + Quoted(Path("in.vog"))).code,
      0);
  ASSERT_EQ(link(Path("in.png").c_str(), Path("hard.png").c_str()), 0);
  ASSERT_EQ(symlink(Path("in.png").c_str(), Path("soft.png").c_str()), 0);
  ASSERT_EQ(symlink(Path("in.vog").c_str(), Path("soft.vog").c_str()), 0);
  struct Case {
    const char* program;
    const char* input;
    std::string output;
  };
  const Case cases[] = {
      {VOGENC_PATH, "in.png", Path("in.png")},
      {VOGENC_PATH, "in.png", Path("hard.png")},
      {VOGENC_PATH, "in.png", Path("soft.png")},
      {VOGENC_PATH, "soft.png", dir_ + "./in.png"},
      {VOGDEC_PATH, "in.vog", Path("soft.vog")},
  };
  const std::vector<uint8_t> png = ReadBytes(Path("in.png"));
  const std::vector<uint8_t> coded = ReadBytes(Path("in.vog"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.input + " " + c.output);
    const RunResult result = Run(c.program, Quoted(Path(c.input)) + " " + Quoted(c.output));
    EXPECT_EQ(result.code, 2) << result.output;
    EXPECT_NE(result.output.find("the output is the input file"), std::string::npos)
        << result.output;
    EXPECT_EQ(ReadBytes(Path("in.png")), png);
    EXPECT_EQ(ReadBytes(Path("in.vog")), coded);
  }
}

TEST_F(ExampleProgramsTest, AnOutputIsReplacedOnlyWhenWholeAndLinksStay) {
  WritePng(PatternImage(1, 8), Path("in.png"));
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  WriteBytes(Path("out.vog"), old_bytes);
  ASSERT_EQ(chmod(Path("out.vog").c_str(), 0640), 0);
  // A failed run leaves the old output as it was and nothing beside it.
  WriteBytes(Path("bad.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
  const RunResult failed =
      Run(VOGENC_PATH, Quoted(Path("bad.png")) + " " + Quoted(Path("out.vog")));
  ExpectOneMessage(failed, "vogenc: ");
  EXPECT_EQ(ReadBytes(Path("out.vog")), old_bytes);
  const RunResult listing = RunHost("/bin/ls", "-A " + Quoted(dir_));
  EXPECT_EQ(listing.output, "bad.png\nin.png\nout.vog\n");

  // A successful one replaces it, keeping its mode; through a link it
  // replaces the file the link names.
  ASSERT_EQ(symlink(Path("out.vog").c_str(), Path("link.vog").c_str()), 0);
  const RunResult done =
      Run(VOGENC_PATH, "--lossless " + Quoted(Path("in.png")) + " " + Quoted(Path("link.vog")));
  ASSERT_EQ(done.code, 0) << done.output;
  struct stat link_status, file_status;
  ASSERT_EQ(lstat(Path("link.vog").c_str(), &link_status), 0);
  EXPECT_TRUE(S_ISLNK(link_status.st_mode));
  ASSERT_EQ(stat(Path("out.vog").c_str(), &file_status), 0);
  EXPECT_EQ(file_status.st_mode & 0777, 0640u);
  const std::vector<uint8_t> coded = ReadBytes(Path("out.vog"));
  ASSERT_GE(coded.size(), 2u);
  EXPECT_EQ(coded[0], 0xFF);
  EXPECT_EQ(coded[1], 0x0A);
  // Devices are written in place, never replaced.
  EXPECT_EQ(Run(VOGDEC_PATH, Quoted(Path("out.vog")) + " /dev/null").code, 0);
  struct stat null_status;
  ASSERT_EQ(stat("/dev/null", &null_status), 0);
  EXPECT_TRUE(S_ISCHR(null_status.st_mode));
}

// libpng's judgement of `profile` when a writer is given it: the message of
// its error, or empty when it takes the profile.
std::string LibpngProfileError(const std::vector<uint8_t>& profile, int colour_type) {
  struct Message {
    char text[200];
  };
  Message message = {};
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &message,
      [](png_structp p, png_const_charp text) {
        Message* m = static_cast<Message*>(png_get_error_ptr(p));
        snprintf(m->text, sizeof(m->text), "%s", text);
        png_longjmp(p, 1);
      },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_IHDR(png, info, 1, 1, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 static_cast<png_uint_32>(profile.size()));
  }
  png_destroy_write_struct(&png, &info);
  return message.text;
}

void PutBigEndian32(uint32_t value, size_t pos, std::vector<uint8_t>* bytes) {
  for (int i = 0; i < 4; ++i) (*bytes)[pos + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Sets the bytes [f, f + m) (zero on entry) so that the Adler-32 of `bytes`
// becomes `adler`. A byte at offset i adds its value to the sum A and
// (size - i) times it to the sum B: units are packed at the end, then moved
// towards the start, each step of one place raising B by one.
void ForceAdler(uint32_t adler, size_t f, size_t m, std::vector<uint8_t>* bytes) {
  constexpr uint64_t kMod = 65521;
  const uint32_t start = static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), bytes->data(), static_cast<uInt>(bytes->size())));
  uint64_t units = ((adler & 0xFFFF) + kMod - (start & 0xFFFF)) % kMod;
  if (units * (m - 1) < kMod) units += kMod;  // enough to reach every B
  ASSERT_LE(units, 255 * m / 2);
  const uint64_t n = bytes->size();
  uint64_t weighted = 0;
  for (size_t i = f + m, left = units; left > 0; --i) {
    const uint8_t v = static_cast<uint8_t>(std::min<uint64_t>(255, left));
    (*bytes)[i - 1] = v;
    left -= v;
    weighted += (n - (i - 1)) * v;
  }
  const uint64_t wanted_b = ((adler >> 16) + kMod - (start >> 16)) % kMod;
  uint64_t steps = (wanted_b + kMod - weighted % kMod) % kMod;
  for (size_t i = f + 1; steps > 0 && i < f + m; ++i) {
    for (size_t j = i; j > f && steps > 0; --j) {
      const uint64_t moved =
          std::min<uint64_t>({steps, (*bytes)[j], static_cast<uint64_t>(255 - (*bytes)[j - 1])});
      (*bytes)[j] = static_cast<uint8_t>((*bytes)[j] - moved);
      (*bytes)[j - 1] = static_cast<uint8_t>((*bytes)[j - 1] + moved);
      steps -= moved;
    }
  }
  ASSERT_EQ(steps, 0u);
}

// Sets the CRC-32 of `bytes` to `crc` by swapping the two bytes of some of
// the `sites` pairs at [g, g + 2 * sites), which hold (0, 1) at even sites and
// (1, 0) at odd ones. A swap flips the low bit of both bytes, so its effect
// on the CRC does not depend on the rest; as many even sites as odd ones are
// swapped, so that the Adler-32 stays as it was.
void ForceCrc(uint32_t crc, size_t g, size_t sites, std::vector<uint8_t>* bytes) {
  const auto crc_of = [bytes] {
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), bytes->data(), static_cast<uInt>(bytes->size())));
  };
  const uint32_t start = crc_of();
  std::vector<uint32_t> effect(sites);
  for (size_t s = 0; s < sites; ++s) {
    (*bytes)[g + 2 * s] ^= 1;
    (*bytes)[g + 2 * s + 1] ^= 1;
    effect[s] = crc_of() ^ start;
    (*bytes)[g + 2 * s] ^= 1;
    (*bytes)[g + 2 * s + 1] ^= 1;
  }
  // Gauss-Jordan elimination over GF(2): one row per CRC bit, one column per
  // site, the wanted change on the right.
  const uint32_t wanted = start ^ crc;
  std::vector<std::vector<uint8_t>> rows(32, std::vector<uint8_t>(sites + 1));
  for (size_t bit = 0; bit < 32; ++bit) {
    for (size_t s = 0; s < sites; ++s) rows[bit][s] = (effect[s] >> bit) & 1;
    rows[bit][sites] = (wanted >> bit) & 1;
  }
  std::vector<size_t> pivots;
  for (size_t col = 0, row = 0; col < sites && row < 32; ++col) {
    size_t found = row;
    while (found < 32 && rows[found][col] == 0) ++found;
    if (found == 32) continue;
    std::swap(rows[row], rows[found]);
    for (size_t r = 0; r < 32; ++r) {
      if (r == row || rows[r][col] == 0) continue;
      for (size_t c = 0; c <= sites; ++c) rows[r][c] ^= rows[row][c];
    }
    pivots.push_back(col);
    ++row;
  }
  ASSERT_EQ(pivots.size(), 32u);
  // Free sites drawn at random until the swaps balance.
  uint32_t state = 12345;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::vector<uint8_t> swap(sites, 0);
    for (size_t s = 0; s < sites; ++s) {
      if (std::find(pivots.begin(), pivots.end(), s) != pivots.end()) continue;
      state = state * 1103515245u + 12345u;
      swap[s] = (state >> 16) & 1;
    }
    for (size_t r = 0; r < 32; ++r) {
      uint8_t v = rows[r][sites];
      for (size_t s = 0; s < sites; ++s) {
        if (s != pivots[r] && rows[r][s] != 0) v ^= swap[s];
      }
      swap[pivots[r]] = v;
    }
    int balance = 0;
    for (size_t s = 0; s < sites; ++s) balance += swap[s] ? (s % 2 == 0 ? 1 : -1) : 0;
    if (balance != 0) continue;
    for (size_t s = 0; s < sites; ++s) {
      if (swap[s]) std::swap((*bytes)[g + 2 * s], (*bytes)[g + 2 * s + 1]);
    }
    ASSERT_EQ(crc_of(), crc);
    return;
  }
  FAIL() << "no balanced set of swaps";
}

// A stand-in for the widespread 3144-byte HP/Microsoft sRGB profile: a
// display profile of our own in its size, header date and rendering intent,
// with bytes past its tags chosen so that its Adler-32 and CRC-32 are those
// by which libpng knows that profile (and refuses to write it).
std::vector<uint8_t> HpSrgbStandIn() {
  std::vector<uint8_t> profile = vog::testing::MakeDisplayProfile();
  constexpr size_t kSize = 3144, kSites = 96, kFree = 600;
  EXPECT_LT(profile.size() + 2 * kSites + kFree, kSize);
  profile.resize(kSize, 0);
  PutBigEndian32(kSize, 0, &profile);
  const uint16_t date[6] = {1998, 2, 9, 6, 49, 0};
  for (int i = 0; i < 6; ++i) {
    profile[24 + 2 * i] = static_cast<uint8_t>(date[i] >> 8);
    profile[25 + 2 * i] = static_cast<uint8_t>(date[i]);
  }
  PutBigEndian32(0, 64, &profile);                            // perceptual
  std::fill(profile.begin() + 84, profile.begin() + 100, 0);  // no profile ID
  const size_t sites_start = kSize - 2 * kSites;
  for (size_t s = 0; s < kSites; ++s) {
    profile[sites_start + 2 * s + (s % 2)] = 1;
  }
  ForceAdler(0xF784F3FB, sites_start - kFree, kFree, &profile);
  ForceCrc(0x182EA552, sites_start, kSites, &profile);
  return profile;
}

// A grey profile with a linear tone curve, far from sRGB's.
std::vector<uint8_t> LinearGreyProfile() {
  VogColorEncoding linear_grey = vog::testing::EnumeratedColourEncoding(
      VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR,
      VOG_RENDERING_INTENT_RELATIVE);
  std::vector<uint8_t> profile = vog::testing::SynthesisedIccProfile(linear_grey);
  EXPECT_GT(profile.size(), 132u);
  return profile;
}

// The same with a rendering intent outside 0..3 (65535 by default), which
// libpng's reader (and the encoder) refuse.
std::vector<uint8_t> GreyProfileWithBadIntent(uint32_t intent = 0xFFFF) {
  std::vector<uint8_t> profile = LinearGreyProfile();
  if (profile.size() <= 132) return profile;
  PutBigEndian32(intent, 64, &profile);
  std::fill(profile.begin() + 84, profile.begin() + 100, 0);
  return profile;
}

// The same whose copyright tag claims to run past the profile's end:
// libpng's reader drops the profile, Little CMS passes over the tag.
std::vector<uint8_t> GreyProfileWithTagOutside() {
  std::vector<uint8_t> profile = LinearGreyProfile();
  if (profile.size() <= 132) return profile;
  const size_t tags = size_t{profile[128]} << 24 | size_t{profile[129]} << 16 |
                      size_t{profile[130]} << 8 | profile[131];
  bool found = false;
  for (size_t t = 0; t < tags && 144 + 12 * t <= profile.size(); ++t) {
    if (memcmp(&profile[132 + 12 * t], "cprt", 4) != 0) continue;
    PutBigEndian32(static_cast<uint32_t>(profile.size()), 132 + 12 * t + 8, &profile);
    found = true;
  }
  EXPECT_TRUE(found);
  std::fill(profile.begin() + 84, profile.begin() + 100, 0);
  return profile;
}

// Whether libpng's own reader keeps the iCCP profile of `png`.
bool LibpngReaderKeepsProfile(const std::vector<uint8_t>& png_bytes) {
  struct Input {
    const std::vector<uint8_t>* bytes;
    size_t pos;
  };
  Input input = {&png_bytes, 0};
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &input, [](png_structp p, png_bytep data, size_t length) {
    Input* in = static_cast<Input*>(png_get_io_ptr(p));
    if (in->bytes->size() - in->pos < length) png_error(p, "short");
    memcpy(data, in->bytes->data() + in->pos, length);
    in->pos += length;
  });
  int kept = 0;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_read_info(png, info);
    kept = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return kept != 0;
}

TEST_F(ExampleProgramsTest, ProfilesLibpngRefusesComeBackAsStored) {
  struct Case {
    const char* what;
    std::vector<uint8_t> profile;
    uint32_t channels;
    uint32_t bits;
    bool libpng_reader_keeps;
    const char* libpng_writer_error;
  };
  const Case cases[] = {
      {"HP sRGB stand-in", HpSrgbStandIn(), 3, 8, true, "known incorrect sRGB profile"},
      {"grey with a tag outside", GreyProfileWithTagOutside(), 1, 16, false, "outside profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is what libpng refuses.
    EXPECT_NE(
        LibpngProfileError(c.profile, c.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB)
            .find(c.libpng_writer_error),
        std::string::npos);
    ExampleImage image = PatternImage(c.channels, c.bits);
    image.icc = c.profile;
    WritePng(image, Path("in.png"));
    EXPECT_EQ(LibpngReaderKeepsProfile(ReadBytes(Path("in.png"))), c.libpng_reader_keeps);
    ExampleImage read;
    ASSERT_EQ(DecodePng(ReadBytes(Path("in.png")), &read), "");
    EXPECT_EQ(read.icc, c.profile);
    EXPECT_FALSE(read.colour_taken_as_srgb);

    RoundTrip(Path("in.png"), Path("coded.vog"), Path("out.png"), "--lossless");
    ExampleImage decoded;
    ASSERT_EQ(DecodePng(ReadBytes(Path("out.png")), &decoded), "");
    EXPECT_TRUE(decoded.samples == image.samples);
    EXPECT_EQ(decoded.icc, c.profile);

    // Lossy (the default): the PNG is written with a profile of the same
    // colours (a linear grey one is made anew) or in sRGB with a note.
    RoundTrip(Path("in.png"), Path("lossy.vog"), Path("lossy.png"));
    ASSERT_EQ(DecodePng(ReadBytes(Path("lossy.png")), &decoded), "");
    if (c.channels == 3 && !decoded.icc.empty()) {
      EXPECT_EQ(decoded.icc, c.profile);
    }
  }

  // A profile the encoder refuses too stops the run with a message naming
  // the field and its value; the picture is not relabelled sRGB unless
  // --ignore-icc asks for it, with a note.
  for (const uint32_t intent : {0xFFFFu, 0x01000000u}) {
    SCOPED_TRACE(intent);
    ExampleImage image = PatternImage(1, 8);
    image.icc = GreyProfileWithBadIntent(intent);
    WritePng(image, Path("bad.png"));
    EXPECT_FALSE(LibpngReaderKeepsProfile(ReadBytes(Path("bad.png"))));
    for (const char* mode : {"--lossless", "--distance 1"}) {
      SCOPED_TRACE(mode);
      unlink(Path("bad.vog").c_str());
      const RunResult result = Run(VOGENC_PATH, std::string(mode) + " " + Quoted(Path("bad.png")) +
                                                    " " + Quoted(Path("bad.vog")));
      ExpectOneMessage(result, "vogenc: ");
      char value[16];
      snprintf(value, sizeof(value), "0x%08X", intent);
      EXPECT_NE(result.output.find("its ICC profile cannot be used: the rendering-intent field "
                                   "(header bytes 64 to 67) reads " +
                                   std::string(value) + "; ICC profiles allow 0 to 3; "
                                   "--ignore-icc"),
                std::string::npos)
          << result.output;
      struct stat status;
      EXPECT_NE(stat(Path("bad.vog").c_str(), &status), 0);
    }
    const RunResult ignored = Run(VOGENC_PATH, "--lossless --ignore-icc " + Quoted(Path("bad.png")) +
                                                   " " + Quoted(Path("bad.vog")));
    ASSERT_EQ(ignored.code, 0) << ignored.output;
    EXPECT_NE(ignored.output.find("vogenc: note: " + Path("bad.png") +
                                  ": its ICC profile is left out (--ignore-icc); the pixels are "
                                  "taken as sRGB\n"),
              std::string::npos)
        << ignored.output;
    ASSERT_EQ(Run(VOGDEC_PATH, Quoted(Path("bad.vog")) + " " + Quoted(Path("back.png"))).code, 0);
    ExampleImage decoded;
    ASSERT_EQ(DecodePng(ReadBytes(Path("back.png")), &decoded), "");
    EXPECT_TRUE(decoded.samples == image.samples);
    EXPECT_TRUE(decoded.icc.empty());
  }
}

// An RGB picture whose profile says its colour is CMYK (a display profile
// with its colour-space field changed): lossless coding keeps samples and
// profile; lossy coding, which converts to its own colour space, cannot
// take such a profile and says so.
TEST_F(ExampleProgramsTest, LossyCodingNamesACmykProfileAsTheCause) {
  ExampleImage image = PatternImage(3, 8);
  image.icc = vog::testing::MakeDisplayProfile();
  ASSERT_EQ(memcmp(&image.icc[16], "RGB ", 4), 0);
  memcpy(&image.icc[16], "CMYK", 4);
  WritePng(image, Path("cmyk.png"));
  RoundTrip(Path("cmyk.png"), Path("cmyk.vog"), Path("back.png"), "--lossless");
  ExampleImage decoded;
  ASSERT_EQ(DecodePng(ReadBytes(Path("back.png")), &decoded), "");
  EXPECT_TRUE(decoded.samples == image.samples);
  EXPECT_EQ(decoded.icc, image.icc);

  const RunResult lossy = Run(VOGENC_PATH, Quoted(Path("cmyk.png")) + " " + Quoted(Path("l.vog")));
  ExpectOneMessage(lossy, "vogenc: ");
  EXPECT_NE(lossy.output.find("lossy coding cannot take its ICC profile of CMYK colour; "
                              "--lossless keeps"),
            std::string::npos)
      << lossy.output;
}

struct MeasuredRun {
  int code = -1;
  std::string output;
  long max_rss_kib = 0;
};

// Runs `program` directly (no shell) and measures its peak memory.
MeasuredRun RunMeasured(const char* program, const std::vector<std::string>& arguments) {
  MeasuredRun result;
  std::vector<std::string> words = ProgramCommand(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], chunk, sizeof(chunk))) > 0) {
    result.output.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// A PNG of 16-bit RGBA pixels whose header claims `size` × `size`, with a
// private chunk of `padding` bytes and the zlib data of `rows` zero rows.
std::vector<uint8_t> ShortPng(uint32_t size, size_t padding, uint32_t rows) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header(13, 0);
  PutBigEndian32(size, 0, &header);
  PutBigEndian32(size, 4, &header);
  header[8] = 16;  // bits
  header[9] = 6;   // RGBA
  AppendChunk("IHDR", header, &png);
  if (padding > 0) AppendChunk("prVt", std::vector<uint8_t>(padding, 7), &png);
  const std::vector<uint8_t> raw(size_t{rows} * (size_t{size} * 8 + 1), 0);
  std::vector<uint8_t> compressed(compressBound(static_cast<uLong>(raw.size())));
  uLongf compressed_size = compressed.size();
  EXPECT_EQ(
      compress(compressed.data(), &compressed_size, raw.data(), static_cast<uLong>(raw.size())),
      Z_OK);
  compressed.resize(compressed_size);
  AppendChunk("IDAT", compressed, &png);
  AppendChunk("IEND", {}, &png);
  return png;
}

TEST_F(ExampleProgramsTest, PngsClaimingMoreThanTheyHoldFailInLittleMemory) {
  struct Case {
    const char* what;
    std::vector<uint8_t> png;
  };
  // 2 GiB of samples claimed in a few hundred bytes; 512 MiB claimed in a
  // file large enough to hold them compressed, whose pixel data ends after
  // four rows.
  const Case cases[] = {
      {"16384 x 16384 in a few bytes", ShortPng(16384, 0, 1)},
      {"8192 x 8192 ending after four rows", ShortPng(8192, 600000, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path("short.png"), c.png);
    const MeasuredRun run = RunMeasured(VOGENC_PATH, {Path("short.png"), Path("short.vog")});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_EQ(run.output.rfind("vogenc: ", 0), 0u) << run.output;
    EXPECT_LT(run.max_rss_kib, 150 * 1024) << run.output;
  }
}

TEST_F(ExampleProgramsTest, JpegFilesComeBackByteForByte) {
  struct Case {
    const char* what;
    bool grey;
    const char* cjpeg_args;
    const char* output;
  };
  const Case cases[] = {
      {"baseline 4:2:0", false, "-quality 90", "back.jpg"},
      {"progressive", false, "-quality 80 -progressive", "back.JPEG"},
      {"grey", true, "-quality 85", "back.jpeg"},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> jpeg =
        vog::testing::RunCjpeg(c.cjpeg_args, vog::testing::MakeTestPnm(48, 40, c.grey, ++seed));
    ASSERT_FALSE(jpeg.empty()) << "cjpeg is missing or failed";
    WriteBytes(Path("in.jpg"), jpeg);
    // The default options recompress it.
    const RunResult enc = Run(VOGENC_PATH, Quoted(Path("in.jpg")) + " " + Quoted(Path("in.vog")));
    ASSERT_EQ(enc.code, 0) << enc.output;
    EXPECT_NE(enc.output.find("48x40, JPEG recompressed losslessly"), std::string::npos)
        << enc.output;
    const RunResult dec = Run(VOGDEC_PATH, Quoted(Path("in.vog")) + " " + Quoted(Path(c.output)));
    ASSERT_EQ(dec.code, 0) << dec.output;
    EXPECT_TRUE(ReadBytes(Path(c.output)) == jpeg);
  }

  // Options that would change a recompressed JPEG are refused.
  for (const char* option : {"--distance=2", "--strip"}) {
    SCOPED_TRACE(option);
    const RunResult result = Run(VOGENC_PATH, std::string(option) + " " + Quoted(Path("in.jpg")) +
                                                  " " + Quoted(Path("o.vog")));
    EXPECT_EQ(result.code, 2) << result.output;
    EXPECT_NE(result.output.find("recompressed losslessly"), std::string::npos) << result.output;
  }

  // A JPEG file cut short, in its scan data or in its headers, is named so.
  const std::vector<uint8_t> jpeg = ReadBytes(Path("in.jpg"));
  for (const size_t kept : {jpeg.size() / 2, size_t{20}}) {
    SCOPED_TRACE(kept);
    WriteBytes(Path("cut.jpg"), std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + kept));
    const RunResult result =
        Run(VOGENC_PATH, Quoted(Path("cut.jpg")) + " " + Quoted(Path("cut.vog")));
    ExpectOneMessage(result, "vogenc: ");
    EXPECT_EQ(result.output, "vogenc: " + Path("cut.jpg") + ": the JPEG file ends early\n");
  }

  // A recompressed file cut short gives no JPEG file and says why.
  const std::vector<uint8_t> coded = ReadBytes(Path("in.vog"));
  WriteBytes(Path("short.vog"), std::vector<uint8_t>(coded.begin(), coded.end() - 9));
  const RunResult cut = Run(VOGDEC_PATH, Quoted(Path("short.vog")) + " " + Quoted(Path("c.jpg")));
  ExpectOneMessage(cut, "vogdec: ");
  EXPECT_NE(cut.output.find(": the file ends early, in frame 1\n"), std::string::npos)
      << cut.output;

  // A file made from pixels has no JPEG file to give back.
  WritePng(PatternImage(3, 8), Path("in.png"));
  ASSERT_EQ(Run(VOGENC_PATH, Quoted(Path("in.png")) + " " + Quoted(Path("px.vog"))).code, 0);
  const RunResult none = Run(VOGDEC_PATH, Quoted(Path("px.vog")) + " " + Quoted(Path("px.jpg")));
  ExpectOneMessage(none, "vogdec: ");
  EXPECT_NE(none.output.find("no JPEG reconstruction data"), std::string::npos) << none.output;
  struct stat status;
  EXPECT_NE(stat(Path("px.jpg").c_str(), &status), 0);
}

// A baseline JPEG file of one 8 x 8 block in each of four components (a
// CMYK picture), written segment by segment: every coefficient is zero, so
// that with one-code Huffman tables (the DC category 0 and the AC end of
// block, each coded as the 1-bit code 0) each block takes 2 bits and the
// four blocks fill one byte.
std::vector<uint8_t> FourComponentJpeg() {
  using vog::testing::JpegSegment;
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  const auto append = [&jpeg](const std::vector<uint8_t>& bytes) {
    jpeg.insert(jpeg.end(), bytes.begin(), bytes.end());
  };
  std::vector<uint8_t> dqt = {0x00};  // 8-bit values, table 0
  dqt.resize(1 + 64, 1);
  append(JpegSegment(0xDB, dqt));
  // 8 bits, 8 x 8, four components 1..4 of sampling 1x1 and table 0.
  std::vector<uint8_t> sof = {8, 0, 8, 0, 8, 4};
  for (uint8_t id = 1; id <= 4; ++id) sof.insert(sof.end(), {id, 0x11, 0});
  append(JpegSegment(0xC0, sof));
  for (const uint8_t table : {0x00, 0x10}) {  // DC table 0, AC table 0
    std::vector<uint8_t> dht = {table, 1};      // one code of length 1
    dht.resize(1 + 16, 0);
    dht.push_back(0x00);  // DC category 0; AC end of block
    append(JpegSegment(0xC4, dht));
  }
  std::vector<uint8_t> sos = {4};
  for (uint8_t id = 1; id <= 4; ++id) sos.insert(sos.end(), {id, 0x00});
  sos.insert(sos.end(), {0, 63, 0});
  append(JpegSegment(0xDA, sos));
  append({0x00, 0xFF, 0xD9});
  return jpeg;
}

TEST_F(ExampleProgramsTest, JpegKindsRecompressionCannotTakeAreNamed) {
  const std::vector<uint8_t> pnm = vog::testing::MakeTestPnm(48, 40, false, 9);
  const std::vector<uint8_t> baseline = vog::testing::RunCjpeg("-quality 90", pnm);
  ASSERT_FALSE(baseline.empty()) << "cjpeg is missing or failed";
  const std::vector<uint8_t> cmyk = FourComponentJpeg();
  // jpegtran, an independent reader, takes the hand-written file.
  ASSERT_FALSE(vog::testing::RunJpegtran("-copy none", cmyk).empty());
  struct Case {
    const char* what;
    std::vector<uint8_t> jpeg;
    const char* property;
  };
  const Case cases[] = {
      {"arithmetic coding", vog::testing::RunJpegtran("-arithmetic", baseline),
       "it uses arithmetic coding (SOF9)"},
      {"progressive arithmetic coding",
       vog::testing::RunJpegtran("-arithmetic -progressive", baseline),
       "it uses arithmetic coding (SOF10)"},
      {"four components", cmyk, "it has 4 components (CMYK or YCCK) (1 or 3 are taken)"},
      {"4:1:1", vog::testing::RunCjpeg("-sample 4x1,1x1,1x1", pnm),
       "component 1 has sampling factors 4x1 (4:1:1 subsampling; factors of 1 and 2 are taken)"},
      // Subsampled chroma gives the single-component scans rows of MCUs of
      // another length, each with a DRI segment of its own.
      {"progressive, several DRI segments", vog::testing::RunCjpeg("-progressive -restart 1", pnm),
       " DRI (restart interval) segments (one interval for the whole file is taken)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.jpeg.empty()) << "cjpeg or jpegtran failed";
    WriteBytes(Path("in.jpg"), c.jpeg);
    const RunResult result = Run(VOGENC_PATH, Quoted(Path("in.jpg")) + " " + Quoted(Path("o.vog")));
    ExpectOneMessage(result, "vogenc: ");
    EXPECT_NE(result.output.find(": lossless JPEG recompression does not take this file: "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(c.property), std::string::npos) << result.output;
  }
}

TEST_F(ExampleProgramsTest, BothOptionFormsAndStandardStreams) {
  WritePng(PatternImage(4, 8), Path("in.png"));
  const std::string in = Quoted(Path("in.png"));
  // --name=value gives the file --name value gives.
  struct Case {
    const char* spaced;
    const char* joined;
  };
  const Case cases[] = {
      {"--effort 3 --threads 0", "--effort=3 --threads=0"},
      {"--distance 2.5", "--distance=2.5"},
      {"--quality 70 --progressive-dc 0", "--quality=70 --progressive-dc=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    ASSERT_EQ(Run(VOGENC_PATH, std::string(c.spaced) + " " + in + " " + Quoted(Path("a.vog"))).code,
              0);
    const RunResult joined =
        Run(VOGENC_PATH, std::string(c.joined) + " " + in + " " + Quoted(Path("b.vog")));
    ASSERT_EQ(joined.code, 0) << joined.output;
    EXPECT_TRUE(ReadBytes(Path("a.vog")) == ReadBytes(Path("b.vog")));
  }
  for (const char* bad : {"--effort=", "--effort=11", "--lossless=1", "--distance=x"}) {
    SCOPED_TRACE(bad);
    const RunResult result =
        Run(VOGENC_PATH, std::string(bad) + " " + in + " " + Quoted(Path("c.vog")));
    EXPECT_EQ(result.code, 2) << result.output;
    EXPECT_EQ(result.output.rfind("vogenc: ", 0), 0u) << result.output;
  }

  // "-" reads standard input and writes standard output: the same bytes as
  // named files, with the summary kept off standard output.
  ASSERT_EQ(Run(VOGENC_PATH, "--lossless " + in + " " + Quoted(Path("named.vog"))).code, 0);
  const RunResult piped =
      Run(VOGENC_PATH, "--lossless - - < " + in + " > " + Quoted(Path("piped.vog")));
  ASSERT_EQ(piped.code, 0) << piped.output;
  EXPECT_NE(piped.output.find("vogenc: - -> -: 23x13"), std::string::npos) << piped.output;
  EXPECT_TRUE(ReadBytes(Path("piped.vog")) == ReadBytes(Path("named.vog")));
  ASSERT_EQ(Run(VOGDEC_PATH, Quoted(Path("named.vog")) + " " + Quoted(Path("named.pam"))).code, 0);
  const RunResult decoded =
      Run(VOGDEC_PATH, "- - < " + Quoted(Path("piped.vog")) + " > " + Quoted(Path("piped.pam")));
  ASSERT_EQ(decoded.code, 0) << decoded.output;
  EXPECT_TRUE(ReadBytes(Path("piped.pam")) == ReadBytes(Path("named.pam")));
}

// Without --threads the programs take one thread per processor they may run
// on, as the affinity mask (taskset) has it, not per processor of the machine.
TEST(ExampleThreadCountTest, DefaultIsTheProcessorsTheProcessMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  ASSERT_FALSE(cpus.empty());
  CommonOptions options;
  EXPECT_EQ(ThreadCount(options), cpus.size());
  for (const size_t count : {size_t{1}, size_t{2}}) {
    if (count > cpus.size()) break;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
    EXPECT_EQ(ThreadCount(options), count);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  options.threads = 3;
  EXPECT_EQ(ThreadCount(options), 3u);
}

// An animated PNG of two frames made from `png` (one picture, one IDAT):
// acTL and the first fcTL before its IDAT, which is also the first frame,
// then an fcTL and an fdAT holding the same data again.
std::vector<uint8_t> AnimatedPng(const std::vector<uint8_t>& png, uint32_t xsize, uint32_t ysize) {
  std::vector<uint8_t> out(png.begin(), png.begin() + 8);
  const auto be32 = [](uint32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  // sequence, width, height, x, y, delay 1/10 s, dispose none, blend source.
  const auto frame_control = [&](uint32_t sequence) {
    std::vector<uint8_t> fctl;
    for (uint32_t v : {sequence, xsize, ysize, 0u, 0u}) {
      const std::vector<uint8_t> b = be32(v);
      fctl.insert(fctl.end(), b.begin(), b.end());
    }
    fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});
    return fctl;
  };
  std::vector<uint8_t> idat;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const size_t length = size_t{png[pos]} << 24 | size_t{png[pos + 1]} << 16 |
                          size_t{png[pos + 2]} << 8 | png[pos + 3];
    const std::string type(png.begin() + pos + 4, png.begin() + pos + 8);
    const std::vector<uint8_t> data(png.begin() + pos + 8, png.begin() + pos + 8 + length);
    if (type == "IDAT") {
      AppendChunk("fcTL", frame_control(0), &out);
      idat = data;
    }
    if (type == "IEND") {
      AppendChunk("fcTL", frame_control(1), &out);
      std::vector<uint8_t> fdat = be32(2);
      fdat.insert(fdat.end(), idat.begin(), idat.end());
      AppendChunk("fdAT", fdat, &out);
    }
    AppendChunk(type.c_str(), data, &out);
    if (type == "IHDR") {
      std::vector<uint8_t> actl = be32(2);  // frames
      const std::vector<uint8_t> plays = be32(0);
      actl.insert(actl.end(), plays.begin(), plays.end());
      AppendChunk("acTL", actl, &out);
    }
    pos += 12 + length;
  }
  return out;
}

TEST_F(ExampleProgramsTest, WhatTheToolsTellAndTheFilesTheyWrite) {
  const ExampleImage grey = PatternImage(1, 8);
  WritePng(grey, Path("grey.png"));
  ASSERT_EQ(Run(VOGENC_PATH, "--lossless " + Quoted(Path("grey.png")) + " " +
                                 Quoted(Path("grey.vog")))
                .code,
            0);
  // A grey picture to PPM comes out as RGB, each sample three times.
  const RunResult ppm = Run(VOGDEC_PATH, Quoted(Path("grey.vog")) + " " + Quoted(Path("g.ppm")));
  ASSERT_EQ(ppm.code, 0) << ppm.output;
  std::vector<uint8_t> expected_ppm = {'P', '6', '\n', '2', '3', ' ', '1', '3', '\n',
                                       '2', '5', '5', '\n'};
  for (const uint8_t v : grey.samples) expected_ppm.insert(expected_ppm.end(), {v, v, v});
  EXPECT_EQ(ReadBytes(Path("g.ppm")), expected_ppm);
  // A name without an extension gets PAM, as standard output does.
  ASSERT_EQ(Run(VOGDEC_PATH, Quoted(Path("grey.vog")) + " " + Quoted(Path("plain"))).code, 0);
  const std::vector<uint8_t> plain = ReadBytes(Path("plain"));
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 3), "P7\n");
  // A file whose name starts with "-" is a path after "--".
  WriteBytes(Path("-dash.png"), ReadBytes(Path("grey.png")));
  const RunResult dashed =
      RunHost("/bin/sh", "-c \"cd '" + dir_ + "' && " + CommandLine(VOGENC_PATH) +
                             "--lossless --quiet -- -dash.png -out.vog\"");
  EXPECT_EQ(dashed.code, 0) << dashed.output;
  EXPECT_EQ(dashed.output, "");
  EXPECT_TRUE(ReadBytes(Path("-out.vog")) == ReadBytes(Path("grey.vog")));

  // A truncated file and a damaged one of the same size.
  const std::vector<uint8_t> coded = ReadBytes(Path("grey.vog"));
  WriteBytes(Path("short.vog"), std::vector<uint8_t>(coded.begin(), coded.end() - 5));
  std::vector<uint8_t> damaged = coded;
  std::fill(damaged.end() - 12, damaged.end(), 0xA5);
  WriteBytes(Path("damaged.vog"), damaged);
  WriteBytes(Path("anim.png"), AnimatedPng(ReadBytes(Path("grey.png")), grey.xsize, grey.ysize));
  WriteBytes(Path("big.png"), ShortPng(16385, 0, 1));

  struct Case {
    const char* program;
    std::string arguments;
    int code;
    std::string message;  // found in the output
  };
  const Case cases[] = {
      {VOGENC_PATH, "--version", 0, "vogenc " VOG_TEST_VERSION "\nlibvog " VOG_TEST_VERSION "\nlibpng "},
      {VOGDEC_PATH, "--version", 0, "vogdec " VOG_TEST_VERSION "\nlibvog " VOG_TEST_VERSION "\nlibpng "},
      {VOGENC_PATH, "--help", 0, "PNG inputs of more than 2^28 pixels (16384 x 16384) are refused"},
      {VOGENC_PATH, "-dash.png -out.vog", 2,
       "vogenc: unknown option -dash.png (see vogenc --help; give \"--\" before a file name that "
       "starts with \"-\")\n"},
      {VOGDEC_PATH, Quoted(Path("grey.vog")) + " " + Quoted(Path("out.bmp")), 2,
       "vogdec: " + Path("out.bmp") + ": vogdec writes .png, .pam, .pgm, .ppm, .jpg or .jpeg "
       "files (PAM for names without an extension and for \"-\")\n"},
      {VOGENC_PATH, "--distance 0.005 " + Quoted(Path("grey.png")) + " " + Quoted(Path("d.vog")),
       0, ": 23x13, distance 0.01 (raised from 0.005), "},
      {VOGENC_PATH, "--distance 0.01 " + Quoted(Path("grey.png")) + " " + Quoted(Path("d.vog")),
       0, ": 23x13, distance 0.01, "},
      {VOGENC_PATH, "--lossless " + Quoted(Path("grey.png")) + " " + Quoted(Path("d.vog")), 0,
       ": 23x13, lossless, "},
      {VOGENC_PATH, "--quality 100 " + Quoted(Path("grey.png")) + " " + Quoted(Path("d.vog")), 0,
       ": 23x13, lossless, "},
      {VOGENC_PATH, "--lossless " + Quoted(Path("anim.png")) + " " + Quoted(Path("a.vog")), 0,
       "vogenc: note: " + Path("anim.png") +
           " is an animated PNG of 2 frames; only its default image is encoded\n"},
      {VOGENC_PATH, Quoted(Path("big.png")) + " " + Quoted(Path("b.vog")), 1,
       "vogenc: " + Path("big.png") +
           ": the picture is 16385 x 16385 pixels, more than the 268435456 (2^28) read from a "
           "PNG file\n"},
      {VOGDEC_PATH, Quoted(Path("short.vog")) + " " + Quoted(Path("o.png")), 1,
       "vogdec: " + Path("short.vog") + ": the file ends early, in frame 1\n"},
      {VOGDEC_PATH, Quoted(Path("damaged.vog")) + " " + Quoted(Path("o.png")), 1,
       "vogdec: " + Path("damaged.vog") +
           ": frame 1 is damaged or uses a feature this decoder does not support\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult result = Run(c.program, c.arguments);
    EXPECT_EQ(result.code, c.code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    if (c.code == 1) {
      ExpectOneMessage(result, std::string(c.program) == VOGENC_PATH ? "vogenc: " : "vogdec: ");
    }
  }
  // --quiet leaves nothing to read but the file.
  EXPECT_EQ(Run(VOGDEC_PATH, "--quiet " + Quoted(Path("grey.vog")) + " " + Quoted(Path("q.png")))
                .output,
            "");
  struct stat status;
  EXPECT_NE(stat(Path("out.bmp").c_str(), &status), 0);
  EXPECT_NE(stat(Path("b.vog").c_str(), &status), 0);
}

// In a folder the user may not write to, no temporary file can be made
// beside the output: an existing file the user may write is overwritten in
// place, and a new one is refused with the reason. Root may write
// anywhere, so as root the programs run as the user "nobody".
TEST_F(ExampleProgramsTest, AFileInAReadOnlyFolderIsWrittenInPlace) {
  WritePng(PatternImage(3, 8), Path("in.png"));
  const std::string folder = Path("locked");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteBytes(folder + "/out.vog", {'o', 'l', 'd'});
  ASSERT_EQ(chmod((folder + "/out.vog").c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("in.png").c_str(), 0644), 0);
  const std::string as_user =
      geteuid() == 0 ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const RunResult replaced =
      RunHost("/bin/sh", "-c \"" + as_user + CommandLine(VOGENC_PATH) + "--lossless '" +
                             Path("in.png") + "' '" + folder + "/out.vog'\"");
  EXPECT_EQ(replaced.code, 0) << replaced.output;
  const std::vector<uint8_t> coded = ReadBytes(folder + "/out.vog");
  ASSERT_GE(coded.size(), 2u);
  EXPECT_EQ(coded[0], 0xFF);
  EXPECT_EQ(coded[1], 0x0A);
  const RunResult refused =
      RunHost("/bin/sh", "-c \"" + as_user + CommandLine(VOGENC_PATH) + "--lossless '" +
                             Path("in.png") + "' '" + folder + "/new.vog'\"");
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(refused.output.find("vogenc: cannot create " + folder + "/new.vog: Permission denied"),
            std::string::npos)
      << refused.output;
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

TEST_F(ExampleProgramsTest, CommonMistakesGetMessagesThatSayWhatFits) {
  WritePng(PatternImage(4, 8), Path("rgba.png"));
  WritePng(PatternImage(3, 8), Path("rgb.png"));
  WritePng(PatternImage(1, 8), Path("grey.png"));
  for (const char* name : {"rgba", "rgb", "grey"}) {
    ASSERT_EQ(Run(VOGENC_PATH, "--lossless " + Quoted(Path(std::string(name) + ".png")) + " " +
                                   Quoted(Path(std::string(name) + ".vog")))
                  .code,
              0);
  }
  WriteBytes(Path("empty.vog"), {});
  struct Case {
    const char* program;
    std::string arguments;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {VOGDEC_PATH, Quoted(Path("empty.vog")) + " " + Quoted(Path("o.png")), 1,
       "empty.vog: the file is empty"},
      {VOGENC_PATH, Quoted(Path("empty.vog")) + " " + Quoted(Path("o.vog")), 1,
       "empty.vog: the file is empty"},
      {VOGDEC_PATH, Quoted(Path("rgba.vog")) + " " + Quoted(Path("o.ppm")), 1,
       "this RGBA image fits a .pam or .png file"},
      {VOGDEC_PATH, Quoted(Path("rgb.vog")) + " " + Quoted(Path("o.pgm")), 1,
       "this RGB image fits a .ppm, .pam or .png file"},
      {VOGDEC_PATH, Quoted(Path("grey.vog")) + " " + Quoted(Path("o.pgm")), 0, " 1 channel, "},
      {VOGDEC_PATH, Quoted(Path("rgb.vog")) + " " + Quoted(Path("o.ppm")), 0, " 3 channels, "},
      {VOGENC_PATH, "--effort 3 " + Quoted(Path("rgb.png")), 2, "give an input and an output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult result = Run(c.program, c.arguments);
    EXPECT_EQ(result.code, c.code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }

  // The example script, run before anything is built, says so itself.
  const RunResult script = RunHost(RUN_EXAMPLE_PATH, Quoted(Path("no-build")));
  EXPECT_EQ(script.code, 1) << script.output;
  EXPECT_EQ(script.output, "run_example.sh: " + Path("no-build") +
                               " is not a build directory; run scripts/test.sh first\n");
}

TEST_F(ExampleProgramsTest, LossyRgbaPastTheDcGroupSideEncodesAtTheDefaults) {
  // ImageMagick's 16 x 2049 gradient with opaque alpha: at the default
  // effort and distance its frame is coded a DC group at a time.
  const std::string input = vog::testing::FixturePath("rgba_gradient_16x2049.png");
  const RunResult encoded = Run(VOGENC_PATH, Quoted(input) + " " + Quoted(Path("g.vog")));
  ASSERT_EQ(encoded.code, 0) << encoded.output;
  EXPECT_NE(encoded.output.find("16x2049, distance 1, "), std::string::npos) << encoded.output;
  const RunResult decoded = Run(VOGDEC_PATH, Quoted(Path("g.vog")) + " " + Quoted(Path("g.png")));
  ASSERT_EQ(decoded.code, 0) << decoded.output;
  EXPECT_NE(decoded.output.find("16x2049, 4 channels, 8 bits"), std::string::npos)
      << decoded.output;
}

TEST(EncoderFaultTest, TheMessageNamesAnInternalErrorAndItsSettings) {
  const std::string tail = ") on an input it accepted, or memory ran out; please report it with "
                           "the input";
  EXPECT_EQ(InternalEncoderFaultText(7, 1.0, false, false),
            "internal error of the encoder (effort 7, distance 1" + tail);
  EXPECT_EQ(InternalEncoderFaultText(3, 0.25, false, false),
            "internal error of the encoder (effort 3, distance 0.25" + tail);
  EXPECT_EQ(InternalEncoderFaultText(9, 0.0, true, false),
            "internal error of the encoder (effort 9, lossless" + tail);
  EXPECT_EQ(InternalEncoderFaultText(7, 0.0, true, true),
            "internal error of the encoder (effort 7, JPEG recompressed losslessly" + tail);
}

}  // namespace
}  // namespace vog_examples
