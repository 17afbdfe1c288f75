/*
 * The store's service, one request/reply exchange with its time-out, and
 * the mapping of results to the texts a client sees.
 */
#include <libintl.h>
#include <stdlib.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

extern "C" {
// A caller looks up the service, hands a built request to send_recv and gets back a raw reply it
// must free. mds_exchange_result does the same for requests where only the result matters, and
// frees the reply itself. Nonzero results go to mds_explain_rows, which picks a translated text or
// falls back to mds_unexpected.
DS_EXPORT int mdstore_min_timeout = 60;
DS_EXPORT int flash_bw = 40960;
}

ds_svc_t *get_mdstore_service(response_t *resp)
{
    ds_svc_t *svc = ds_registered_svc(ds_sp_channel(), MDSTORE_SVC);
    if (svc == NULL)
        rprintf(resp, "%s", gettext(MDS_TXT_NOT_REGISTERED));
    return svc;
}

uint16_t mds_major(const ds_svc_t *svc)
{
    return svc->version.major_number;
}

uint32_t mdstore_ds_timeout(uint16_t command, uint32_t total)
{
    // flash_bw goes by address because the rule turns a rate of 0 into 1 in the variable itself.
    // With the defaults, a TRANSFER of 81920 bytes waits 60 + 81920 / 40960 = 62 seconds.
    return mds_timeout_rule(command, total, mdstore_min_timeout, &flash_bw, pri.bin_size);
}

void *send_recv(ds_svc_t *svc, ds_out_msg_t *m, uint64_t reqnum, uint16_t command,
                uint32_t *lenp)
{
    int timeout = (int)mdstore_ds_timeout(command, m->len);
    ds_msg_t reply;
    int rc = ds_exchange(svc->chan, m, reqnum, timeout, &reply);
    // On this path *lenp stays unset, so callers must test the pointer before using the length.
    if (rc != 0 || reply.buf == NULL || reply.len < MDS_RESP_HDR_LEN) {
        free(reply.buf);
        return NULL;
    }
    *lenp = reply.len;
    return reply.buf;
}

int mds_exchange_result(ds_svc_t *svc, ds_out_msg_t *m, uint64_t reqnum, uint16_t command,
                        uint32_t *result)
{
    uint32_t len;
    void *reply = send_recv(svc, m, reqnum, command, &len);
    mds_reply_t r;
    int rc = reply != NULL && mds_read_reply(reply, len, &r) == 0 ? 0 : -1;
    if (rc == 0)
        *result = r.result;
    free(reply);
    return rc;
}

void mds_unexpected(const char *op, uint32_t result, response_t *resp)
{
    warning("%s: unexpected result %d", op, (int)result);
    rprintf(resp, gettext(MDS_TXT_UNEXPECTED), (int)result);
}

int mds_explain_rows(const char *op, uint32_t result, const mds_result_text_t *rows, size_t n,
                     const mds_text_args_t &args, response_t *resp)
{
    if (result == 0)
        return 0;
    for (size_t i = 0; i < n; i++) {
        if (rows[i].result != result)
            continue;
        const char *text = gettext(rows[i].text);
        // The translated text is itself the format, so its conversion must fit the row's arg: a
        // string for MDS_ARG_NAME, an int for MDS_ARG_NUM.
        switch (rows[i].arg) {
        case MDS_ARG_NAME:
            rprintf(resp, text, args.name != NULL ? args.name : "");
            break;
        case MDS_ARG_NUM:
            rprintf(resp, text, args.num);
            break;
        default:
            rprintf(resp, "%s", text);
            break;
        }
        return -1;
    }
    mds_unexpected(op, result, resp);
    return -1;
}
