// The operator's pages and their scripts and styles, embedded at build time from tools/console/web,
// served with the headers that keep them safe: a Content-Security-Policy allowing only this origin's
// scripts (none inline), no framing, no sniffing.
#pragma once

#include <cstddef>
#include <string>

#include "console/ApiRoutes.h"

namespace console {

struct WebAsset {
    const char* name;  // file name under web/
    const unsigned char* data;
    size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

// A page ("/", "/live", ...) or an asset ("/web/NAME"); false when the path is neither.
bool ServeWebAsset(const HttpRequest& request, HttpResponse* response);

}  // namespace console
