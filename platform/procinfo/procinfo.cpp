/*
 * Processor information from Linux sysfs and /proc/cpuinfo.
 */
#include "procinfo.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>

/* TARN_PI_CLOCK_MHZ when it holds a positive decimal number, else 0. */
static int pinned_clock(void)
{
    // Read again on each call, so a change to the environment takes effect at the next
    // processor_info.
    const char *v = getenv("TARN_PI_CLOCK_MHZ");
    if (v == NULL || *v == '\0')
        return 0;
    char *end = NULL;
    // strtol sets errno on overflow but does not clear it, so an old value must go first.
    errno = 0;
    long mhz = strtol(v, &end, 10);
    // "3200" gives 3200; "3.2" stops at the point and counts as unset. The upper limit also keeps
    // the value within int.
    if (errno != 0 || *end != '\0' || mhz <= 0 || mhz > 1000000)
        return 0;
    return static_cast<int>(mhz);
}

/* 1 when the CPU exists and is online (cpu0 often has no online file). */
static int cpu_online(processorid_t id)
{
    char path[96];
    struct stat st;
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d", id);
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/online", id);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return 1;
    int c = fgetc(f);
    fclose(f);
    // An empty or unreadable file gives EOF, which counts as online, like a missing file.
    return c != '0';
}

/* The highest cpufreq frequency of the CPU in MHz, or 0. */
static int cpufreq_clock(processorid_t id)
{
    char path[96];
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_max_freq", id);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return 0;
    long khz = 0;
    if (fscanf(f, "%ld", &khz) != 1)
        khz = 0;
    fclose(f);
    // The file holds kHz: 3400000 gives 3400. Below 1000 kHz the result is 0 and processor_info
    // tries its next source.
    return khz > 0 ? static_cast<int>(khz / 1000) : 0;
}

/* The "cpu MHz" of the CPU's block in /proc/cpuinfo, or 0. */
static int cpuinfo_clock(processorid_t id)
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (f == NULL)
        return 0;
    char line[512];
    int current = -1, mhz = 0;
    while (fgets(line, sizeof(line), f) != NULL) {
        int n;
        double v;
        // A blank in the format matches any run of blanks or tabs. current starts at -1, which no
        // id accepted by processor_info equals.
        if (sscanf(line, "processor : %d", &n) == 1)
            current = n;
        else if (current == id && sscanf(line, "cpu MHz : %lf", &v) == 1) {
            mhz = v > 0 && v < 1e6 ? static_cast<int>(v) : 0;
            break;
        }
    }
    fclose(f);
    return mhz;
}

int processor_info(processorid_t id, processor_info_t *info)
{
    if (id < 0 || id > PI_MAX_PROCESSOR_ID || info == NULL || !cpu_online(id)) {
        errno = EINVAL;
        return -1;
    }
    // The sources are tried in order, pinned value, cpufreq, then cpuinfo; 0 passes on to the
    // next.
    int clock = pinned_clock();
    if (clock == 0)
        clock = cpufreq_clock(id);
    if (clock == 0)
        clock = cpuinfo_clock(id);
    if (clock == 0) {
        errno = EINVAL;
        return -1;
    }
    // Nothing is written before the last failure return, so an error leaves *info as it was.
    // pi_fputypes stays empty.
    memset(info, 0, sizeof(*info));
    info->pi_state = 1;
    struct utsname u;
    if (uname(&u) == 0)
        snprintf(info->pi_processor_type, sizeof(info->pi_processor_type), "%.*s",
                 static_cast<int>(sizeof(info->pi_processor_type) - 1), u.machine);
    info->pi_clock = clock;
    return 0;
}
