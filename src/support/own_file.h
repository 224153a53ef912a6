// Opening the files that the library writes. Each is its own: made anew in place of whatever bore its name, and never
// opened through a link, so that a file that someone else made is neither written nor truncated.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vost {

// Whether a file may grow to `bytes` under the process's limit on the size of a file; if not, errno is EFBIG. A write
// beyond the limit raises SIGXFSZ, whose default disposition ends the process, and the host's dispositions are its own,
// so the library's files are measured against the limit before they grow, and fail as a write fails where the signal
// is ignored.
bool within_file_size_limit(std::uintmax_t bytes);

// Removes what bears the name (a link itself, not the file that it points to), then creates the file for writing,
// exclusively and without following a link: one that appears meanwhile makes it fail. The descriptor, or -1 with
// errno set.
int create_own_file(const char* name);

// For reading a file that the library wrote, without following a link. The descriptor, or -1 with errno set.
int open_own_file(const char* name);

// As create_own_file(), as a stream for text; null with errno set. A write that would take it beyond the limit on the
// size of a file fails with EFBIG, as within_file_size_limit() says.
std::FILE* create_own_stream(const char* name);

// For adding to a file that the library keeps across calls, such as a log: opens it at its end, or creates it where
// nothing bears the name. Neither a link nor a file that another user owns, that is no plain file, or that has a name
// elsewhere is written. The descriptor, or -1 with errno set.
int append_own_file(const char* name);

// Empties a file that append_own_file() would add to, and creates one where nothing bears the name. Unlike removing
// and creating, this leaves the file in place for a writer that opens it meanwhile. The descriptor, open for adding,
// or -1 with errno set.
int empty_own_file(const char* name);

// As append_own_file(), as a stream for text; null with errno set. Its writes keep to the limit on the size of a file
// as those of create_own_stream() do.
std::FILE* append_own_stream(const char* name);

}  // namespace vost
