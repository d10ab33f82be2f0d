// Test helper: what a lighttpd test server asks for, and its configuration: the common base of
// the Linux and the Windows LighttpdPeer (which differ in how they start and stop the program).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class LighttpdSite {
public:
    // method "basic" or "digest"; every request below prefix needs user/password.
    void RequireAuth(const std::string& prefix, const std::string& method, const std::string& user,
                     const std::string& password) {
        auth_.push_back(Rule{prefix, method});
        users_ += user + ":" + password + "\n";
    }

protected:
    // Writes a file below root (relative path, folders created).
    static void AddFileBelow(const std::filesystem::path& root, const std::string& relative, const std::string& bytes) {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // The plain user file's contents.
    const std::string& Users() const { return users_; }

    // The configuration of a server at address:port serving root, its logs and user file in
    // folder (both as the server names them).
    std::string Config(const std::string& root, const std::string& folder, const std::string& address,
                       uint16_t port) const {
        std::ostringstream conf;
        conf << "server.document-root = \"" << root << "\"\n"
             << "server.bind = \"" << address << "\"\n"
             << "server.port = " << port << "\n"
             << "server.errorlog = \"" << folder << "/error.log\"\n"
             << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
             << "accesslog.filename = \"" << folder << "/access.log\"\n"
             << "accesslog.format = \"%m %U%q %>s %b\"\n"
             << "mimetype.assign = (\".jpg\" => \"image/jpeg\", \"\" => \"application/octet-stream\")\n"
             << "auth.backend = \"plain\"\n"
             << "auth.backend.plain.userfile = \"" << folder << "/users\"\n";
        if (!auth_.empty()) {
            conf << "auth.require = (\n";
            for (size_t i = 0; i < auth_.size(); ++i) {
                conf << "  \"" << auth_[i].prefix << "\" => (\"method\" => \"" << auth_[i].method
                     << "\", \"realm\" => \"zovra\", \"require\" => \"valid-user\")" << (i + 1 < auth_.size() ? "," : "")
                     << "\n";
            }
            conf << ")\n";
        }
        return conf.str();
    }

    static std::string ReadText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    struct Rule {
        std::string prefix;
        std::string method;
    };
    std::vector<Rule> auth_;
    std::string users_;
};

}  // namespace testsupport
