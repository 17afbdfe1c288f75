#ifndef TARN_UTIL_SSL_CONNECTION_H
#define TARN_UTIL_SSL_CONNECTION_H
/*
 * Run-time binding of the TLS library. The XMPP clients do not link
 * OpenSSL: load_SSL_lib opens "libssl.so" (or, where only the run-time
 * package is installed, "libssl.so.3") and binds every routine by name;
 * without the library every TLS exchange fails while everything else works.
 * Routines that the current library generation no longer exports (the
 * library initialisers, the version-flexible methods, the locking
 * callbacks, the engine loader) are bound to their present counterparts or
 * satisfied by the library itself.
 *
 * State is per process. Preparation runs on the main flow before any TLS
 * traffic; the bound routines may then be called from any thread.
 */
#include <stddef.h>
#include <stdint.h>

/* The library's own opaque types (same tags as its headers). */
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_method_st SSL_METHOD;
typedef struct engine_st ENGINE;

#define TGR_SSL_CERT_FILE "/var/opt/KVRNtgr/server.crt"
#define TGR_SSL_KEY_FILE "/var/opt/KVRNtgr/server.key"
#define TGR_SSL_RAND_FILE "/dev/urandom"
#define TGR_SSL_RAND_BYTES 1024
/* Certificates a client trusts for the daemon it talks to. */
#define TGR_SSL_TRUST_FILE TGR_SSL_CERT_FILE

/* The bound routines; valid only after load_SSL_lib returned 0. */
extern void (*SSL_load_error_strings_f)(void);
extern int (*SSL_library_init_f)(void);
extern SSL_CTX *(*SSL_CTX_new_f)(const SSL_METHOD *method);
extern const SSL_METHOD *(*SSLv23_server_method_f)(void);
extern const SSL_METHOD *(*SSLv23_client_method_f)(void);
extern int (*SSL_write_f)(SSL *ssl, const void *buf, int num);
extern int (*SSL_read_f)(SSL *ssl, void *buf, int num);
extern int (*SSL_CTX_use_PrivateKey_file_f)(SSL_CTX *ctx, const char *file, int type);
extern int (*SSL_CTX_use_certificate_chain_file_f)(SSL_CTX *ctx, const char *file);
extern void (*RAND_seed_f)(const void *buf, int num);
extern int (*SSL_get_error_f)(const SSL *ssl, int ret);
extern char *(*ERR_error_string_f)(unsigned long e, char *buf);
extern int (*SSL_accept_f)(SSL *ssl);
extern int (*SSL_get_fd_f)(const SSL *ssl);
extern SSL_CTX *(*SSL_get_SSL_CTX_f)(const SSL *ssl);
extern unsigned long (*ERR_get_error_f)(void);
extern int (*SSL_connect_f)(SSL *ssl);
extern int (*SSL_set_fd_f)(SSL *ssl, int fd);
extern SSL *(*SSL_new_f)(SSL_CTX *ctx);
extern void (*SSL_free_f)(SSL *ssl);
extern void (*SSL_CTX_free_f)(SSL_CTX *ctx);
extern void (*CRYPTO_set_locking_callback_f)(void (*cb)(int mode, int n, const char *file, int line));
extern int (*CRYPTO_num_locks_f)(void);
extern void (*CRYPTO_set_id_callback_f)(unsigned long (*cb)(void));
extern void (*ENGINE_load_pk11_f)(void);
extern ENGINE *(*ENGINE_by_id_f)(const char *id);
extern int (*ENGINE_init_f)(ENGINE *e);
extern int (*ENGINE_set_default_ciphers_f)(ENGINE *e);
/* Peer verification of the client context. */
extern void (*SSL_CTX_set_verify_f)(SSL_CTX *ctx, int mode, int (*cb)(int ok, void *store));
extern int (*SSL_CTX_load_verify_locations_f)(SSL_CTX *ctx, const char *file, const char *dir);

/* The contexts built by the preparation; NULL until then. The server
 * context carries the daemon's certificate chain and key; the client
 * context verifies the peer against TGR_SSL_TRUST_FILE. */
extern SSL_CTX *server_ssl_ctx;
extern SSL_CTX *client_ssl_ctx;

/* Opens the TLS library and binds its routines, once per process: 0 when
 * every routine is bound, else -1 ("libssl.so could not be loaded: ..." or
 * one line per missing routine through zprintf). Later calls return the
 * first call's outcome without printing. */
int load_SSL_lib(void);

/* The whole preparation of the daemon's side and the client's side:
 * library, engine, locks, random seed, the server context (reads the
 * certificate chain and the private key) and the client context. 0, or -1
 * after one warning naming the failed step. The caller raises the
 * file-access privileges around it. */
int tgrd_setup_SSL(void);

/* The preparation a client needs: as tgrd_setup_SSL without the server
 * context, so the daemon's private key is never read. */
int tgrd_setup_client_SSL(void);

/* Context builders (library loaded and started): 0 or -1 after their
 * warnings. A rebuild replaces the previous context. */
int tgrd_setup_server_ctx(void);
int tgrd_setup_client_ctx(void);

/* Makes the "pkcs11" engine the default cipher provider when it exists and
 * initialises; otherwise nothing changes. */
void ssl_setup_engine(void);

/* The callbacks handed to the library's thread support. */
void ssl_locking_cb(int mode, int n, const char *file, int line);
unsigned long ssl_thread_id(void);

#endif
