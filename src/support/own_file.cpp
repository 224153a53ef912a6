// The library's files are created exclusively, or appended to only when they are its own, so that neither a link nor a
// file of someone else's is written through.
#include "support/own_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vost {
namespace {

// The stream of a descriptor whose writes keep to the limit on the size of a file. A block that would pass it is not
// written, and the stream reports an error, as after any failed write.
ssize_t write_within_limit(void* cookie, const char* data, std::size_t size) {
  const int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  struct stat status;
  const bool appends = (::fcntl(descriptor, F_GETFL) & O_APPEND) != 0;
  const off_t end =
      appends ? (::fstat(descriptor, &status) == 0 ? status.st_size : 0) : ::lseek(descriptor, 0, SEEK_CUR);
  if (end < 0 || !within_file_size_limit(static_cast<std::uintmax_t>(end) + size)) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::write(descriptor, data + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

int close_descriptor(void* cookie) { return ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie))); }

std::FILE* limited_stream(int descriptor, const char* mode) {
  const cookie_io_functions_t functions{
      .read = nullptr, .write = write_within_limit, .seek = nullptr, .close = close_descriptor};
  return ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)), mode, functions);
}

}  // namespace

bool within_file_size_limit(std::uintmax_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || bytes <= limit.rlim_cur) return true;
  errno = EFBIG;
  return false;
}

int create_own_file(const char* name) {
  if (::unlink(name) != 0 && errno != ENOENT) return -1;
  return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int open_own_file(const char* name) { return ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }

std::FILE* create_own_stream(const char* name) {
  const int descriptor = create_own_file(name);
  if (descriptor < 0) return nullptr;
  std::FILE* const stream = limited_stream(descriptor, "w");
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
  std::FILE* const stream = limited_stream(descriptor, "a");
  if (!stream) {
    const int reason = errno;
    ::close(descriptor);
    errno = reason;
  }
  return stream;
}

}  // namespace vost
