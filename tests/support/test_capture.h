#ifndef TESTS_SUPPORT_TEST_CAPTURE_H
#define TESTS_SUPPORT_TEST_CAPTURE_H
/*
 * What a piece of code writes to a descriptor, for the tests that check
 * printed texts: in this process (output_capture and the capture_*
 * calls), or in a child, so that a path that exits can be checked like
 * any other (run_captured).
 */
#include <functional>
#include <string>

/* Sends what is written to descriptor fd (1 or 2, say) to an unlinked
 * temporary file from construction until finish() or scope end. The C
 * streams are flushed at both ends, so buffered output lands on the right
 * side. */
class output_capture {
  public:
    explicit output_capture(int fd);
    ~output_capture();
    output_capture(const output_capture &) = delete;
    output_capture &operator=(const output_capture &) = delete;

    /* Gives fd back and returns what was written meanwhile; "" after the
     * first call. */
    std::string finish();

  private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

/* What fn writes to standard output, and to standard error. */
std::string capture_stdout(const std::function<void()> &fn);
std::string capture_stderr(const std::function<void()> &fn);

/* For a death test's statement: runs fn with standard output captured,
 * writes that output to standard error between brackets (where the death
 * test's matcher reads) and exits with 100 + fn's result. A path that
 * exits by itself keeps its own exit status. */
[[noreturn]] void exit_showing_stdout(const std::function<int()> &fn);

struct captured_t {
    int status; /* exit status, or 128 + signal */
    std::string out;
    std::string err;
};

/* Runs fn in a child whose standard output and error are captured; a
 * return from fn counts as exit status 0. */
captured_t run_captured(const std::function<void()> &fn);

#endif
