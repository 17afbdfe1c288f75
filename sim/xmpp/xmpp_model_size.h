#ifndef XMPP_MODEL_SIZE_H
#define XMPP_MODEL_SIZE_H
/*
 * Memory sizes as the client writes them: a number with an optional G, M
 * or K (any case), or an "mblock=PA:SIZE[,PA:SIZE]..." list, whose sizes
 * count.
 */
#include <cstdint>
#include <string>

// The size in bytes; false for anything else, zero, or a size beyond 2^63.
bool xmpp_size_parse(const std::string &text, uint64_t *bytes);

// The size in the largest of G, M, K that divides it ("6G", "1536M"),
// else in bytes.
std::string xmpp_size_format(uint64_t bytes);

#endif
