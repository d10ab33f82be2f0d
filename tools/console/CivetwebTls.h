// TLS for the console's civetweb: the stand-ins for the OpenSSL names civetweb loads at run time,
// and the certificate and key, loaded with errors that name the file at fault.
#pragma once

#include <string>

namespace console {

// Loads the stand-ins for "libcrypto.so" and "libssl.so" (once per process) from the private
// folder beside the program and checks that civetweb will find what it needs; false with the
// reason otherwise. Must succeed before civetweb starts a TLS port: a failed look-up there leaves
// it half set up, and the first handshake would crash the process.
bool PrepareCivetwebTls(std::string* error);

// civetweb's init_ssl: the certificate chain and the key (the certificate's file when keyFile is
// empty) into its SSL_CTX, TLS 1.2 at least.
bool LoadTlsFiles(void* sslContext, const std::string& certFile, const std::string& keyFile, std::string* error);

}  // namespace console
