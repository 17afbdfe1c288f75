/*
 * The requests the daemon drives itself: TRANSFER, the brackets around a
 * save or a retrieval, SELECT and DELETE, and the guest-state notice.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

// Sends the store's requests and turns each numeric answer into a return code and a text for the
// client. The path is the same throughout: get the service, let a builder frame the message and
// hand back its request number, exchange it under that number, then judge the result. The three
// tables map result codes to texts, and mds_explain picks from the table it is handed. Having no
// service or no reply ends a call with -1 before any result is looked at. Deleting a normal
// configuration also touches the shared brix state, which records the running configuration's
// name.
static const mds_result_text_t transfer_texts[] = {
    { .result = 7, .text = MDS_TXT_SP_NO_MEMORY, .arg = MDS_ARG_NONE },
    { .result = 8, .text = MDS_TXT_MD_COUNT, .arg = MDS_ARG_NONE },
    { .result = 9, .text = MDS_TXT_MD_TOO_LARGE, .arg = MDS_ARG_NUM },
};

// Result 5 is the one entry that prints the name, so bracket_transfer passes the name and leaves
// the number at 0.
static const mds_result_text_t bracket_texts[] = {
    { .result = 3, .text = MDS_TXT_TOO_MANY, .arg = MDS_ARG_NONE },
    { .result = 4, .text = MDS_TXT_BAD_NAME, .arg = MDS_ARG_NONE },
    { .result = 5, .text = MDS_TXT_EXISTS, .arg = MDS_ARG_NAME },
    { .result = 6, .text = MDS_TXT_SP_FULL, .arg = MDS_ARG_NONE },
    { .result = 8, .text = MDS_TXT_MD_COUNT, .arg = MDS_ARG_NONE },
};

// SELECT and DELETE share this table, as both name a configuration that may not exist.
static const mds_result_text_t manage_texts[] = {
    { .result = 4, .text = MDS_TXT_BAD_NAME, .arg = MDS_ARG_NONE },
    { .result = 11, .text = MDS_TXT_NO_SUCH, .arg = MDS_ARG_NAME },
};

/* mds_exchange_result, with the communication text when no reply came. */
static int exchange_result(ds_svc_t *svc, ds_out_msg_t *m, uint64_t reqnum, uint16_t command,
                           uint32_t *result, response_t *resp)
{
    if (mds_exchange_result(svc, m, reqnum, command, result) == 0)
        return 0;
    rprintf(resp, "%s", gettext(MDS_TXT_COMM));
    return -1;
}

/* Deleting the running configuration leaves none recorded as current. */
static void forget_current(const char *name)
{
    // Either name may be NULL, so both are tested before strcmp reads them.
    if (brix.spconfig_name == NULL || name == NULL || strcmp(brix.spconfig_name, name) != 0)
        return;
    free(brix.spconfig_name);
    // Cleared right after the free, so a later call stops at the NULL test instead of comparing
    // freed memory.
    brix.spconfig_name = NULL;
    brix.spconfig_current = 0;
    seq_update_hvmd();
}

extern "C" {

int download_md(void *md, uint16_t type, uint32_t size, uint64_t offset, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL)
        return -1;
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_transfer(&m, svc, type, md, size, offset);
    uint32_t result;
    if (exchange_result(svc, &m, reqnum, MDS_CMD_TRANSFER, &result, resp) != 0)
        return -1;
    /* An invalid type is reported with the type that was sent. */
    if (result == 10) {
        rprintf(resp, gettext(MDS_TXT_MD_TYPE), (int)type);
        return -1;
    }
    // The arguments have a single number, which holds the size that result 9 prints. Result 10
    // needs the type instead, which is why it is answered above and not through the table.
    return mds_explain("download_md", result, transfer_texts,
                       mds_text_args_t{ .name = NULL, .num = (int)size }, resp);
}

// The command selects the layout as well as the request: config_size and timestamp are sent only
// with MDS_CMD_BEGIN from version 2 on, and degraded only from version 3. In other cases the
// builder ignores them.
int bracket_transfer(int command, const char *name, uint16_t nmds, uint32_t config_size,
                     uint64_t timestamp, int degraded, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL)
        return -1;
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_bracket(&m, svc, (uint16_t)command, name, nmds, config_size,
                                        timestamp, degraded);
    uint32_t result;
    if (exchange_result(svc, &m, reqnum, (uint16_t)command, &result, resp) != 0)
        return -1;
    return mds_explain("bracket_transfer", result, bracket_texts,
                       mds_text_args_t{ .name = name, .num = 0 }, resp);
}

int manage_md_set(int command, const char *name, int degraded, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL)
        return -1;
    /* Below version 3 a configuration has no degraded twin to name. */
    if (degraded && mds_major(svc) < 3)
        return -1;
    bool del = command == MDS_CMD_DELETE;
    ds_out_msg_t m;
    // The degraded byte is 1 only for a DELETE of a degraded configuration; a SELECT sends 0
    // whatever the caller passed.
    uint64_t reqnum = mds_build_named(&m, svc, (uint16_t)command,
                                      del && mds_major(svc) >= 3 && degraded, name);
    uint32_t result;
    if (exchange_result(svc, &m, reqnum, (uint16_t)command, &result, resp) != 0)
        return -1;
    // Forgetting waits for result 0, so a refused DELETE keeps the record. A degraded twin has the
    // same name as the normal configuration, so deleting the twin must not clear it.
    if (result == 0 && del && !degraded)
        forget_current(name);
    return mds_explain("manage_md_set", result, manage_texts,
                       mds_text_args_t{ .name = name, .num = 0 }, resp);
}

int md_notify_guest_state(uint16_t guest_state)
{
    ds_svc_t *svc = get_mdstore_service(NULL);
    if (svc == NULL)
        return -1;
    // Nothing is sent to an older store, and the caller sees success, not an error.
    if (mds_major(svc) < 3)
        return 0;
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_short(&m, svc, MDS_CMD_NOTIFY_GUEST_STATE, guest_state);
    uint32_t result;
    if (mds_exchange_result(svc, &m, reqnum, MDS_CMD_NOTIFY_GUEST_STATE, &result) != 0)
        return -1;
    // Results 0 and 2 both count as success. There is no client response here, so failures go to
    // the log.
    switch (result) {
    case 0:
    case 2:
        return 0;
    case 1:
        warning("md_notify_guest_state request failed");
        return -1;
    default:
        warning("%s: unexpected result %d", "md_notify_guest_state", (int)result);
        return -1;
    }
}

} /* extern "C" */
