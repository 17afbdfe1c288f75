#ifndef TARN_UTIL_ZPRINTF_H
#define TARN_UTIL_ZPRINTF_H
/*
 * Formatting into new heap strings, and printing to standard error under
 * the process's one recursive print lock.
 *
 * Timestamp rule: an output of zprintf/zvprintf starts with the local time
 * as "%b %d %H:%M:%S" (cut to 16 characters) and a blank when it is the
 * first output of the process or when the FORMAT of the output before it
 * ended with a newline (the format, not the formatted text).
 * Any thread may call these.
 */
#include <stdarg.h>
#ifdef __cplusplus
extern "C" {
#endif

/* A new string (free()) holding the formatted text. NULL, after xmalloc's
 * zero-size warning, when the text cannot be formatted. */
char *zsprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *zvsprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

/* Prints to standard error under the print lock, following the timestamp
 * rule above. */
void zprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void zvprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

/* Take and release the print lock, so that several prints of one thread
 * come out as one block. The lock is recursive: prints inside the block
 * take it again without blocking. Every zprintf_lock needs one
 * zprintf_unlock on the same thread. */
void zprintf_lock(void);
void zprintf_unlock(void);

#ifdef __cplusplus
}
#endif
#endif
