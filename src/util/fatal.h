#ifndef TARN_UTIL_FATAL_H
#define TARN_UTIL_FATAL_H
/*
 * Fatal-error and warning reports to standard error, as one line through
 * zprintf (so they carry its timestamp rule):
 *   fatal    "fatal error: <message>"            then abort()
 *   efatal   "fatal error: <errno text>: <message>" then abort()
 *   warning  "warning: <message>"                returns
 *   ewarning "warning: <errno text>: <message>"  returns
 * The errno text appears only when errno is not 0, so efatal and ewarning
 * with errno 0 print what fatal and warning print. While
 * tgrd_is_terminating is set nothing is printed and fatal and efatal sleep
 * 120 s and return instead. Any thread may call them.
 */
#include "vfatal.h"
#ifdef __cplusplus
extern "C" {
#endif

void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void efatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ewarning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
#endif
