// The text files of an out-of-core factor: one value a line, each part of it printed as by "%24.16e".
#pragma once

#include <span>
#include <string>

#include "records/factor.h"

namespace vost {

struct ValueFile {
  std::string name;
  bool blank_after_complex = false;  // the coupling files have one before the end of the line
};

// Both fail, as a numerical error whose facts name the file and the system's reason, if the file cannot be had whole;
// reading also if it is not the one written. Writing makes the file anew, and removes it if it fails; neither follows
// a link. The checksum is entered once the file exists, so that the entries name every file that was made.
template <class T>
void write_values(const ValueFile& file, std::span<const T> values, FileChecksums& checksums, int threads);
template <class T>
void read_values(const ValueFile& file, std::span<T> values, const FileChecksums& checksums, int threads);

}  // namespace vost
