// The record entries, which only keep their names alive for programs that link them.
#include "vostrel/record_io.h"

#include <cstdio>

void br8read() {}
void r8read() {}
void br8write() {}
void bi4read() {}
void i4read() {}
void bi4write() {}
void i4write() {}
void r84rewind() {}

void r8write() {
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
