// Whole-file reading and writing, with an output renamed into place.
#include "examples/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
  const int fd = mkstemp(&temporary[0]);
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
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return "cannot write " + path + ": " + ErrnoText(error);
  }
  return "";
}

bool IsSameFile(const std::string& input, const std::string& output) {
  if (input == "-" || output == "-") return false;
  struct stat a, b;
  if (stat(input.c_str(), &a) != 0 || stat(output.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace vog_examples
