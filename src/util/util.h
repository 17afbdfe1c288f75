#ifndef TARN_UTIL_UTIL_H
#define TARN_UTIL_UTIL_H
/* The utility library: checked allocation, reports, heap formatting and
 * locked, timestamped printing. */
#include "allocate.h"
#include "fatal.h"
#include "vfatal.h"
#include "zprintf.h"
#endif
