/*
 * Keeps the words as owned strings and builds beside them a null-terminated array of writable
 * pointers, the shape main() receives.
 */
#include "arg_vector.h"

arg_vector::arg_vector(std::vector<std::string> words) : words_(std::move(words))
{
    // Runs after words_ has its final size, since resizing it later could leave these pointers
    // dangling.
    for (std::string &w : words_)
        ptrs_.push_back(&w[0]);
    ptrs_.push_back(nullptr);
}

arg_vector::arg_vector(std::initializer_list<const char *> words)
    : arg_vector(std::vector<std::string>(words.begin(), words.end()))
{
}

arg_vector::arg_vector(const arg_vector &other) : arg_vector(other.words_) {}

int arg_vector::argc() const
{
    return static_cast<int>(words_.size());
}

char **arg_vector::argv()
{
    return ptrs_.data();
}

const std::vector<std::string> &arg_vector::words() const
{
    return words_;
}
