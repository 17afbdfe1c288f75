// getpassphrase on the controlling terminal; see passphrase.h.
#include "passphrase.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {
char phrase[PASSPHRASE_MAX + 1];
}

extern "C" char *getpassphrase(const char *prompt)
{
    // Opening the terminal itself keeps the prompt and the reading working when standard input or
    // output is redirected.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        // close may change errno, so the cause of the failure is kept across it.
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
    // The user's newline is still echoed, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    if (prompt != nullptr && *prompt != '\0') {
        ssize_t w = write(fd, prompt, strlen(prompt));
        (void)w;
    }
    size_t len = 0;
    bool ok = false;
    int err = 0;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0 || c == '\n') {
            // A newline completes even an empty phrase; end of input counts only if something was
            // typed, otherwise it is EIO.
            ok = n == 1 || len > 0;
            if (!ok)
                err = EIO;
            break;
        }
        // Excess characters are still read, so they are not left for the next reader of the
        // terminal.
        if (len < PASSPHRASE_MAX)
            phrase[len++] = c;
    }
    phrase[len] = '\0';
    tcsetattr(fd, TCSAFLUSH, &saved);
    close(fd);
    if (!ok) {
        // Clears a partly read phrase before reporting failure.
        memset(phrase, 0, sizeof(phrase));
        errno = err;
        return nullptr;
    }
    return phrase;
}
