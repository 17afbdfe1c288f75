/*
 * The side library: the optional daemon functions a removal calls when
 * the daemon offers them. dshost loads it with -l; both calls are
 * journalled and leave the removal as it is.
 */
#include <string>

#include "host_internal.h"

extern "C" {

void binding_mblocks_init_extent(tarn_t *tarnp, mblock_t **listp, uint64_t size)
{
    (void)listp;
    host_daemon_called("binding_mblocks_init_extent", {host_arg_tarn(tarnp), host_arg_num((long long)size)});
}

/* The removed blocks as a group of addresses and sizes. */
void binding_mblocks_finish_extent(tarn_t *tarnp, int count, dr_mblk_t *mblks)
{
    std::string blocks = "[";
    for (int i = 0; i < count && mblks != NULL; i++)
        blocks += " " + host_arg_num((long long)mblks[i].addr) + " " +
                  host_arg_num((long long)mblks[i].size);
    host_daemon_called("binding_mblocks_finish_extent",
                       {host_arg_tarn(tarnp), host_arg_num(count), blocks + " ]"});
}

} /* extern "C" */
