#ifndef DS_WIRE_H
#define DS_WIRE_H
/*
 * Big-endian field access for plug-in payloads. Writers fill a buffer the
 * caller sized; readers take the message length and fail instead of
 * reading past its end.
 */
#include <stddef.h>
#include <stdint.h>

static inline void ds_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);  p[3] = (uint8_t)v;
}

static inline void ds_put_u64(uint8_t *p, uint64_t v)
{
    ds_put_u32(p, (uint32_t)(v >> 32));
    ds_put_u32(p + 4, (uint32_t)v);
}

static inline uint32_t ds_get_u32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) |
           ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static inline uint64_t ds_get_u64(const uint8_t *p)
{
    return ((uint64_t)ds_get_u32(p) << 32) | ds_get_u32(p + 4);
}

/* 0 and *v from msg[off..off+4) when it lies within len, else -1. */
static inline int ds_read_u32(const void *msg, size_t len, size_t off,
                              uint32_t *v)
{
    if (off > len || len - off < 4)
        return -1;
    *v = ds_get_u32((const uint8_t *)msg + off);
    return 0;
}

static inline int ds_read_u64(const void *msg, size_t len, size_t off,
                              uint64_t *v)
{
    if (off > len || len - off < 8)
        return -1;
    *v = ds_get_u64((const uint8_t *)msg + off);
    return 0;
}

#endif
