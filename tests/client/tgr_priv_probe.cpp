/*
 * tgr_priv_probe FILE: the client's privilege steps on their own. Reduces
 * the privileges as the client does at start, then reports one line per
 * step: reading FILE without and with the raised file-read privileges,
 * after lowering them again, and starting a child process by fork and by
 * exec. priv_on and priv_off end the probe with their own message and
 * status 1 when they fail.
 */
#include "auth_tarn.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void try_read(const char *what, const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("%s: %s\n", what, strerror(errno));
    } else {
        printf("%s: ok\n", what);
        close(fd);
    }
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tgr_priv_probe FILE\n");
        return 2;
    }
    tgr_priv_init();
    try_read("read before", argv[1]);
    priv_on();
    try_read("read raised", argv[1]);
    priv_off();
    try_read("read lowered", argv[1]);

    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    if (pid < 0) {
        printf("fork: %s\n", strerror(errno));
    } else {
        waitpid(pid, NULL, 0);
        printf("fork: ok\n");
    }
    char *const args[] = {(char *)"/bin/true", NULL};
    execv(args[0], args);
    printf("exec: %s\n", strerror(errno));
    return 0;
}
