/*
 * The daemon's log: the reports and prints the daemon offers plug-ins
 * (warning, ewarning, fatal, efatal, zprintf and the heap formatters).
 * Every complete line is kept for the checks, in the order written, and
 * echoed to standard error. A fatal report ends the process at once,
 * after the fatal hook has named where the run stood.
 */
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "host_internal.h"
#include "util.h"

namespace {

/* Recursive, like the daemon's print lock, so that a plug-in may print
 * inside zprintf_lock/zprintf_unlock. */
pthread_mutex_t log_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
host_journal log_lines;
std::string log_partial;        /* a line not yet ended by its newline */
void (*fatal_hook)(const char *);

std::string vformat(const char *fmt, va_list ap)
{
    char *s = NULL;
    int n = vasprintf(&s, fmt, ap);
    std::string out = n >= 0 ? std::string(s, (size_t)n) : std::string(fmt);
    free(s);
    return out;
}

void log_text(const std::string &text)
{
    pthread_mutex_lock(&log_lock);
    log_partial += text;
    size_t nl;
    while ((nl = log_partial.find('\n')) != std::string::npos) {
        std::string line = log_partial.substr(0, nl);
        log_partial.erase(0, nl + 1);
        fprintf(stderr, "log: %s\n", line.c_str());
        log_lines.push(line);
    }
    pthread_mutex_unlock(&log_lock);
}

/* "<label>: [<errno text>: ]<message>", as the utility library reports. */
std::string report(const char *label, bool with_errno, int err, const char *fmt, va_list ap)
{
    std::string s = std::string(label) + ": ";
    if (with_errno && err != 0)
        s += std::string(strerror(err)) + ": ";
    return s + vformat(fmt, ap);
}

[[noreturn]] void end_run(const std::string &line)
{
    pthread_mutex_lock(&log_lock);
    if (fatal_hook != NULL)
        fatal_hook(line.c_str());
    else
        fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    /* The daemon would end here: no clean-up, nothing else runs. */
    _exit(1);
}

} // namespace

void host_log_fini(void)
{
    pthread_mutex_lock(&log_lock);
    log_lines.clear();
    log_partial.clear();
    pthread_mutex_unlock(&log_lock);
}

extern "C" {

void dshost_set_fatal_hook(void (*hook)(const char *line))
{
    pthread_mutex_lock(&log_lock);
    fatal_hook = hook;
    pthread_mutex_unlock(&log_lock);
}

char *dshost_log_take(int wait_ms)
{
    return log_lines.take(wait_ms);
}

void warning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = report("warning", false, 0, fmt, ap);
    va_end(ap);
    log_text(s + "\n");
}

void ewarning(const char *fmt, ...)
{
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    std::string s = report("warning", true, err, fmt, ap);
    va_end(ap);
    log_text(s + "\n");
}

void fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = report("fatal error", false, 0, fmt, ap);
    va_end(ap);
    end_run(s);
}

void efatal(const char *fmt, ...)
{
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    std::string s = report("fatal error", true, err, fmt, ap);
    va_end(ap);
    end_run(s);
}

void zvprintf(const char *fmt, va_list ap)
{
    log_text(vformat(fmt, ap));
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
    pthread_mutex_lock(&log_lock);
}

void zprintf_unlock(void)
{
    pthread_mutex_unlock(&log_lock);
}

char *zvsprintf(const char *fmt, va_list ap)
{
    std::string s = vformat(fmt, ap);
    char *out = (char *)xmalloc((int)s.size() + 1, __LINE__, __FILE__);
    memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

char *zsprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s = zvsprintf(fmt, ap);
    va_end(ap);
    return s;
}

} /* extern "C" */
