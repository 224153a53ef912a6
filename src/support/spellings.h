// The other spellings of an exported entry, so that every convention for external names finds it.
#pragma once

#include "vostrel/api.h"

// Exports `name` as one more name of `entry`, a C function defined in the same file.
#define VOSTREL_ALIAS(name, entry) extern "C" VOSTREL_API decltype(entry) name __attribute__((alias(#entry)))

// Lower and upper case, with and without a trailing underscore.
#define VOSTREL_FOUR_SPELLINGS(lower, UPPER, entry) \
  VOSTREL_ALIAS(lower, entry);                      \
  VOSTREL_ALIAS(lower##_, entry);                   \
  VOSTREL_ALIAS(UPPER, entry);                      \
  VOSTREL_ALIAS(UPPER##_, entry)

// Those four, each also with the suffixes _d and _z.
#define VOSTREL_TWELVE_SPELLINGS(lower, UPPER, entry)  \
  VOSTREL_FOUR_SPELLINGS(lower, UPPER, entry);         \
  VOSTREL_FOUR_SPELLINGS(lower##_d, UPPER##_D, entry); \
  VOSTREL_FOUR_SPELLINGS(lower##_z, UPPER##_Z, entry)
