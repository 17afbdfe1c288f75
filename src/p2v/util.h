// Reporting, child-process and allocation helpers shared by every unit of
// the preparation tool. Single-threaded; all reports go to standard error.
#ifndef P2V_UTIL_H
#define P2V_UTIL_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// The tool keeps its own warn() and strsep(); these macros give them
// private link names so they never collide with the C library's
// (<err.h> warn, <string.h> strsep). Include this header after the
// system headers.
#define warn   p2v_warn
#define strsep p2v_strsep

// Verbosity: 0 at start, one more per -v.
extern int verbose;
// Descriptor of "/dev/null" (read/write), opened by main before anything
// else; quiet children get it as standard output and error.
extern int devnull;
// Environment of every child: "PATH=/usr/bin:/usr/sbin" and the end marker.
extern char *const sane_env[];

// Writes the formatted text to standard error when verbose >= level.
void msg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes the formatted text to standard error; when fmt has no newline,
// then ": " and the text of the errno that was current on entry, and a
// newline. Returns to the caller.
void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// As warn(), then exits the process with status 1.
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs the program at path (no shell, no search) with arg0 and the further
// arguments up to a NULL. With quiet, the child's standard output and
// error are devnull. 0 when the child exited with status 0; -1 for any
// other status, a signal, or when no child could be made (after the
// warning "Cannot fork for <path>").
int exec_cmd(int quiet, const char *path, const char *arg0, ...) __attribute__((sentinel));

// exec_cmd with a ready NULL-terminated argument vector.
int exec_cmdv(int quiet, const char *path, char *const argv[]);

// For use in a freshly forked child only: closes every descriptor from 3
// up, runs path with argv and sane_env, and ends the child with status 1
// (without flushing the parent's stdio buffers) when that fails.
[[noreturn]] void exec_child(const char *path, char *const argv[]);

// Closes every descriptor from lowfd up.
void close_from(int lowfd);

// Waits for pid; 0 when it exited with status 0, else -1.
int wait_child(int pid);

// Runs "/usr/bin/sed -f script input" with standard output on output,
// which the child creates exclusively with mode 0644. 0 when sed exits 0,
// else -1 (also when no child could be made; no message).
int exec_sed(const char *script, const char *input, const char *output);

// "/usr/sbin/mount [-o nologging] special dir", output shown. 0 or -1.
int mount_fs(const char *dir, const char *special, int nologging);

// Quiet "/usr/bin/mkdir -p path". 0 or -1.
int make_dir(const char *path);

// Allocation that never returns NULL: failure is fatal. Malloc(0) gives a
// valid block. zrealloc zero-fills the grown part [old_size, new_size).
void *Malloc(size_t size);
void *zrealloc(void *block, size_t old_size, size_t new_size);
char *Strdup(const char *s);
// A new heap string formatted like printf; never NULL.
char *Asprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Returns the text at *cursor up to the first character of delim, which
// is overwritten by a terminator; *cursor moves past it, or becomes NULL
// at the end of the text. NULL when *cursor was NULL. Empty parts are
// returned as empty strings.
char *strsep(char **cursor, const char *delim);

#endif
