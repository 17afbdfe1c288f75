#ifndef TARN_TEST_UTIL_CAPTURE_H
#define TARN_TEST_UTIL_CAPTURE_H
#include <functional>
#include <string>

/* Runs fn with standard error sent to a temporary file and returns what
 * was written there. */
std::string capture_stderr(const std::function<void()> &fn);

/* True when out equals expected, where each '@' of expected stands for one
 * timestamp: "%b %d %H:%M:%S" (C locale) and a blank. */
bool stamped_equal(const std::string &out, const std::string &expected);

/* ERE for the timestamp that opens a line: "%b %d %H:%M:%S" and a blank. */
#define STAMP_RE "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "

#endif
