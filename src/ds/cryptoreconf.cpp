/*
 * The "dr-crypto-mau" and "dr-crypto-cwq" plug-in: adding and removing
 * the crypto units of a guest's virtual CPUs, each face of a unit asked
 * in turn.
 */
#include "cryptoreconf.h"

#include <stdlib.h>

#include "drcpu_msg.h"
#include "ds_desc.h"
#include "ds_msg.h"
#include "util.h"
#include "wire.h"

#define DR_CRYPTO_MAU_SVC "dr-crypto-mau"
#define DR_CRYPTO_CWQ_SVC "dr-crypto-cwq"

/* A status record: cpuid, result, status. */
#define STAT_LEN      12
/* Only these bits of a record's result count. */
#define RESULT_MASK   0xffffu

/* One failed request; returned by the operation on one id. */
#define DR_CRYPTO_ONE_FAILED (-1)

static uint64_t dr_crypto_mau_seq;
static uint64_t dr_crypto_cwq_seq;

/* Both directions' replies are read alike. */
static void dr_crypto_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    drcpu_handle_data(svc, msg, len);
}

static svc_ops_t dr_crypto_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = dr_crypto_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dr_crypto_chans[] = { "ds", "libds" };
static const ds_service_t dr_crypto_services[] = {
    { .id = DR_CRYPTO_MAU_SVC, .props = 0, .ops = &dr_crypto_ops },
    { .id = DR_CRYPTO_CWQ_SVC, .props = 0, .ops = &dr_crypto_ops },
};
static const prot_version_t dr_crypto_versions[] = { { 1, 0 } };
static ds_ver_t dr_crypto_lib_versions[] = { { 1, 0 } };
/* In this order, each copied for the service of its position. */
static ds_lib_template_t ds_crypto_info[] = {
    { DR_CRYPTO_CWQ_SVC, dr_crypto_lib_versions },
    { DR_CRYPTO_MAU_SVC, dr_crypto_lib_versions },
};

static const ds_plugin_desc_t dr_crypto_desc = {
    .chans = dr_crypto_chans,
    .services = dr_crypto_services,
    .versions = dr_crypto_versions,
    .lib_templates = ds_crypto_info,
};

DS_PLUGIN_ENTRY_POINTS(dr_crypto_desc)

/* Names the crypto unit of the virtual CPU id, or the id itself when the
 * domain has no such CPU or the CPU no crypto unit. */
static unsigned long long dr_crypto_unit_name(tarn_t *tarnp, uint32_t id)
{
    vcpu_t *vcpu = vid_to_vcpu(tarnp, id);
    if (vcpu == NULL || vcpu->vmau == NULL)
        return id;
    return (unsigned long long)vcpu->vmau->vid;
}

/* 0 when every record of the reply succeeded, -2 when some failed, -1
 * when all did or there were none; frees the reply. */
static int dr_crypto_process_response(tarn_t *tarnp, uint32_t type, drcpu_reply_t *reply,
                                      response_t *resp)
{
    if (reply->msg_type != DRCPU_REPLY_OK) {
        free(reply->buf);
        return DR_CRYPTO_ONE_FAILED;
    }
    uint32_t nrec = drcpu_record_count(reply, STAT_LEN, UINT32_MAX);
    uint32_t failed = 0;
    for (uint32_t i = 0; i < nrec; i++) {
        uint32_t cpuid, result, status;
        wire_get_u32(&reply->records, &cpuid);
        wire_get_u32(&reply->records, &result);
        wire_get_u32(&reply->records, &status);
        if ((result & RESULT_MASK) == 0)
            continue;
        rprintf(resp, "%s of crypto unit %llu failed\n",
                type == DRCPU_CONFIGURE ? "Addition" : "Removal",
                dr_crypto_unit_name(tarnp, cpuid));
        failed++;
    }
    free(reply->buf);
    if (nrec == 0 || failed == nrec)
        return DR_CRYPTO_ONE_FAILED;
    return failed > 0 ? DR_CRYPTO_FAILED : 0;
}

static int dr_crypto_send_request(tarn_t *tarnp, const char *svc_id, uint64_t *counter,
                                  uint32_t type, uint32_t id, drcpu_reply_t *reply)
{
    int rv = drcpu_send_request(tarnp, svc_id, counter, type, &id, 1, reply);
    return rv == DRCPU_NOSVC ? DR_CRYPTO_NOSVC : rv;
}

/* The MAU face first; the CWQ face only on platforms that have CWQs. */
static int dr_crypto_op(tarn_t *tarnp, uint32_t type, uint32_t id, response_t *resp)
{
    drcpu_reply_t reply;
    int rv = dr_crypto_send_request(tarnp, DR_CRYPTO_MAU_SVC, &dr_crypto_mau_seq, type, id,
                                    &reply);
    if (rv == 0) {
        rv = dr_crypto_process_response(tarnp, type, &reply, resp);
        if (rv != 0)
            return rv;
    } else if (rv != DR_CRYPTO_NOSVC) {
        return rv;
    }
    if (pri.cwqs == 0)
        return rv;

    rv = dr_crypto_send_request(tarnp, DR_CRYPTO_CWQ_SVC, &dr_crypto_cwq_seq, type, id, &reply);
    if (rv != 0)
        return rv;
    return dr_crypto_process_response(tarnp, type, &reply, resp);
}

static int dr_crypto_reconfigure(tarn_t *tarnp, uint32_t type, int n, ds_crypto_id_t *ids,
                                 int *res, response_t *resp)
{
    int rv = DR_CRYPTO_OK;
    for (int i = 0; i < n; i++) {
        int one = dr_crypto_op(tarnp, type, ids[i], resp);
        if (one != 0 && one != DR_CRYPTO_ONE_FAILED)
            return one;
        if (res != NULL)
            res[i] = one == 0 ? 0 : 1;
        if (one != 0)
            rv = DR_CRYPTO_FAILED;
    }
    return rv;
}

extern "C" {

DS_EXPORT int dr_crypto_configure(tarn_t *tarnp, int n, ds_crypto_id_t *ids, int unused,
                                  int *res, response_t *resp)
{
    (void)unused;
    return dr_crypto_reconfigure(tarnp, DRCPU_CONFIGURE, n, ids, res, resp);
}

DS_EXPORT int dr_crypto_unconfigure(tarn_t *tarnp, int n, ds_crypto_id_t *ids, int force,
                                    int *res, response_t *resp)
{
    return dr_crypto_reconfigure(tarnp, force ? DRCPU_FORCE_UNCONFIG : DRCPU_UNCONFIGURE, n,
                                 ids, res, resp);
}

} /* extern "C" */
