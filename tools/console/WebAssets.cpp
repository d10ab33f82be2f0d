// Pages and assets.
#include "console/WebAssets.h"

#include <cstring>

namespace console {

namespace {

// Every page but the login is page.html with its name and title; its script builds the rest.
struct Page {
    const char* name;
    const char* title;
};
constexpr Page kPages[] = {{"live", "Live wall"}, {"fevers", "Fevers"}, {"history", "History"}, {"cameras", "Cameras"},
                           {"users", "Users and audit log"}};

// Pictures come from the API (same origin) or as blobs; no script, style or connection elsewhere.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "media-src 'self' blob: data:; font-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

const char* ContentType(const std::string& name) {
    auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

void Substitute(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

const WebAsset* Find(const std::string& name) {
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        if (name == kWebAssets[i].name) return &kWebAssets[i];
    }
    return nullptr;
}

}  // namespace

bool ServeWebAsset(const HttpRequest& request, HttpResponse* response) {
    if (request.method != "GET" && request.method != "HEAD") return false;
    const std::string& path = request.path;
    std::string name;
    if (path == "/") {
        response->status = 302;
        response->contentType = "text/plain; charset=utf-8";
        response->body = "see /live\n";
        response->headers.push_back({"Location", "/live"});
        return true;
    }
    const Page* page = nullptr;
    for (const Page& p : kPages) {
        if (path == std::string("/") + p.name) page = &p;
    }
    if (page != nullptr) {
        name = "page.html";
    } else if (path == "/login") {
        name = "login.html";
    } else if (path.rfind("/web/", 0) == 0) {
        // Names are looked up in the embedded table, never opened as files: no path can leave it.
        name = path.substr(5);
    }
    const WebAsset* asset = name.empty() ? nullptr : Find(name);
    if (asset == nullptr) return false;
    response->status = 200;
    response->contentType = ContentType(name);
    response->body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    if (page != nullptr) {
        Substitute(&response->body, "@PAGE@", page->name);
        Substitute(&response->body, "@TITLE@", page->title);
    }
    response->headers.push_back({"Content-Security-Policy", kPolicy});
    response->headers.push_back({"X-Frame-Options", "DENY"});
    response->headers.push_back({"Cross-Origin-Opener-Policy", "same-origin"});
    // Small files that change with the program: revalidate rather than run an old script.
    response->headers.push_back({"Cache-Control", "no-cache"});
    return true;
}

}  // namespace console
