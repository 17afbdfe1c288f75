#ifndef TARN_UTIL_VFATAL_H
#define TARN_UTIL_VFATAL_H
/*
 * The common core of the four reports of fatal.h.
 */
#include <stdarg.h>
#ifdef __cplusplus
extern "C" {
#endif

/* While not 0, reports print nothing and fatal reports do not end the
 * process (they sleep 120 s and return). Process-wide; nothing in this
 * tree sets it. */
extern int tgrd_is_terminating;

/* Prints, through zprintf, "<label>: [<strerror(errno)>: ]<message>\n",
 * the label being "fatal error" when is_fatal is not 0 and "warning"
 * otherwise; the errno text appears when no_errno is 0 and errno is not 0.
 * When is_fatal, ends the process with abort() afterwards. Reads errno of
 * the calling thread; any thread may call it. */
void vfatal(int is_fatal, int no_errno, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif
#endif
