/* Stands in for "libssl.so" (its SONAME) when civetweb loads OpenSSL at run time: everything
 * civetweb looks up resolves in libssl.so.3 below it, except SSL_get_peer_certificate, which
 * OpenSSL 3 only exports under its new name (same reference counting). */
struct ssl_st;
struct x509_st;

struct x509_st* SSL_get1_peer_certificate(const struct ssl_st* ssl);

__attribute__((visibility("default"))) struct x509_st* SSL_get_peer_certificate(const struct ssl_st* ssl);

struct x509_st* SSL_get_peer_certificate(const struct ssl_st* ssl) { return SSL_get1_peer_certificate(ssl); }
