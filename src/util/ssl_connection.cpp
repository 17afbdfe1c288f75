/* Run-time binding of the TLS library and the TLS preparation. */
#include "ssl_connection.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fatal.h"
#include "zprintf.h"

/* Values of the library's ABI that the code below needs. */
#define SSL_FILETYPE_PEM 1
#define CRYPTO_LOCK 1
#define SSL_VERIFY_PEER 0x01
#define OPENSSL_INIT_LOAD_CRYPTO_STRINGS 0x00000002UL
#define OPENSSL_INIT_LOAD_SSL_STRINGS 0x00200000UL

void (*SSL_load_error_strings_f)(void);
int (*SSL_library_init_f)(void);
SSL_CTX *(*SSL_CTX_new_f)(const SSL_METHOD *);
const SSL_METHOD *(*SSLv23_server_method_f)(void);
const SSL_METHOD *(*SSLv23_client_method_f)(void);
int (*SSL_write_f)(SSL *, const void *, int);
int (*SSL_read_f)(SSL *, void *, int);
int (*SSL_CTX_use_PrivateKey_file_f)(SSL_CTX *, const char *, int);
int (*SSL_CTX_use_certificate_chain_file_f)(SSL_CTX *, const char *);
void (*RAND_seed_f)(const void *, int);
int (*SSL_get_error_f)(const SSL *, int);
char *(*ERR_error_string_f)(unsigned long, char *);
int (*SSL_accept_f)(SSL *);
int (*SSL_get_fd_f)(const SSL *);
SSL_CTX *(*SSL_get_SSL_CTX_f)(const SSL *);
unsigned long (*ERR_get_error_f)(void);
int (*SSL_connect_f)(SSL *);
int (*SSL_set_fd_f)(SSL *, int);
SSL *(*SSL_new_f)(SSL_CTX *);
void (*SSL_free_f)(SSL *);
void (*SSL_CTX_free_f)(SSL_CTX *);
void (*CRYPTO_set_locking_callback_f)(void (*)(int, int, const char *, int));
int (*CRYPTO_num_locks_f)(void);
void (*CRYPTO_set_id_callback_f)(unsigned long (*)(void));
void (*ENGINE_load_pk11_f)(void);
ENGINE *(*ENGINE_by_id_f)(const char *);
int (*ENGINE_init_f)(ENGINE *);
int (*ENGINE_set_default_ciphers_f)(ENGINE *);
void (*SSL_CTX_set_verify_f)(SSL_CTX *, int, int (*)(int, void *));
int (*SSL_CTX_load_verify_locations_f)(SSL_CTX *, const char *, const char *);

SSL_CTX *server_ssl_ctx;
SSL_CTX *client_ssl_ctx;

static void *ssl_dl;
static int ssl_load_result; /* 0 before the first load, then 1 or -1 */
static pthread_mutex_t *ssl_lock_array;
static uint64_t *ssl_lock_count;
static int ssl_lock_n;

/* The current library's single initialiser, behind the two old ones. */
static int (*OPENSSL_init_ssl_f)(uint64_t opts, const void *settings);

static void compat_load_error_strings(void)
{
    OPENSSL_init_ssl_f(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL);
}

static int compat_library_init(void)
{
    return OPENSSL_init_ssl_f(0, NULL);
}

/* The library locks for itself and knows its threads; engines are found
 * by id without a loader of their own. */
static void compat_set_locking_callback(void (*)(int, int, const char *, int)) {}
static int compat_num_locks(void) { return 1; }
static void compat_set_id_callback(unsigned long (*)(void)) {}
static void compat_load_pk11(void) {}

/* One routine to bind: under its own name, else under the current
 * library's name for it (directly, or through a shim when the signature
 * changed), else, where the library does the job itself, a shim. */
typedef struct {
    const char *name;
    void **slot;
    const char *alt;     /* counterpart in the current library, or NULL */
    void **alt_slot;     /* where the counterpart goes when shimmed */
    void *shim;          /* bound when only the counterpart, or nothing, exists */
} ssl_entry_t;

#define SLOT(f) reinterpret_cast<void **>(&f)
#define SHIM(f) reinterpret_cast<void *>(&f)

