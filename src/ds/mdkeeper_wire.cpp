/*
 * The store's request layouts and reply headers, written and read only
 * through the checked cursor. Payload offsets count from the byte after
 * the handle; every byte no field covers stays 0.
 */
#include <string.h>

#include "mdkeeper_proto.h"

/* The request numbers of the whole plug-in, from 1. */
static uint64_t mdstore_seq = 1;

/* reqnum and command open every request. */
#define REQ_HDR_LEN 10

// The builders all draw from this one counter through start_request, so numbers are not kept per
// command.
uint64_t mds_next_reqnum(void)
{
    return ds_next_seq(&mdstore_seq);
}

static uint16_t major_of(const ds_svc_t *svc)
{
    return svc->version.major_number;
}

// A NULL name counts as length 0 and goes out as an empty name. The terminating NUL is not
// counted.
static uint32_t name_len(const char *name)
{
    return name != NULL ? (uint32_t)strlen(name) : 0;
}

/* Frames payload_len bytes to svc and writes reqnum and command. */
static uint64_t start_request(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command,
                              size_t payload_len)
{
    uint64_t reqnum = mds_next_reqnum();
    // payload_len must cover the 10 header bytes as well as the fields the builder adds later. The
    // message has to be set up before the first put, since the puts go through its writer.
    ds_out_msg_init(m, svc->hdl, payload_len);
    wire_put_u64(&m->w, reqnum);
    wire_put_u16(&m->w, command);
    return reqnum;
}

// The length goes first because the name is sent without its NUL.
static void put_name(wire_writer_t *w, const char *name, uint32_t len)
{
    wire_put_u32(w, len);
    wire_put_bytes(w, name, len);
}

// The fixed part is 32 bytes for a BEGIN from version 2 on and 16 otherwise. At version 3 it is 10
// + 2 + 4 + 8 + 1 + 3 + 4 = 32, so the name "abc" gives 35 bytes. The short form, 10 + 2 + 4 = 16,
// serves a version 1 BEGIN and any other command at every version.
uint64_t mds_build_bracket(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command,
                           const char *name, uint16_t nmds, uint32_t config_size,
                           uint64_t timestamp, int degraded)
{
    uint32_t len = name_len(name);
    uint64_t reqnum;
    if (command == MDS_CMD_BEGIN && major_of(svc) >= 3) {
        /* config_size, timestamp, degraded and 3 reserved bytes. */
        reqnum = start_request(m, svc, command, 32 + (size_t)len);
        wire_put_u16(&m->w, nmds);
        wire_put_u32(&m->w, config_size);
        wire_put_u64(&m->w, timestamp);
        wire_put_u8(&m->w, degraded ? 1 : 0);
        // These bytes bring the name's length to offset 28 and the name to 32; at version 2 they
        // sit at 24 and 28.
        wire_put_zeros(&m->w, 3);
        put_name(&m->w, name, len);
    } else if (command == MDS_CMD_BEGIN && major_of(svc) == 2) {
        /* The name is followed by 4 bytes of padding. */
        reqnum = start_request(m, svc, command, 32 + (size_t)len);
        wire_put_u16(&m->w, nmds);
        wire_put_u32(&m->w, config_size);
        wire_put_u64(&m->w, timestamp);
        put_name(&m->w, name, len);
    } else {
        reqnum = start_request(m, svc, command, 16 + (size_t)len);
        wire_put_u16(&m->w, nmds);
        put_name(&m->w, name, len);
    }
    return reqnum;
}

uint64_t mds_build_transfer(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t type,
                            const void *md, uint32_t size, uint64_t offset)
{
    // The 24 bytes are the header's 10, then 2 for type, 4 for size and 8 for offset. The size is
    // widened before the addition, so the sum is made in size_t.
    uint64_t reqnum = start_request(m, svc, MDS_CMD_TRANSFER, 24 + (size_t)size);
    wire_put_u16(&m->w, type);
    wire_put_u32(&m->w, size);
    wire_put_u64(&m->w, offset);
    wire_put_bytes(&m->w, md, size);
    return reqnum;
}

