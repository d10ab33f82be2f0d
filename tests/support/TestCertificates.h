// Test helper: a throwaway CA and the certificates it signs, made with the openssl program in a
// test's folder (EC P-256 keys: quick to make).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"

namespace testsupport {

// Runs openssl with args in folder; true when it ended within 10 s (its output in openssl.log).
inline bool OpenSsl(const std::filesystem::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    zovra::platform::ChildProcess run;
    if (!run.Start(args, (folder / "openssl.log").string())) return false;
    for (int i = 0; i < 1000 && run.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !run.Running();
}

// A test CA in folder: NAME.pem and NAME.key.
inline bool MakeCa(const std::filesystem::path& folder, const std::string& name) {
    const std::string base = (folder / name).string();
    return OpenSsl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", base + ".key", "-out", base + ".pem", "-subj", "/CN=" + name, "-days", "2"});
}

// A certificate the CA signs for CN=name (NAME.pem, NAME.key), with an IP address as subject
// alternative name when ip is set.
inline bool MakeCertificate(const std::filesystem::path& folder, const std::string& ca, const std::string& name,
                            const std::string& ip) {
    const std::string base = (folder / name).string(), caBase = (folder / ca).string();
    std::vector<std::string> request{"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                     "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name};
    if (!ip.empty()) request.insert(request.end(), {"-addext", "subjectAltName=IP:" + ip});
    return OpenSsl(folder, request) &&
           OpenSsl(folder, {"x509", "-req", "-in", base + ".csr", "-CA", caBase + ".pem", "-CAkey", caBase + ".key",
                            "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-copy_extensions", "copy"});
}

}  // namespace testsupport
