/* Settings of the utility test program as a whole. */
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
