/* Sorting rows by column and by modulus. A factor row is n indices with n real values or n complex pairs. */
#ifndef VOSTREL_SORT_H
#define VOSTREL_SORT_H

#include "vostrel/api.h"
#include "vostrel/smat.h"

VOSTREL_BEGIN_C

/* Brings the k entries of largest modulus to the front, in no particular order. In rows of 16 entries or more, those
 * next to the cut may be left on the wrong side of it. */
VOSTREL_API void split_factor_row_by_abs_value(int* indices, double* values, int n, int k, int is_complex);
/* Sorts by decreasing modulus. */
VOSTREL_API void sort_factor_row_by_abs_value(int* indices, double* values, int n, int is_complex);

/* Sorts one row of a matrix by column; the values move along on request. */
VOSTREL_API void sort_row_qs(smat* A, int row, int with_values);

/* Both sort ascending. */
VOSTREL_API void sort_int_array(int* array, int n);
VOSTREL_API void qsort_int(int* array, int n);

/* Not available: each stops the process with an assertion message. */
VOSTREL_API void sort_row_bubble(void);
VOSTREL_API void qsort_real(void);

VOSTREL_END_C

#endif
