// Test helper, Windows build: lighttpd is a Linux program that a Windows test cannot start, so the
// tests against a real web server skip; camsim's own web server still answers the HTTP tests.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class LighttpdPeer {
public:
    static bool Available() { return false; }
    std::string Root() const { return {}; }
    void AddFile(const std::string&, const std::string&) const {}
    void RequireAuth(const std::string&, const std::string&, const std::string&, const std::string&) {}
    bool Start(const std::string&, uint16_t = 0) { return false; }
    void Stop() {}
    uint16_t Port() const { return 0; }
    std::string Url(const std::string&) const { return {}; }
    std::string ErrorLog() const { return {}; }
    std::string AccessLog() const { return {}; }
};

}  // namespace testsupport
