/*
 * The second side library: the page-retire hooks that only some daemons
 * offer. dshost loads it with -l; each call is journalled, the
 * addresses in decimal, and init accepts (1) unless an answer refuses.
 */
#include "host_internal.h"
#include "tgrd_fma.h"

extern "C" {

int page_retire_init_extent(uint64_t *pa)
{
    return (int)host_daemon_called("page_retire_init_extent",
                                   {host_arg_num(pa != NULL ? (long long)*pa : -1)});
}

void page_retire_start_pa_extent(tarn_t *tarnp)
{
    host_daemon_called("page_retire_start_pa_extent", {host_arg_tarn(tarnp)});
}

void page_isolate_extent(uint64_t *pa)
{
    host_daemon_called("page_isolate_extent", {host_arg_num(pa != NULL ? (long long)*pa : -1)});
}

} /* extern "C" */