uint64_t mds_build_named(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command,
                         int degraded, const char *name)
{
    uint32_t len = name_len(name);
    uint64_t reqnum = start_request(m, svc, command, 16 + (size_t)len);
    // Any non-zero flag is sent as 1. With the zero byte after it, the fixed part is 10 + 1 + 1 +
    // 4 = 16 bytes.
    wire_put_u8(&m->w, degraded ? 1 : 0);
    wire_put_u8(&m->w, 0);
    put_name(&m->w, name, len);
    return reqnum;
}

uint64_t mds_build_short(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command, uint16_t arg)
{
    // Header and argument fill 12 of the 16 bytes; the last 4 stay 0.
    uint64_t reqnum = start_request(m, svc, command, 16);
    wire_put_u16(&m->w, arg);
    return reqnum;
}

// On success out->rest stands just past the result, and the other readers go on from there. The
// request number is stored but not compared here.
int mds_read_reply(const void *reply, uint32_t len, mds_reply_t *out)
{
    if (ds_payload_reader(&out->rest, reply, len) != 0 ||
        wire_get_u64(&out->rest, &out->reqnum) != 0 || wire_get_u32(&out->rest, &out->result) != 0)
        return -1;
    return 0;
}

int mds_read_list_hdr(const void *reply, uint32_t len, mds_list_hdr_t *out)
{
    mds_reply_t r;
    if (mds_read_reply(reply, len, &r) != 0 || wire_get_u16(&r.rest, &out->booted_set) != 0 ||
        wire_get_u16(&r.rest, &out->boot_set) != 0)
        return -1;
    // Set last, so a reply too short for both indices returns -1 with the caller's result
    // untouched. Callers that start from a zeroed header therefore do not take it for a refusal.
    out->result = r.result;
    return 0;
}

int mds_read_retrieve_set(const void *reply, uint32_t len, mds_retrieve_set_resp_t *out)
{
    mds_reply_t r;
    // Every field must be present whatever the result is, so a reply that ends after a non-zero
    // result yields -1 and its code is not passed on.
    if (mds_read_reply(reply, len, &r) != 0 || wire_get_u16(&r.rest, &out->nmds) != 0 ||
        wire_skip(&r.rest, 2) != 0 || wire_get_u64(&r.rest, &out->timestamp) != 0)
        return -1;
    out->result = r.result;
    return 0;
}

int mds_read_retrieve_md(const void *reply, uint32_t len, mds_retrieve_md_resp_t *out)
{
    mds_reply_t r;
    if (mds_read_reply(reply, len, &r) != 0)
        return -1;
    *out = mds_retrieve_md_resp_t{};
    // The zeroing above means a refusal leaves size 0 and no MD, so only the result carries
    // meaning then.
    out->result = r.result;
    /* A refusal carries no MD to read. */
    if (r.result != 0)
        return 0;
    // The size has to be read first, as it sets how many bytes the last read asks for; a size
    // beyond what the reply holds makes the whole read fail.
    if (wire_get_u32(&r.rest, &out->size) != 0 || wire_get_u64(&r.rest, &out->offset) != 0 ||
        wire_get_u16(&r.rest, &out->type) != 0 ||
        wire_get_bytes(&r.rest, &out->md, out->size) != 0)
        return -1;
    return 0;
}

uint32_t mds_timeout_rule(uint16_t command, uint32_t total, int min_timeout, int *flash_bw,
                          int bin_size)
{
    // The 1 is written back to the caller's variable and keeps the divisions below from dividing
    // by zero.
    if (*flash_bw == 0)
        *flash_bw = 1;
    uint32_t rate = (uint32_t)*flash_bw;
    uint32_t least = (uint32_t)min_timeout;
    switch (command) {
    case MDS_CMD_RETRIEVE_MD:
        // With min_timeout 30, bin_size 1000 and a rate of 10 this gives 30 + 200 / 10 = 50. A
        // bin_size of 0 gives 600 regardless of the minimum.
        return bin_size == 0 ? 600u : least + ((uint32_t)bin_size / 5u) / rate;
    case MDS_CMD_END:
        return 2u * least;
    case MDS_CMD_UPDATE:
        return 6u * least;
    default:
        // The wait grows with the message: a total of 5000 at rate 10 and minimum 30 gives 530.
        // Division truncates, so a total below the rate adds nothing.
        return least + total / rate;
    }
}
