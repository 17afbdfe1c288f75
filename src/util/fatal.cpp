/* The four reports over vfatal: (is_fatal, no_errno). */
#include "fatal.h"

void fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal(1, 1, fmt, ap);
    va_end(ap);
}

void efatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // With no_errno at 0, vfatal adds the text of errno when it is not 0, so nothing ahead of this
    // call may change errno.
    vfatal(1, 0, fmt, ap);
    va_end(ap);
}

void warning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal(0, 1, fmt, ap);
    va_end(ap);
}

void ewarning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfatal(0, 0, fmt, ap);
    va_end(ap);
}