static const ssl_entry_t ssl_entries[] = {
    {"SSL_load_error_strings", SLOT(SSL_load_error_strings_f), "OPENSSL_init_ssl",
     SLOT(OPENSSL_init_ssl_f), SHIM(compat_load_error_strings)},
    {"SSL_library_init", SLOT(SSL_library_init_f), "OPENSSL_init_ssl", SLOT(OPENSSL_init_ssl_f),
     SHIM(compat_library_init)},
    {"SSL_CTX_new", SLOT(SSL_CTX_new_f), NULL, NULL, NULL},
    {"SSLv23_server_method", SLOT(SSLv23_server_method_f), "TLS_server_method", NULL, NULL},
    {"SSLv23_client_method", SLOT(SSLv23_client_method_f), "TLS_client_method", NULL, NULL},
    {"SSL_write", SLOT(SSL_write_f), NULL, NULL, NULL},
    {"SSL_read", SLOT(SSL_read_f), NULL, NULL, NULL},
    {"SSL_CTX_use_PrivateKey_file", SLOT(SSL_CTX_use_PrivateKey_file_f), NULL, NULL, NULL},
    {"SSL_CTX_use_certificate_chain_file", SLOT(SSL_CTX_use_certificate_chain_file_f), NULL, NULL,
     NULL},
    {"RAND_seed", SLOT(RAND_seed_f), NULL, NULL, NULL},
    {"SSL_get_error", SLOT(SSL_get_error_f), NULL, NULL, NULL},
    {"ERR_error_string", SLOT(ERR_error_string_f), NULL, NULL, NULL},
    {"SSL_accept", SLOT(SSL_accept_f), NULL, NULL, NULL},
    {"SSL_get_fd", SLOT(SSL_get_fd_f), NULL, NULL, NULL},
    {"SSL_get_SSL_CTX", SLOT(SSL_get_SSL_CTX_f), NULL, NULL, NULL},
    {"ERR_get_error", SLOT(ERR_get_error_f), NULL, NULL, NULL},
    {"SSL_connect", SLOT(SSL_connect_f), NULL, NULL, NULL},
    {"SSL_set_fd", SLOT(SSL_set_fd_f), NULL, NULL, NULL},
    {"SSL_new", SLOT(SSL_new_f), NULL, NULL, NULL},
    {"SSL_free", SLOT(SSL_free_f), NULL, NULL, NULL},
    {"SSL_CTX_free", SLOT(SSL_CTX_free_f), NULL, NULL, NULL},
    {"CRYPTO_set_locking_callback", SLOT(CRYPTO_set_locking_callback_f), NULL, NULL,
     SHIM(compat_set_locking_callback)},
    {"CRYPTO_num_locks", SLOT(CRYPTO_num_locks_f), NULL, NULL, SHIM(compat_num_locks)},
    {"CRYPTO_set_id_callback", SLOT(CRYPTO_set_id_callback_f), NULL, NULL,
     SHIM(compat_set_id_callback)},
    {"ENGINE_load_pk11", SLOT(ENGINE_load_pk11_f), NULL, NULL, SHIM(compat_load_pk11)},
    {"ENGINE_by_id", SLOT(ENGINE_by_id_f), NULL, NULL, NULL},
    {"ENGINE_init", SLOT(ENGINE_init_f), NULL, NULL, NULL},
    {"ENGINE_set_default_ciphers", SLOT(ENGINE_set_default_ciphers_f), NULL, NULL, NULL},
    {"SSL_CTX_set_verify", SLOT(SSL_CTX_set_verify_f), NULL, NULL, NULL},
    {"SSL_CTX_load_verify_locations", SLOT(SSL_CTX_load_verify_locations_f), NULL, NULL, NULL},
};

static int bind_entry(const ssl_entry_t *e)
{
    void *addr = dlsym(ssl_dl, e->name);
    if (addr != NULL) {
        *e->slot = addr;
        return 0;
    }
    if (e->alt != NULL) {
        addr = dlsym(ssl_dl, e->alt);
        if (addr == NULL)
            return -1;
        if (e->alt_slot != NULL) {
            *e->alt_slot = addr;
            *e->slot = e->shim;
        } else {
            *e->slot = addr;
        }
        return 0;
    }
    if (e->shim != NULL) {
        *e->slot = e->shim;
        return 0;
    }
    return -1;
}

int load_SSL_lib(void)
{
    if (ssl_load_result != 0)
        return ssl_load_result == 1 ? 0 : -1;
    ssl_load_result = -1;

    ssl_dl = dlopen("libssl.so", RTLD_NOW);
    if (ssl_dl == NULL) {
        const char *err = dlerror();
        char *why = zsprintf("%s", err != NULL ? err : "");
        /* Without the development package only the versioned name exists;
         * a "libssl.so" that exists but does not load is not passed over.
         * The loader words a missing file with the (localised) text of
         * ENOENT. */
        if (why != NULL && strstr(why, strerror(ENOENT)) != NULL)
            ssl_dl = dlopen("libssl.so.3", RTLD_NOW);
        if (ssl_dl == NULL) {
            /* Ends its line, so the next report opens with its timestamp. */
            zprintf("libssl.so could not be loaded: %s\n", why != NULL ? why : "");
            free(why);
            return -1;
        }
        free(why);
    }

    int missing = 0;
    for (const ssl_entry_t &e : ssl_entries) {
        if (bind_entry(&e) != 0) {
            zprintf("The TLS routine \"%s\" is missing from libssl.so\n", e.name);
            missing = 1;
        }
    }
    if (missing)
        return -1;
    ssl_load_result = 1;
    return 0;
}

/* Empties the library's error queue after a step that failed on purpose
 * or without consequence. */
static void clear_errors(void)
{
    while (ERR_get_error_f() != 0) {
    }
}

