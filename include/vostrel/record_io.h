/* Entries for reading and writing records of an out-of-core factor. The library keeps such a factor in text files and
 * calls none of them. They do nothing, except that r8write writes an empty line on standard error. */
#ifndef VOSTREL_RECORD_IO_H
#define VOSTREL_RECORD_IO_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

VOSTREL_API void br8read(void);
VOSTREL_API void r8read(void);
VOSTREL_API void br8write(void);
VOSTREL_API void r8write(void);
VOSTREL_API void bi4read(void);
VOSTREL_API void i4read(void);
VOSTREL_API void bi4write(void);
VOSTREL_API void i4write(void);
VOSTREL_API void r84rewind(void);

VOSTREL_END_C

#endif
