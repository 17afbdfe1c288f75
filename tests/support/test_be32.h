#ifndef TESTS_SUPPORT_TEST_BE32_H
#define TESTS_SUPPORT_TEST_BE32_H
/*
 * Big-endian 32-bit words for the tests' own peers and for the checks of
 * frames the product wrote. Written apart from the product's codec, so
 * that a fault there shows instead of being shared.
 */
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

/* The word at p (4 bytes). */
uint32_t be32(const void *p);

/* Appends v as 4 bytes. */
void put_be32(std::vector<unsigned char> &out, uint32_t v);
void put_be32(std::string &out, uint32_t v);

/* The words one after the other. */
std::vector<unsigned char> be32s(std::initializer_list<uint32_t> words);

#endif
