// Reader of the manifest that the collection step leaves in the data
// directory: one record per line, the first field a keyword of cmdtab.
#ifndef P2V_MANIFEST_H
#define P2V_MANIFEST_H

#include <stdint.h>
#include <stdio.h>

// Integers are signed 32-bit, sizes in 512-byte blocks, strings heap copies.
struct mf_disk_t {
    int32_t id;
    char *name; // block-device path without slice suffix
    int32_t size;
};

struct mf_vtoc_t {
    int32_t disk_id;
    char *special;
    int32_t slice;
    uint16_t tag;
    uint16_t flag;
    int32_t start, size, last;
};

struct mf_ufs_t {
    int32_t id;
    char *mntpt;
    char *special;
    int32_t size, free;
    int32_t extra;
};

struct mf_net_t {
    int32_t id;
    char *ifname;
    char *extra;
    char *mac;
};

struct mf_swap_t {
    int32_t id;
    char *special;
    int32_t size;
};

struct mf_volmap_t {
    char *volume_dev;
    char *slice_dev;
};

struct manifest_t {
    int32_t cpus;
    int32_t memory_mb;
    char *nodename;
    char *hostid;
    mf_disk_t *disks;
    int32_t ndisks;
    mf_vtoc_t *vtoc;
    int32_t nvtoc;
    mf_ufs_t *ufs;
    int32_t nufs;
    mf_net_t *nets;
    int32_t nnets;
    mf_swap_t *swaps;
    int32_t nswaps;
    char *os_release;
    char *archive_method;
    int32_t nqorm;
    mf_volmap_t *qorm;
    int32_t nvxvm;
    mf_volmap_t *vxvm;
};

// Longest manifest line, newline excluded.
#define MANIFEST_LINE_MAX 255

// Reads "<datadir>/manifest" into mf (zero-initialised by the caller).
// Returns only on success; every failure is fatal.
void read_manifest(const char *datadir, manifest_t *mf);

// Counting pass over the open file: checks the required keywords (fatal
// when one is missing), allocates the row arrays and rewinds the file.
void allocate_items(FILE *fp, manifest_t *mf);

// Calls the row parser of keyword with the whole line: its result (0, or
// -1 for a row that could not be read); 0 after a warning for a keyword
// that is not in the table. The line is split in place.
int parse_type(const char *keyword, char *line, manifest_t *mf);

#endif
