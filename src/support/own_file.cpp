// The library's files are created exclusively, or appended to only when they are its own, so that neither a link nor a
// file of someone else's is written through.
#include "support/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vost {

int create_own_file(const char* name) {
  if (::unlink(name) != 0 && errno != ENOENT) return -1;
  return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int open_own_file(const char* name) { return ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }

std::FILE* create_own_stream(const char* name) {
  const int descriptor = create_own_file(name);
  if (descriptor < 0) return nullptr;
  std::FILE* const stream = ::fdopen(descriptor, "w");
  if (!stream) {
    const int reason = errno;
    ::close(descriptor);
    ::unlink(name);
    errno = reason;
  }
  return stream;
}

// The file is this user's alone: a hard link that someone else made to a file elsewhere would otherwise be written.
// Opening does not wait for the reader of a pipe, which is then refused as no plain file.
int append_own_file(const char* name) {
  const int descriptor = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0) return -1;
  struct stat status;
  int reason = 0;
  if (::fstat(descriptor, &status) != 0) {
    reason = errno;
  } else if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
    reason = EINVAL;
  } else if (status.st_uid != ::geteuid()) {
    reason = EACCES;
  }
  if (reason == 0) return descriptor;
  ::close(descriptor);
  errno = reason;
  return -1;
}

int empty_own_file(const char* name) {
  const int descriptor = append_own_file(name);
  if (descriptor < 0 || ::ftruncate(descriptor, 0) == 0) return descriptor;
  const int reason = errno;
  ::close(descriptor);
  errno = reason;
  return -1;
}

std::FILE* append_own_stream(const char* name) {
  const int descriptor = append_own_file(name);
  if (descriptor < 0) return nullptr;
  std::FILE* const stream = ::fdopen(descriptor, "a");
  if (!stream) {
    const int reason = errno;
    ::close(descriptor);
    errno = reason;
  }
  return stream;
}

}  // namespace vost
