#ifndef TARN_UTIL_ALLOCATE_H
#define TARN_UTIL_ALLOCATE_H

/* C linkage: the manager daemon offers these to plug-ins under their C names. */
#ifdef __cplusplus
extern "C" {
#endif
/*
 * Checked allocation. Every function takes the caller's source line and
 * file name so that a report names the place of the failing request.
 * Failures never come back to the caller: they are fatal reports (see
 * fatal.h), which end the process; only while tgrd_is_terminating is set
 * does a fatal report return, and then the allocator gives NULL.
 * Every block and string returned belongs to the caller (free()).
 * Any thread may call these; they hold no lock of their own.
 */

/* A new block of size bytes. size 0 gives NULL after a warning; a negative
 * size or a failing system allocator is fatal. */
void *xmalloc(int size, int line, const char *file);

/* Rounds *size up to a multiple of align (a power of two), stores the new
 * size back in *size and returns a new block of that size (as xmalloc). */
void *xmalloc_p2align(int *size, int align, int line, const char *file);

/* A new zero-filled block of count x size bytes; a count or size below 1,
 * or a failing system allocator, is fatal. */
void *xcalloc(int count, int size, int line, const char *file);

/* The block resized to size bytes (a new block when ptr is NULL). size 0
 * frees the block and is then fatal; a negative size or a failing system
 * allocator is fatal. */
void *xrealloc(void *ptr, int size, int line, const char *file);

/* A new copy of str (not NULL); a failing copy is fatal. */
char *xstrdup(const char *str, int line, const char *file);

/* A new buffer of size bytes (2 or more) holding str cut to fit and ending
 * with a newline: at most size - 2 characters of str and a newline, or the
 * whole of str when it already ends with a newline and fits. An empty str
 * gives "\n". size 1 gives "" (no room for the newline); size 0 gives NULL
 * after xmalloc's warning. */
char *xstrldup(const char *str, int size, int line, const char *file);

#ifdef __cplusplus
}
#endif
#endif
