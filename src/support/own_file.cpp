// The library's files are created exclusively, so that neither a link nor a file of someone else's is written through.
#include "support/own_file.h"

#include <fcntl.h>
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

}  // namespace vost
