/* What every public header of Vostrel needs: the export mark, and C linkage for C++ callers. */
#ifndef VOSTREL_API_H
#define VOSTREL_API_H

#if defined(__GNUC__)
#define VOSTREL_API __attribute__((visibility("default")))
#else
#define VOSTREL_API
#endif

#ifdef __cplusplus
#define VOSTREL_BEGIN_C extern "C" {
#define VOSTREL_END_C }
#else
#define VOSTREL_BEGIN_C
#define VOSTREL_END_C
#endif

#endif
