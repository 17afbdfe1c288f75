#include "capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

/* Lets the allocator tests see a failing calloc as a NULL result under the
 * address sanitizer, as the C library gives it, instead of a sanitizer
 * report. Ignored in builds without it. */
extern "C" const char *__asan_default_options(void)
{
    return "allocator_may_return_null=1";
}

/* Death-test children re-run the binary, so each starts as a new process
 * with the print state of a new process. Set once the flags are parsed. */
namespace {
struct threadsafe_death_tests : testing::Environment {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
const testing::Environment *const death_env =
    testing::AddGlobalTestEnvironment(new threadsafe_death_tests);
} // namespace

std::string capture_stderr(const std::function<void()> &fn)
{
    char path[] = "/tmp/tarn_util_stderr_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "<mkstemp failed>";
    unlink(path);
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

static bool stamp_at(const std::string &s, size_t pos)
{
    /* "Mon dd hh:mm:ss " */
    static const char shape[] = "Aaa 99 99:99:99 ";
    if (s.size() < pos + sizeof(shape) - 1)
        return false;
    for (size_t i = 0; shape[i] != '\0'; i++) {
        char c = s[pos + i];
        bool ok;
        switch (shape[i]) {
        case 'A': ok = c >= 'A' && c <= 'Z'; break;
        case 'a': ok = c >= 'a' && c <= 'z'; break;
        case '9': ok = c >= '0' && c <= '9'; break;
        default: ok = c == shape[i]; break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool stamped_equal(const std::string &out, const std::string &expected)
{
    size_t o = 0;
    for (char e : expected) {
        if (e == '@') {
            if (!stamp_at(out, o))
                return false;
            o += 16;
        } else {
            if (o >= out.size() || out[o] != e)
                return false;
            o++;
        }
    }
    return o == out.size();
}
