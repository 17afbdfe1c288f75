#ifndef DS_MD_FLIPS_H
#define DS_MD_FLIPS_H
/* Hostile MDs for the tests: every single-bit flip of a serialised MD. */
#include <functional>
#include <vector>

#include "tgrd_md.h"

namespace dstest {

/* Calls fn with each flip of bin that still scans (freed after fn). */
inline void for_each_scanned_flip(const std::vector<uint8_t> &bin,
                                  const std::function<void(md_t *)> &fn)
{
    for (size_t i = 0; i < bin.size(); i++)
        for (int bit = 0; bit < 8; bit++) {
            std::vector<uint8_t> m = bin;
            m[i] ^= (uint8_t)(1 << bit);
            md_t *x = md_scan_bin(m.data(), m.size());
            if (x == NULL)
                continue;
            fn(x);
            md_fini(x);
        }
}

} // namespace dstest
#endif
