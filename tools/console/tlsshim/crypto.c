/* Stands in for "libcrypto.so" (its SONAME) when civetweb loads OpenSSL at run time: it defines
 * nothing, its dependency libcrypto.so.3 answers every look-up. Only the development package
 * provides the unversioned name, and a server must not need that. */
typedef int zovra_crypto_name_only;
