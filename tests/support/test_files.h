#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H
/*
 * Files and directories of the tests: whole-file reads and writes, paths
 * in the source tree, expected-text fixtures, and a temporary directory
 * removed with its content.
 */
#include <string>

/* The file's whole content; "" when it cannot be read. */
std::string read_file(const std::string &path);

/* Replaces the file's content with text. */
void write_file(const std::string &path, const std::string &text);

/* rel below the source tree (tests/data/..., say). */
std::string source_path(const std::string &rel);

/* Checks text against the expected file at path; with
 * TARN_REGENERATE_FIXTURES set, rewrites the file with text instead (then
 * review the diff). */
void expect_file_text(const std::string &path, const std::string &text);

/* Removes path and everything below it, links themselves and not what
 * they point to; only below /tmp/, so that an empty or wrong path removes
 * nothing. */
void remove_tree(const std::string &path);

/* A new directory /tmp/<prefix>XXXXXX (mode 0700), removed with its
 * content at scope end. path() is "" when it could not be made. */
class temp_dir {
  public:
    explicit temp_dir(const std::string &prefix);
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const
    {
        return path_;
    }

  private:
    std::string path_;
};

#endif
