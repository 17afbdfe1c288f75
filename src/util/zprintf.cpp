/* Heap formatting, and printing to standard error under one print lock. */
#include "zprintf.h"

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "allocate.h"

/* One recursive lock for all printing of the process; it also guards
 * print_timestamp. */
static pthread_mutex_t zplock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

char *zvsprintf(const char *fmt, va_list ap)
{
    va_list measure;
    va_copy(measure, ap);
    int len = vsnprintf(NULL, 0, fmt, measure);
    va_end(measure);

    /* An unmeasurable text asks for 0 bytes: xmalloc warns and gives NULL.
     * INT_MAX cannot grow by the NUL within an int. */
    int size = len < 0 ? 0 : (len == INT_MAX ? -1 : len + 1);
    char *buf = (char *)xmalloc(size, __LINE__, __FILE__);
    if (buf == NULL)
        return NULL;
    vsnprintf(buf, (size_t)size, fmt, ap);
    return buf;
}

char *zsprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s = zvsprintf(fmt, ap);
    va_end(ap);
    return s;
}

void zvprintf(const char *fmt, va_list ap)
{
    static int print_timestamp = 1;
    char stamp[19];

    pthread_mutex_lock(&zplock);

    stamp[0] = '\0';
    time_t now = time(NULL);
    struct tm tm;
    if (localtime_r(&now, &tm) != NULL &&
        strftime(stamp, sizeof(stamp), "%b %d %H:%M:%S", &tm) == 0)
        stamp[0] = '\0';

    if (print_timestamp)
        fprintf(stderr, "%.16s ", stamp);
    vfprintf(stderr, fmt, ap);

    size_t n = strlen(fmt);
    print_timestamp = (n > 0 && fmt[n - 1] == '\n');

    pthread_mutex_unlock(&zplock);
}

void zprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zvprintf(fmt, ap);
    va_end(ap);
}

void zprintf_lock(void)
{
    pthread_mutex_lock(&zplock);
}

void zprintf_unlock(void)
{
    pthread_mutex_unlock(&zplock);
}
