// The median / max line; see median_max.h.
#include "median_max.h"

#include <stdio.h>

#include <algorithm>

void print_median_max(int label, std::vector<double> &ms)
{
    std::sort(ms.begin(), ms.end());
    printf("%d %.4f %.4f\n", label, ms[ms.size() / 2], ms.back());
    fflush(stdout);
}
