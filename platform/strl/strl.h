#ifndef PLATFORM_STRL_H
#define PLATFORM_STRL_H
/*
 * The platform C library's bounded string copy and append, which this C
 * library lacks. Both always terminate dst when size is not 0 and return
 * the length of the string they tried to make, so a result of size or
 * more means the text was cut.
 */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most size - 1 characters of src and a NUL; strlen(src). */
size_t strlcpy(char *dst, const char *src, size_t size);
/* Appends src to the string in dst within size bytes in all;
 * strlen(initial dst) + strlen(src), or size + strlen(src) when dst held no
 * NUL within size (it is then left as it was). */
size_t strlcat(char *dst, const char *src, size_t size);

#ifdef __cplusplus
}
#endif
#endif
