// The scratch files in which a factor waits while it is inverted.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace vost {

// A file in the working directory that holds some values as one record of a Fortran sequential file. It stays there.
// It is written under a private name and read through the descriptor it was written with, so that another call in the
// same directory can take over its name but not its contents. Failures are thrown as ErrorCode::kInternal, with the
// name and the system's reason.
class SavedValues {
 public:
  SavedValues(const char* name, std::span<std::byte> values);

  void restore() const;

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::string name_;
  std::span<std::byte> values_;
  std::unique_ptr<std::FILE, Close> file_;
};

}  // namespace vost
