#ifndef FMA_MSG_H
#define FMA_MSG_H
/*
 * What the memory and CPU fault-management pairs share: the fault
 * manager's requests and answers on the wire, the answer that reports a
 * failure, and the guest side's exchange and reply check. Linked into the
 * four plug-ins, hidden.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_msg.h"
#include "tgrd_fma.h"

/* Payload bytes of each record (received messages carry the handle too). */
#define FMA_MEM_REQ_LEN   32
#define FMA_MEM_RESP_LEN  32
#define FMA_CPU_REQ_LEN   16
#define FMA_CPU_RESP_LEN  16

/* Seconds a guest has to answer. */
#define FMA_GUEST_TIMEOUT 10

/* The failure answer to the fault manager. */
#define FMA_FAIL_RESULT   1u
#define FMA_FAIL_STATUS   0xffffffffu

/* Readers of a whole received message (handle and record, nothing more):
 * 0, or -1 for any other length. */
int fma_mem_req_read(const void *msg, uint32_t len, fma_mem_service_req_t *req);
int fma_mem_resp_read(const void *msg, uint32_t len, fma_mem_resp_t *resp);
int fma_cpu_req_read(const void *msg, uint32_t len, fma_cpu_service_req_t *req);
int fma_cpu_resp_read(const void *msg, uint32_t len, fma_cpu_resp_t *resp);

/* Answers the fault manager one-way on the channel the request came on. */
int fma_mem_answer(ds_svc_t *svc, const fma_mem_resp_t *resp);
int fma_cpu_answer(ds_svc_t *svc, const fma_cpu_resp_t *resp);

/* A request to a guest's agent: svc_id looked up on the domain's channel
 * and framed for payload_len bytes, req_num (the next of *seqno) written. */
typedef struct fma_guest_req {
    ds_channel_t *chan;
    uint64_t num;
    ds_out_msg_t msg;
} fma_guest_req_t;

/* 0 with req->msg.w after req_num, or -1 for an absent or unregistered
 * service (nothing allocated). */
int fma_guest_begin(fma_guest_req_t *req, tarn_t *tarnp, const char *svc_id, uint32_t *seqno,
                    size_t payload_len);
/* Sends the request and waits FMA_GUEST_TIMEOUT seconds; frees it. 0 with
 * the reply (the caller frees reply->buf), or the send's error number. */
int fma_guest_finish(fma_guest_req_t *req, ds_msg_t *reply);

/* The agents' data handler: a reply of another length than expect_len is
 * freed after what (`fma-mem`, `fma-cpu`) is printed in the length
 * complaint; the others are offered to the waiting request and, when not
 * taken, freed (after unhandled is printed, when not NULL). */
void fma_guest_offer(ds_svc_t *svc, void *msg, uint32_t len, uint32_t expect_len, const char *what,
                     const char *unhandled);

#endif
