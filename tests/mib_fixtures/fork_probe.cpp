/*
 * Preloaded into the agent: before each fork, appends the number of threads
 * of the forking process to the file named by TARN_FORK_PROBE_FILE, one
 * line per fork, so a test can check what runs beside the main thread when
 * the agent forks into the background.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" pid_t fork(void)
{
    typedef pid_t real_fn(void);
    static real_fn *real = (real_fn *)dlsym(RTLD_NEXT, "fork");
    const char *path = getenv("TARN_FORK_PROBE_FILE");
    if (path != nullptr) {
        int threads = 0;
        if (DIR *d = opendir("/proc/self/task")) {
            while (const dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    threads++;
            closedir(d);
        }
        if (FILE *f = fopen(path, "a")) {
            fprintf(f, "%d\n", threads);
            fclose(f);
        }
    }
    return real();
}
