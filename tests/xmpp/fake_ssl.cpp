/* An incomplete TLS library for the binding tests: every routine the
 * client binds except SSL_get_SSL_CTX, none of them usable. The crypto
 * routines come from the real crypto library it links. */
extern "C" {
#define STUB(name) void name(void) {}
STUB(OPENSSL_init_ssl)
STUB(SSL_CTX_new)
STUB(TLS_server_method)
STUB(TLS_client_method)
STUB(SSL_write)
STUB(SSL_read)
STUB(SSL_CTX_use_PrivateKey_file)
STUB(SSL_CTX_use_certificate_chain_file)
STUB(SSL_get_error)
STUB(SSL_accept)
STUB(SSL_get_fd)
STUB(SSL_connect)
STUB(SSL_set_fd)
STUB(SSL_new)
STUB(SSL_free)
STUB(SSL_CTX_free)
STUB(SSL_CTX_set_verify)
STUB(SSL_CTX_load_verify_locations)
}
