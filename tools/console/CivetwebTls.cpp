// The stand-ins are found by full path and loaded local to themselves, so nothing else in the
// process sees their names; civetweb's dlopen("libssl.so") then matches the loaded SONAME.
#include "console/CivetwebTls.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <mutex>

#include "common/ProcessTools.h"

namespace console {

namespace {

constexpr const char* kCryptoShim = "civetweb-libcrypto.so";
constexpr const char* kSslShim = "civetweb-libssl.so";

// Installed: the private folder relative to the program; in the build tree: beside it.
std::vector<std::filesystem::path> ShimFolders() {
    // The order matters, since the first folder holding both files is used. An unknown program
    // path gives an empty list, and the caller then reports "the program's folder".
    const std::filesystem::path program = tools::SelfExe();
    if (program.empty()) return {};
    const std::filesystem::path folder = program.parent_path();
    return {(folder / ZOVRA_CONSOLE_TLS_RELATIVE).lexically_normal(), folder};
}

std::string OpenSslReason() {
    // Takes the oldest queued error as the reason and drops the rest, so they cannot be mistaken
    // for the result of a later call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no reason given";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A key protected by a passphrase is refused instead of prompting on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

bool PrepareCivetwebTls(std::string* error) {
    // The lock makes concurrent callers wait for one load. ready is set only on success, so a
    // failed call may be repeated.
    static std::mutex mutex;
    static bool ready = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (ready) return true;
    std::string tried;
    for (const std::filesystem::path& folder : ShimFolders()) {
        std::error_code ec;
        // A folder with just one of the two files counts as not found and is listed in the final
        // message.
        if (!std::filesystem::exists(folder / kSslShim, ec) || !std::filesystem::exists(folder / kCryptoShim, ec)) {
            tried += (tried.empty() ? "" : ", ") + folder.string();
            continue;
        }
        // Kept open for the process's life: civetweb holds pointers into them.
        for (const char* shim : {kCryptoShim, kSslShim}) {
            // A file that exists but does not load ends the search; the next folder is not tried.
            if (dlopen((folder / shim).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
                const char* why = dlerror();
                *error = "cannot load " + (folder / shim).string() + ": " + (why != nullptr ? why : "unknown error");
                return false;
            }
        }
        // RTLD_NOLOAD gives a handle only for a library already in the process, so this tests the
        // names without loading anything else from disk.
        void* crypto = dlopen("libcrypto.so", RTLD_NOW | RTLD_NOLOAD);
        void* ssl = dlopen("libssl.so", RTLD_NOW | RTLD_NOLOAD);
        const bool usable = crypto != nullptr && ssl != nullptr && dlsym(ssl, "SSL_get_peer_certificate") != nullptr &&
                            dlsym(crypto, "ERR_get_error") != nullptr;
        if (!usable) {
            *error = "the OpenSSL stand-ins in " + folder.string() + " do not answer civetweb's look-ups";
            return false;
        }
        ready = true;
        return true;
    }
    *error = std::string("TLS needs ") + kSslShim + " and " + kCryptoShim + " (installed with zovra-console); not found in " +
             (tried.empty() ? "the program's folder" : tried);
    return false;
}

bool LoadTlsFiles(void* sslContext, const std::string& certFile, const std::string& keyFile, std::string* error) {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
    const std::string& key = keyFile.empty() ? certFile : keyFile;
    // The check at the end reads this thread's error queue, so errors left by earlier calls must
    // go first.
    ERR_clear_error();
    SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        *error = "TLS: cannot require TLS 1.2: " + OpenSslReason();
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        *error = "TLS: cannot use the certificate " + certFile + ": " + OpenSslReason();
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        const unsigned long code = ERR_peek_error();
        // A key that does not match the certificate is let through here with its error still
        // queued; the next check reports it in clearer words.
        if (ERR_GET_LIB(code) != ERR_LIB_X509 || ERR_GET_REASON(code) != X509_R_KEY_VALUES_MISMATCH) {
            *error = "TLS: cannot use the key " + key + " (PEM, without a passphrase): " + OpenSslReason();
            return false;
        }
    }
    if (ERR_peek_error() != 0 || SSL_CTX_check_private_key(ctx) != 1) {
        *error = "TLS: the key " + key + " does not belong to the certificate " + certFile;
        ERR_clear_error();
        return false;
    }
    return true;
}

}  // namespace console
