// SPDX-License-Identifier: BSD-3-Clause
// Whole-file reading and writing, with an output renamed into place.
#include "examples/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vog_examples {
namespace {

std::string ErrnoText(int error) { return strerror(error); }

// The temporary file being written, which the handler of an ending signal
// removes. A handler may not allocate, so the path is copied here, and it is
// marked set only once the file exists, with the signals blocked.
char g_temporary_path[PATH_MAX];
volatile sig_atomic_t g_temporary_set = 0;

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM};
constexpr size_t kEndingSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);
// The actions the handler replaced, put back once the file is renamed.
struct sigaction g_replaced_actions[kEndingSignalCount];
bool g_handler_installed[kEndingSignalCount];

// Calls only async-signal-safe functions.
void RemoveTemporaryAndEnd(int number) {
  if (g_temporary_set) unlink(g_temporary_path);
  // The default action ends the program as the signal would have, with the
  // exit status that says so: blocked while this handler runs, the signal
  // raised again arrives as it returns.
  signal(number, SIG_DFL);
  raise(number);
}

// Blocks the ending signals in the calling thread while it lives, so that
// the temporary file never exists unmarked.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    AddEndingSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Marks `path` for removal on an ending signal and installs the handler for
// each ending signal the program does not ignore: one ignored (by nohup, or
// by a shell that starts a job in the background) stays ignored. Called
// with the signals blocked.
void MarkTemporary(const std::string& path) {
  if (path.size() >= sizeof(g_temporary_path)) return;  // mkstemp takes no longer path
  memcpy(g_temporary_path, path.c_str(), path.size() + 1);
  g_temporary_set = 1;
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  AddEndingSignals(&action.sa_mask);
  for (size_t i = 0; i < kEndingSignalCount; ++i) {
    g_handler_installed[i] = sigaction(kEndingSignals[i], nullptr, &g_replaced_actions[i]) == 0 &&
                             g_replaced_actions[i].sa_handler != SIG_IGN &&
                             sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

// Undoes MarkTemporary, with the signals blocked.
void UnmarkTemporary() {
  g_temporary_set = 0;
  for (size_t i = 0; i < kEndingSignalCount; ++i) {
    if (g_handler_installed[i]) sigaction(kEndingSignals[i], &g_replaced_actions[i], nullptr);
    g_handler_installed[i] = false;
  }
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool WriteParts(int fd, const std::vector<ByteSpan>& parts) {
  for (const ByteSpan& part : parts) {
    if (!WriteAll(fd, part.data, part.size)) return false;
  }
  return true;
}

// The file a path ends at: a symbolic link is followed, so that renaming
// replaces the file it names and the link stays.
std::string ResolveLinks(const std::string& path) {
  struct stat link_status;
  if (lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link is replaced
  std::string target(resolved);
  free(resolved);
  return target;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WriteInPlace(const std::string& path, const std::vector<ByteSpan>& parts) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create " + path + ": " + ErrnoText(errno);
  const bool written = WriteParts(fd, parts);
  const int write_errno = errno;
  if (close(fd) != 0 || !written) {
    return "cannot write " + path + ": " + ErrnoText(written ? errno : write_errno);
  }
  return "";
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  const bool standard = path == "-";
  const std::string name = standard ? "standard input" : path;
  const int fd = standard ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + name + ": " + ErrnoText(errno);
  // A regular file is read straight into a buffer of its size (one byte
  // more shows that it did not grow meanwhile); pipes grow it as they go.
  struct stat status;
  const size_t expected =
      fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) : 0;
  bytes->resize(expected + 1 > (size_t{1} << 16) ? expected + 1 : size_t{1} << 16);
  size_t used = 0;
  int read_errno = 0;
  for (;;) {
    if (used == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t got = read(fd, bytes->data() + used, bytes->size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      read_errno = errno;
      break;
    }
    used += static_cast<size_t>(got);
  }
  if (!standard) close(fd);
  bytes->resize(used);
  if (read_errno != 0) return "cannot read " + name + ": " + ErrnoText(read_errno);
  return "";
}

std::string WriteWholeFile(const std::string& path, const std::vector<ByteSpan>& parts) {
  if (path == "-") {
    fflush(stdout);
    if (!WriteParts(STDOUT_FILENO, parts)) {
      return std::string("cannot write standard output: ") + ErrnoText(errno);
    }
    return "";
  }
  const std::string target = ResolveLinks(path);
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) return "cannot create " + path + ": it is a folder";
    return WriteInPlace(target, parts);
  }
  const std::string folder = FolderOf(target);
  std::string temporary = folder + "/." + target.substr(target.rfind('/') + 1) + ".XXXXXX";
  int fd = -1;
  {
    const EndingSignalsBlocked blocked;
    fd = mkstemp(&temporary[0]);
    if (fd >= 0) MarkTemporary(temporary);
  }
  if (fd < 0) {
    // The user may not make files in the folder: a file there that the
    // user may write is overwritten in place, now that all of it is in
    // memory. Other failures (a full disk among them) leave it alone.
    const int error = errno;
    if ((error == EACCES || error == EPERM) && exists && access(target.c_str(), W_OK) == 0) {
      return WriteInPlace(target, parts);
    }
    return "cannot create " + path + ": " + ErrnoText(error);
  }
  // mkstemp makes the file private; give it the mode of the file it
  // replaces, or the one a new file gets.
  mode_t mode = 0;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0 && WriteParts(fd, parts);
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  {
    const EndingSignalsBlocked blocked;
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
      ok = false;
      error = errno;
    }
    if (!ok) unlink(temporary.c_str());
    UnmarkTemporary();
  }
  if (!ok) return "cannot write " + path + ": " + ErrnoText(error);
  return "";
}

void IgnoreFileSizeLimitSignal() { signal(SIGXFSZ, SIG_IGN); }

void AddEndingSignals(sigset_t* set) {
  for (const int number : kEndingSignals) sigaddset(set, number);
}

bool IsSameFile(const std::string& input, const std::string& output) {
  if (input == "-" || output == "-") return false;
  struct stat a, b;
  if (stat(input.c_str(), &a) != 0 || stat(output.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace vog_examples
