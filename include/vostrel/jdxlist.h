/* A growing list of indices. */
#ifndef VOSTREL_JDXLIST_H
#define VOSTREL_JDXLIST_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

typedef struct jdxlist {
  unsigned capacity;
  int count;
  int* items;
} jdxlist;

/* An empty list with room for `capacity` items, and for at least one. */
VOSTREL_API jdxlist* jdxlist_new(unsigned capacity);
VOSTREL_API void jdxlist_free(jdxlist* list);

/* Appends an index. A full list doubles its capacity. */
VOSTREL_API void jdxlist_append(jdxlist* list, int index);
/* 1 when the list holds the index. */
VOSTREL_API int jdxlist_contains(const jdxlist* list, int index);
/* The same, and the last item takes the place of its first occurrence. */
VOSTREL_API int jdxlist_contains_remove(jdxlist* list, int index);
/* Prints the items on standard output. NULL prints as an empty list. */
VOSTREL_API void jdxlist_print_as_int(const jdxlist* list);

VOSTREL_END_C

#endif
