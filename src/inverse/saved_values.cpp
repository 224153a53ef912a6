// Writes and reads one unformatted record.
#include "inverse/saved_values.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "records/failure.h"
#include "support/own_file.h"
#include "support/text.h"

namespace vost {
namespace {

using Marker = std::int32_t;
constexpr std::size_t kLongestPiece = 2147483639;

// A record is cut into pieces, each between two markers of its length. A negative marker says that the record goes on
// beyond the piece: the leading one forwards, the trailing one backwards. transfer(address, bytes) moves them all.
template <class Transfer>
bool transfer_record(std::span<std::byte> values, Transfer&& transfer) {
  std::size_t done = 0;
  do {
    const auto length = static_cast<Marker>(std::min(kLongestPiece, values.size() - done));
    Marker leading = done + length < values.size() ? -length : length, trailing = done > 0 ? -length : length;
    if (!transfer(&leading, sizeof(Marker)) || !transfer(values.data() + done, length) ||
        !transfer(&trailing, sizeof(Marker))) {
      return false;
    }
    done += length;
  } while (done < values.size());
  return true;
}

// Creates a file that no one else has, next to `name`, and says what it is called.
std::FILE* create_private_file(const char* name, std::string& private_name) {
  static std::atomic<unsigned> files = 0;
  while (true) {
    private_name = std::string(name) + '.' + std::to_string(getpid()) + '.' + std::to_string(files++);
    std::FILE* const file = std::fopen(private_name.c_str(), "w+bx");
    if (file || errno != EEXIST) return file;
  }
}

// Fails the call with the line that the error report prints: the file and the system's reason. A read that ends early
// has no reason from the system.
[[noreturn]] void fail(const char* action, const std::string& name, int reason) {
  FailureFacts facts;
  facts.file = formatted("phase -22 cannot %s %s: %s", action, name.c_str(),
                         reason != 0 ? std::strerror(reason) : "it ends before the values that were written");
  throw Failure(ErrorCode::kInternal, kBadFile, std::move(facts));
}

// Of the record of `values`, with its markers.
std::uintmax_t record_bytes(std::span<std::byte> values) {
  const std::size_t pieces = std::max<std::size_t>((values.size() + kLongestPiece - 1) / kLongestPiece, 1);
  return values.size() + 2 * sizeof(Marker) * pieces;
}

}  // namespace

SavedValues::SavedValues(const char* name, std::span<std::byte> values) : name_(name), values_(values) {
  if (!within_file_size_limit(record_bytes(values))) fail("write", name_, errno);
  std::string private_name;
  file_.reset(create_private_file(name, private_name));
  if (!file_) fail("write", name_, errno);

  const auto write = [&](void* data, std::size_t bytes) { return std::fwrite(data, 1, bytes, file_.get()) == bytes; };
  if (!transfer_record(values, write) || std::fflush(file_.get()) != 0 ||
      std::rename(private_name.c_str(), name) != 0) {
    const int reason = errno;
    std::remove(private_name.c_str());
    fail("write", name_, reason);
  }
}

void SavedValues::restore() const {
  const auto read = [&](void* data, std::size_t bytes) { return std::fread(data, 1, bytes, file_.get()) == bytes; };
  std::rewind(file_.get());
  errno = 0;
  if (!transfer_record(values_, read)) fail("read back", name_, errno);
}

}  // namespace vost
