// Writes and reads one unformatted record.
#include "inverse/saved_values.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "records/failure.h"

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

}  // namespace

SavedValues::SavedValues(const char* name, std::span<std::byte> values) : values_(values) {
  std::string private_name;
  file_.reset(create_private_file(name, private_name));
  if (!file_) throw Failure(ErrorCode::kInternal, errno);

  const auto write = [&](void* data, std::size_t bytes) { return std::fwrite(data, 1, bytes, file_.get()) == bytes; };
  if (!transfer_record(values, write) || std::fflush(file_.get()) != 0 ||
      std::rename(private_name.c_str(), name) != 0) {
    const int reason = errno;
    std::remove(private_name.c_str());
    throw Failure(ErrorCode::kInternal, reason);
  }
}

void SavedValues::restore() const {
  const auto read = [&](void* data, std::size_t bytes) { return std::fread(data, 1, bytes, file_.get()) == bytes; };
  std::rewind(file_.get());
  if (!transfer_record(values_, read)) throw Failure(ErrorCode::kInternal, errno);
}

}  // namespace vost
