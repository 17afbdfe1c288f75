#ifndef TESTS_SUPPORT_ARG_VECTOR_H
#define TESTS_SUPPORT_ARG_VECTOR_H
/*
 * An argument vector for the option parsers under test, over its own
 * copies of the words: argv() is NULL-terminated and stays valid as long
 * as the object, for parsers that keep pointers into it or reorder them.
 */
#include <initializer_list>
#include <string>
#include <vector>

class arg_vector {
  public:
    explicit arg_vector(std::vector<std::string> words);
    arg_vector(std::initializer_list<const char *> words);
    /* A copy points into its own words. */
    arg_vector(const arg_vector &other);
    arg_vector &operator=(const arg_vector &) = delete;

    int argc() const;
    char **argv();
    const std::vector<std::string> &words() const;

  private:
    std::vector<std::string> words_;
    std::vector<char *> ptrs_;
};

#endif
