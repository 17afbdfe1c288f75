#ifndef TARN_TEST_UTIL_STAMP_H
#define TARN_TEST_UTIL_STAMP_H
/* The timestamps the reporting functions put before each line. */
#include <string>

/* True when out equals expected, where each '@' of expected stands for one
 * timestamp: "%b %d %H:%M:%S" (C locale) and a blank. */
bool stamped_equal(const std::string &out, const std::string &expected);

/* ERE for the timestamp that opens a line: "%b %d %H:%M:%S" and a blank. */
#define STAMP_RE "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "

#endif
