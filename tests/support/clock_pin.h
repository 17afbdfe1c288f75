#ifndef TESTS_SUPPORT_CLOCK_PIN_H
#define TESTS_SUPPORT_CLOCK_PIN_H
/*
 * The processor clock the platform's processor_info reports, pinned for
 * one scope (TARN_PI_CLOCK_MHZ), so that what the readers work out from
 * it does not depend on the machine.
 */
#include <stdlib.h>

struct clock_pin {
    explicit clock_pin(const char *mhz)
    {
        setenv("TARN_PI_CLOCK_MHZ", mhz, 1);
    }
    ~clock_pin()
    {
        unsetenv("TARN_PI_CLOCK_MHZ");
    }
    clock_pin(const clock_pin &) = delete;
    clock_pin &operator=(const clock_pin &) = delete;
};

#endif