void ssl_setup_engine(void)
{
    ENGINE_load_pk11_f();
    ENGINE *e = ENGINE_by_id_f("pkcs11");
    if (e == NULL) {
        clear_errors();
        return;
    }
    if (ENGINE_init_f(e))
        ENGINE_set_default_ciphers_f(e);
    else
        clear_errors();
}

void ssl_locking_cb(int mode, int n, const char *, int)
{
    if (n < 0 || n >= ssl_lock_n)
        return;
    if (mode & CRYPTO_LOCK) {
        pthread_mutex_lock(&ssl_lock_array[n]);
        ssl_lock_count[n]++;
    } else {
        pthread_mutex_unlock(&ssl_lock_array[n]);
    }
}

unsigned long ssl_thread_id(void)
{
    return (unsigned long)pthread_self();
}

/* The lock arrays are built on the first preparation and kept: the library
 * may hold the callbacks for the rest of the process. */
static int setup_locks(void)
{
    if (ssl_lock_array != NULL)
        return 0;
    int n = CRYPTO_num_locks_f();
    size_t count = n > 0 ? (size_t)n : 0;
    pthread_mutex_t *locks = count > 0 ? (pthread_mutex_t *)calloc(count, sizeof(*locks)) : NULL;
    if (locks == NULL) {
        warning("SSL_lock_array malloc failed");
        return -1;
    }
    uint64_t *counts = (uint64_t *)calloc(count, sizeof(*counts));
    if (counts == NULL) {
        free(locks);
        warning("SSL_lock_count malloc failed");
        return -1;
    }
    for (size_t i = 0; i < count; i++)
        pthread_mutex_init(&locks[i], NULL);
    ssl_lock_array = locks;
    ssl_lock_count = counts;
    ssl_lock_n = n;
    CRYPTO_set_id_callback_f(ssl_thread_id);
    CRYPTO_set_locking_callback_f(ssl_locking_cb);
    return 0;
}

static int seed_random(void)
{
    unsigned char seed[TGR_SSL_RAND_BYTES];
    int fd = open(TGR_SSL_RAND_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        warning("Opening /dev/urandom failed");
        return -1;
    }
    size_t got = 0;
    while (got < sizeof(seed)) {
        ssize_t n = read(fd, seed + got, sizeof(seed) - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);

    SSL_load_error_strings_f();
    SSL_library_init_f();
    RAND_seed_f(seed, (int)got);
    return 0;
}

int tgrd_setup_server_ctx(void)
{
    if (server_ssl_ctx != NULL) {
        SSL_CTX_free_f(server_ssl_ctx);
        server_ssl_ctx = NULL;
    }
    SSL_CTX *ctx = SSL_CTX_new_f(SSLv23_server_method_f());
    if (ctx == NULL) {
        warning("Failed to create a new SSL CTX");
        return -1;
    }
    if (SSL_CTX_use_certificate_chain_file_f(ctx, TGR_SSL_CERT_FILE) != 1) {
        SSL_CTX_free_f(ctx);
        clear_errors();
        warning("Failed to load certificate chain from file");
        return -1;
    }
    if (SSL_CTX_use_PrivateKey_file_f(ctx, TGR_SSL_KEY_FILE, SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free_f(ctx);
        clear_errors();
        warning("Failed to add the first private key found in file");
        return -1;
    }
    server_ssl_ctx = ctx;
    return 0;
}

int tgrd_setup_client_ctx(void)
{
    if (client_ssl_ctx != NULL) {
        SSL_CTX_free_f(client_ssl_ctx);
        client_ssl_ctx = NULL;
    }
    SSL_CTX *ctx = SSL_CTX_new_f(SSLv23_client_method_f());
    if (ctx == NULL)
        return -1;
    /* A missing trust file leaves nothing to trust: every handshake then
     * fails its verification. */
    if (SSL_CTX_load_verify_locations_f(ctx, TGR_SSL_TRUST_FILE, NULL) != 1)
        clear_errors();
    SSL_CTX_set_verify_f(ctx, SSL_VERIFY_PEER, NULL);
    client_ssl_ctx = ctx;
    return 0;
}

/* Steps shared by both preparations, up to the contexts. */
static int setup_common(void)
{
    if (load_SSL_lib() != 0) {
        warning("load_SSL_lib failed");
        return -1;
    }
    ssl_setup_engine();
    if (setup_locks() != 0)
        return -1;
    return seed_random();
}

int tgrd_setup_SSL(void)
{
    if (setup_common() != 0)
        return -1;
    if (tgrd_setup_server_ctx() != 0) {
        warning("server CTX setup failed");
        return -1;
    }
    if (tgrd_setup_client_ctx() != 0) {
        warning("client CTX setup failed");
        return -1;
    }
    return 0;
}

int tgrd_setup_client_SSL(void)
{
    if (setup_common() != 0)
        return -1;
    if (tgrd_setup_client_ctx() != 0) {
        warning("client CTX setup failed");
        return -1;
    }
    return 0;
}
