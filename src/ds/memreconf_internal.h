#ifndef MEMRECONF_INTERNAL_H
#define MEMRECONF_INTERNAL_H
/*
 * What the units of the "dr-mem" plug-in share: the message layouts, one
 * request/reply exchange, the readers of a reply's records and texts, the
 * progress record of a removal. Hidden inside the plug-in.
 */
#include <stddef.h>
#include <stdint.h>

#include "memreconf.h"
#include "wire.h"

#define DR_MEM_SVC "dr-mem"

/* Request and reply types (msg_type of the header). */
#define MEMDR_CONFIGURE    0x4D43u
#define MEMDR_UNCONFIGURE  0x4D55u
#define MEMDR_STATUS       0x4D53u
#define MEMDR_CANCEL       0x4D4Eu
#define MEMDR_QUERY        0x4D51u
#define MEMDR_OK           0x6Fu
#define MEMDR_ERROR        0x65u

/* Payload layouts: the header (msg_type, msg_arg, req_num), then msg_arg
 * records of one kind. */
#define DR_MEM_HDR_LEN     16
#define DR_MBLK_LEN        16    /* addr, size */
#define DR_MEM_STAT_LEN    32    /* addr, size, result, status, string_off, pad */
#define DR_MEM_QUERY_LEN   48    /* addr, size, managed, perm_size, first, last */
#define DR_MEM_USTAT_LEN   24    /* total, managed, collected */
/* The handle and the header: the shortest message the handler passes on. */
#define DR_MEM_MIN_MSG_LEN (DS_HANDLE_LEN + DR_MEM_HDR_LEN)

/* Removal works in units of 256 MB. */
#define DR_MEM_UNIT        0x10000000ull

/* The time-out of requests that have one (CANCEL, an empty QUERY). */
#define DR_MEM_SHORT_TIMEOUT 60
#define DR_MEM_NO_TIMEOUT    (-1)

/* A MEMDR_OK reply handed to a requester: payload is a reader at its
 * first payload byte, payload_len the bytes from there on; buf is freed
 * with dr_mem_reply_free. */
typedef struct dr_mem_reply {
    void *buf;
    uint32_t msg_arg;
    wire_reader_t payload;
    size_t payload_len;
} dr_mem_reply_t;

/* One decoded dr_mem_stat_t. */
typedef struct dr_mem_stat {
    uint64_t addr;
    uint64_t size;
    uint32_t result;
    uint32_t status;
    uint32_t string_off;
} dr_mem_stat_t;

/* Sends a request of type with count blocks and waits for its reply. 0
 * with *reply (a MEMDR_OK reply), or DR_MEM_NORESP: service absent, send
 * failed, no reply, or a reply of another type. */
int dr_mem_send_request(tarn_t *tarnp, uint32_t type, int count, const dr_mblk_t *mblks,
                        dr_mem_reply_t *reply);
void dr_mem_reply_free(dr_mem_reply_t *reply);

/* The type of a received message (from the handle on); -1 when it holds
 * no header. */
int get_resp_msg_type(const void *msg, uint32_t len, uint32_t *type, uint64_t *req_num);

/* A reader over record i of recsize bytes: 0 when i < msg_arg and the
 * record lies wholly inside the reply, else -1. */
int dr_mem_record(const dr_mem_reply_t *reply, uint32_t i, size_t recsize, wire_reader_t *rec);
/* Record i as a dr_mem_stat_t; -1 when it is missing. */
int dr_mem_stat(const dr_mem_reply_t *reply, uint32_t i, dr_mem_stat_t *st);
/* Record i as a dr_mem_query_t (managed left 0); -1 when it is missing. */
int dr_mem_query_record(const dr_mem_reply_t *reply, uint32_t i, dr_mem_query_t *q);
/* The error text of stat record i, pointing into the reply, or NULL for
 * none (offset 0, an empty text, or an invalid one, which is warned). */
const char *dr_mem_err_string(const dr_mem_reply_t *reply, uint32_t i);
/* Replaces the domain's refusal text with a heap copy of text. */
void dr_mem_keep_err_str(tarn_t *tarnp, const char *text);

/* Whether bit (MEM_DR_FLAG_*) of the domain's flag is set; the flag is
 * shared with other threads and read atomically. */
int dr_mem_flag_is_set(tarn_t *tarnp, unsigned int bit);

/* ---- the progress of a removal (memreconf_status.cpp) ---- */
typedef struct status_query status_query_t;
/* Starts the progress thread of a removal of size bytes (not 0); clears
 * the cancel bit, sets progress 0 and the domain's statp. */
status_query_t *dr_mem_status_query_init(tarn_t *tarnp, uint64_t size);
/* Stops and joins the thread, clears statp and frees the record. */
void dr_mem_status_query_fini(status_query_t *sq);
/* A completed block of removed bytes: the progress moves on and the
 * daemon's clients are told. */
void dr_mem_progress_removed(status_query_t *sq, uint64_t removed);

#endif
