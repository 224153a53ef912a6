// All lines of a file are equally long, so that threads convert and transfer chunks of it independently.
#include "partitioned/out_of_core/value_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <utility>

#include "records/failure.h"
#include "support/own_file.h"
#include "support/team.h"
#include "support/text.h"

namespace vost {
namespace {

constexpr int kFieldWidth = 24;  // which the longest number, -d.dddddddddddddddde+ddd, just fills
constexpr int kDigits = 16;      // after the point: enough to give every double back
constexpr Offset kLinesPerChunk = 8192;

// Fails the call with the line that the error report prints for the file.
[[noreturn]] void fail(std::string fault) {
  FailureFacts facts;
  facts.file = std::move(fault);
  throw Failure(ErrorCode::kNumerical, kBadFile, std::move(facts));
}

// errno says why, in the thread that called the system.
[[noreturn]] void fail(const char* action, const std::string& name) {
  fail(formatted("cannot %s %s: %s", action, name.c_str(), std::strerror(errno)));
}

void require_as_written(bool same, const std::string& name) {
  if (!same) fail(name + " is not as this factor wrote it; another factorization here may have replaced it");
}

// A file of the factor: one made anew for writing, which is removed unless it is finished, since a part of a factor
// is of no use; or one that was written, for reading.
class Descriptor {
 public:
  enum class Use { kWrite, kRead };

  Descriptor(const std::string& name, Use use)
      : name_(name), use_(use), fd_(use == Use::kWrite ? create_own_file(name.c_str()) : open_own_file(name.c_str())) {
    if (fd_ < 0) fail(action(), name_);
  }
  ~Descriptor() {
    if (fd_ < 0) return;
    ::close(fd_);
    if (use_ == Use::kWrite) ::unlink(name_.c_str());
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  void write_at(Offset position, std::string& text) const { transfer(pwrite, position, text); }
  void read_at(Offset position, std::string& text) const { transfer(pread, position, text); }
  Offset size() const { return lseek(fd_, 0, SEEK_END); }

  // Only now, when the system has taken every byte, is the file whole.
  void finish() {
    if (::close(std::exchange(fd_, -1)) != 0) {
      const int reason = errno;
      ::unlink(name_.c_str());
      errno = reason;
      fail(action(), name_);
    }
  }

 private:
  const char* action() const { return use_ == Use::kWrite ? "write" : "read"; }

  // A read that gets nothing has met the end of a file shorter than the one written; a write, a disk without room.
  void transfer(auto* call, Offset position, std::string& text) const {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t count = call(fd_, text.data() + done, text.size() - done, position + done);
      if (count == 0 && use_ == Use::kRead) require_as_written(false, name_);
      if (count == 0) errno = ENOSPC;
      if (count <= 0 && errno != EINTR) fail(action(), name_);
      done += std::max<ssize_t>(count, 0);
    }
  }

  std::string name_;
  Use use_;
  int fd_;
};

// Into a field of blanks.
void print_field(double value, char* field) {
  char digits[kFieldWidth];
  char* const end = std::to_chars(digits, digits + kFieldWidth, value, std::chars_format::scientific, kDigits).ptr;
  std::copy_backward(digits, end, field + kFieldWidth);
}

double scan_field(const char* field, const std::string& name) {
  const char* const end = field + kFieldWidth;
  double value = 0;
  const char* const number = std::find_if(field, end, [](char c) { return c != ' '; });
  require_as_written(std::from_chars(number, end, value).ptr == end, name);
  return value;
}

template <class T>
Offset line_length(const ValueFile& file) {
  return is_complex<T> ? 2 * (kFieldWidth + 1) + file.blank_after_complex : kFieldWidth + 1;
}

// Calls transfer(values of a chunk, its place in the file, blank text of its length), and returns the checksum of the
// texts that it leaves.
template <class T, class Transfer>
std::uint64_t for_each_chunk(std::span<T> values, Offset line, int threads, Transfer&& transfer) {
  std::atomic<std::uint64_t> checksum = 0;
  parallel_tasks(ceil_div(std::ssize(values), kLinesPerChunk), threads, [&](Offset chunk, int) {
    const Offset first = chunk * kLinesPerChunk, count = std::min(kLinesPerChunk, std::ssize(values) - first);
    std::string text(count * line, ' ');
    transfer(values.subspan(first, count), first * line, text);
    checksum += std::hash<std::string>{}(text) * (2 * chunk + 1);
  });
  return checksum;
}

}  // namespace

template <class T>
void write_values(const ValueFile& file, std::span<const T> values, FileChecksums& checksums, int threads) {
  const Offset line = line_length<T>(file);
  // Refused before it is begun where it would outgrow the limit on a file's size, as a write beyond it fails.
  if (!within_file_size_limit(std::ssize(values) * line)) fail("write", file.name);
  Descriptor out(file.name, Descriptor::Use::kWrite);
  // Entered as soon as the file exists, so that a factorization that fails removes what it made, and only that.
  std::uint64_t& checksum = checksums[file.name];
  checksum = for_each_chunk(values, line, threads, [&](auto chunk, Offset position, std::string& text) {
    char* field = text.data();
    for (const T& value : chunk) {
      print_field(std::real(value), field);
      if constexpr (is_complex<T>) print_field(value.imag(), field + kFieldWidth + 1);
      field += line;
      field[-1] = '\n';
    }
    out.write_at(position, text);
  });
  out.finish();
}

template <class T>
void read_values(const ValueFile& file, std::span<T> values, const FileChecksums& checksums, int threads) {
  const Offset line = line_length<T>(file);
  const auto written = checksums.find(file.name);
  require_as_written(written != checksums.end(), file.name);
  const Descriptor in(file.name, Descriptor::Use::kRead);
  require_as_written(in.size() == std::ssize(values) * line, file.name);
  const std::uint64_t checksum =
      for_each_chunk(values, line, threads, [&](auto chunk, Offset position, std::string& text) {
        in.read_at(position, text);
        const char* field = text.data();
        for (T& value : chunk) {
          value = scan_field(field, file.name);
          if constexpr (is_complex<T>) value.imag(scan_field(field + kFieldWidth + 1, file.name));
          field += line;
        }
      });
  require_as_written(checksum == written->second, file.name);
}

template void write_values(const ValueFile&, std::span<const double>, FileChecksums&, int);
template void write_values(const ValueFile&, std::span<const Complex>, FileChecksums&, int);
template void read_values(const ValueFile&, std::span<double>, const FileChecksums&, int);
template void read_values(const ValueFile&, std::span<Complex>, const FileChecksums&, int);

}  // namespace vost
