// All lines of a file are equally long, so that threads convert and transfer chunks of it independently.
#include "partitioned/out_of_core/value_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <utility>

#include "records/failure.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr int kFieldWidth = 24;  // which the longest number, -d.dddddddddddddddde+ddd, just fills
constexpr int kDigits = 16;      // after the point: enough to give every double back
constexpr Offset kLinesPerChunk = 8192;

void require(bool success) {
  if (!success) throw Failure(ErrorCode::kNumerical, kBadFile);
}

class Descriptor {
 public:
  Descriptor(const std::string& name, int flags) : fd_(open(name.c_str(), flags | O_CLOEXEC, 0666)) {
    require(fd_ >= 0);
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  void write_at(Offset position, std::string& text) const { transfer(pwrite, position, text); }
  void read_at(Offset position, std::string& text) const { transfer(pread, position, text); }
  Offset size() const { return lseek(fd_, 0, SEEK_END); }
  void close() { require(::close(std::exchange(fd_, -1)) == 0); }

 private:
  void transfer(auto* call, Offset position, std::string& text) const {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t count = call(fd_, text.data() + done, text.size() - done, position + done);
      require(count > 0 || (count < 0 && errno == EINTR));
      done += std::max<ssize_t>(count, 0);
    }
  }

  int fd_;
};

// Into a field of blanks.
void print_field(double value, char* field) {
  char digits[kFieldWidth];
  char* const end = std::to_chars(digits, digits + kFieldWidth, value, std::chars_format::scientific, kDigits).ptr;
  std::copy_backward(digits, end, field + kFieldWidth);
}

double scan_field(const char* field) {
  const char* const end = field + kFieldWidth;
  double value = 0;
  require(std::from_chars(std::find_if(field, end, [](char c) { return c != ' '; }), end, value).ptr == end);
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
  Descriptor out(file.name, O_WRONLY | O_CREAT | O_TRUNC);
  checksums[file.name] = for_each_chunk(values, line, threads, [&](auto chunk, Offset position, std::string& text) {
    char* field = text.data();
    for (const T& value : chunk) {
      print_field(std::real(value), field);
      if constexpr (is_complex<T>) print_field(value.imag(), field + kFieldWidth + 1);
      field += line;
      field[-1] = '\n';
    }
    out.write_at(position, text);
  });
  out.close();
}

template <class T>
void read_values(const ValueFile& file, std::span<T> values, const FileChecksums& checksums, int threads) {
  const Offset line = line_length<T>(file);
  const Descriptor in(file.name, O_RDONLY);
  require(in.size() == std::ssize(values) * line);
  const std::uint64_t checksum =
      for_each_chunk(values, line, threads, [&](auto chunk, Offset position, std::string& text) {
        in.read_at(position, text);
        const char* field = text.data();
        for (T& value : chunk) {
          value = scan_field(field);
          if constexpr (is_complex<T>) value.imag(scan_field(field + kFieldWidth + 1));
          field += line;
        }
      });
  require(checksum == checksums.at(file.name));
}

template void write_values(const ValueFile&, std::span<const double>, FileChecksums&, int);
template void write_values(const ValueFile&, std::span<const Complex>, FileChecksums&, int);
template void read_values(const ValueFile&, std::span<double>, const FileChecksums&, int);
template void read_values(const ValueFile&, std::span<Complex>, const FileChecksums&, int);

}  // namespace vost
