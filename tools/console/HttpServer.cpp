// civetweb glue.
#include "console/HttpServer.h"

#include <civetweb.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "console/CivetwebTls.h"
#include "console/WebAssets.h"
#include "platform/Socket.h"

namespace console {

namespace {

// Runs the console's HTTP side on civetweb. Start launches the server and its worker threads; each
// request arrives through Handler in Serve, which copies it into an HttpRequest, tries the web
// assets and then the API routes. The reply goes out whole, in chunks, or as an endless event
// stream that ServeLive feeds from the store and then the fan-out. Stop must end those streams
// before civetweb can finish. Requests run at the same time on several threads.
constexpr long long kMaxBody = 1024 * 1024;

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return status < 400 ? "OK" : "Error";
    }
}

// civetweb takes a C function, so the object travels as the user pointer. The non-zero status
// returned tells civetweb the request was handled.
int Handler(struct mg_connection* conn, void* self) { return static_cast<HttpServer*>(self)->Serve(conn); }

// False means the client is gone or the write fell short; ServeLive ends its stream on it.
bool WriteAll(struct mg_connection* conn, const std::string& bytes) {
    return bytes.empty() || mg_write(conn, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

// extra holds complete header lines, each ending in CRLF, that frame the body: its length,
// chunking or closing. The blank line that ends the head is added here.
std::string Head(const HttpResponse& r, const std::string& extra) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
    if (r.status != 204) head += "Content-Type: " + r.contentType + "\r\n";
    head += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    if (r.contentType.rfind("application/json", 0) == 0) head += "Cache-Control: no-store\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    return head + extra + "\r\n";
}

}  // namespace

HttpServer::HttpServer(ApiRoutes& routes, Store& store, LiveFanout& fanout)
    : routes_(routes), store_(store), fanout_(fanout) {}

HttpServer::~HttpServer() { Stop(); }

// Returns false with *error set when TLS or the listener cannot start. The TLS file names must be
// stored before mg_start, which calls InitTls while it runs.
bool HttpServer::Start(const std::string& listen, const HttpConfig& config, int threads, std::string* error) {
    std::string ports = listen;
    if (config.tls()) {
        if (mg_check_feature(2) == 0) {
            *error = "this civetweb has no TLS support";
            return false;
        }
        if (!PrepareCivetwebTls(error)) return false;
        ports += "s";
        certFile_ = config.certFile;
        keyFile_ = config.keyFile;
    }
    // A live stream holds its worker thread for as long as it is open, so this number also limits
    // how many clients can watch at once.
    const std::string threadCount = std::to_string(std::max(threads, 4));
    // Holds bare pointers into ports and threadCount, so both strings must live until mg_start
    // returns; the null entry ends the list.
    std::vector<const char*> options = {"listening_ports", ports.c_str(), "num_threads", threadCount.c_str(),
                                        "request_timeout_ms", "30000", "enable_keep_alive", "yes"};
    options.push_back(nullptr);
    mg_callbacks callbacks{};
    // The certificate and key go in through OpenSSL here, so a bad file is named in the error.
    callbacks.init_ssl = [](void* sslContext, void* self) { return static_cast<HttpServer*>(self)->InitTls(sslContext); };
    tlsError_.clear();
    ctx_ = mg_start(&callbacks, this, options.data());
    if (ctx_ == nullptr) {
        *error = !tlsError_.empty() ? tlsError_
                                    : "cannot listen on " + listen + (config.tls() ? " (address in use, or TLS could not start)" : " (address in use?)");
        return false;
    }
    mg_set_request_handler(ctx_, "/", Handler, this);
    // Asks for the port really bound, which differs from the configured one when that is 0. Stop
    // needs it to connect.
    mg_server_port info[4];
    const int n = mg_get_server_ports(ctx_, 4, info);
    port_ = n > 0 ? info[0].port : 0;
    address_ = listen.substr(0, listen.rfind(':'));
    return true;
}

// 1 tells civetweb the certificate is already loaded, and -1 makes mg_start fail; 0 would have it
// load one itself.
int HttpServer::InitTls(void* sslContext) { return LoadTlsFiles(sslContext, certFile_, keyFile_, &tlsError_) ? 1 : -1; }

// The order matters: mg_stop waits for the workers, and one inside ServeLive returns only after
// stopping_ is set and its client is woken by CloseAll. A second call does nothing, as ctx_ is
// null by then.
void HttpServer::Stop() {
    if (ctx_ == nullptr) return;
    stopping_ = true;
    fanout_.CloseAll();
    // civetweb's listener polls in 2 s steps; a connection of our own wakes it so the stop is prompt.
    std::thread nudge([this] {
        // Gives mg_stop, called below on the other thread, time to begin before the connection
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint32_t ip = 0;
        if (address_ == "0.0.0.0" || !zovra::platform::ParseIpv4(address_.c_str(), &ip)) zovra::platform::ParseIpv4("127.0.0.1", &ip);
        zovra::platform::ConnectTcp(ip, static_cast<uint16_t>(port_), 500, zovra::platform::SocketScope::Unmanaged);
    });
    mg_stop(ctx_);
    nudge.join();
    ctx_ = nullptr;
}

int HttpServer::Serve(struct mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    HttpRequest request;
    request.method = info->request_method != nullptr ? info->request_method : "";
    request.path = info->local_uri != nullptr ? info->local_uri : "/";
    request.query = info->query_string != nullptr ? info->query_string : "";
    request.remote = info->remote_addr;
    for (int i = 0; i < info->num_headers; ++i) {
        std::string name = info->http_headers[i].name != nullptr ? info->http_headers[i].name : "";
        // Header names are case-insensitive, so they are stored in lowercase and must be looked up
        // that way. Of a repeated header the last value stays.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        request.headers[name] = info->http_headers[i].value != nullptr ? info->http_headers[i].value : "";
    }
    // Closes the connection because the rest of the body is still unread and would be taken for
    // the next request.
    auto tooLarge = [conn] {
        HttpResponse r;
        r.status = 413;
        r.body = "{\"error\": \"too_large\", \"message\": \"request bodies are at most 1 MiB\"}";
        WriteAll(conn, Head(r, "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n") + r.body);
        return 413;
    };
    // Refuses by the declared length before reading. A chunked body declares none, so the loop
    // below counts the bytes as well.
    if (info->content_length > kMaxBody) return tooLarge();
    char buffer[8192];
    for (;;) {
        const int n = mg_read(conn, buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
        if (static_cast<long long>(request.body.size()) > kMaxBody) return tooLarge();
    }
    HttpResponse response;
    if (!ServeWebAsset(request, &response)) response = routes_.Handle(request);
    if (response.live) {
        ServeLive(conn, response);
        return 200;
    }
    if (response.stream) {
        WriteAll(conn, Head(response, "Transfer-Encoding: chunked\r\nConnection: close\r\n"));
        // The callback returns false once the client is gone. A chunk must not be empty, as a zero
        // length marks the end of the body.
        const bool complete = response.stream([conn](const std::string& chunk) {
            return mg_send_chunk(conn, chunk.data(), static_cast<unsigned>(chunk.size())) > 0;
        });
        // A failed export ends without the closing chunk, so the client sees it cut short.
        if (complete) mg_send_chunk(conn, "", 0);
        return response.status;
    }
    const std::string head =
        Head(response, response.status == 204 ? std::string() : "Content-Length: " + std::to_string(response.body.size()) + "\r\n");
    WriteAll(conn, head);
    // HEAD gets the same headers, including the length of the body it does not receive.
    if (request.method != "HEAD") WriteAll(conn, response.body);
    return response.status;
}

// Sends the stored rows after liveAfter, then whatever the fan-out delivers, until the client
// leaves, falls behind or the server stops. A negative liveAfter skips the replay and lets every
// stored id through.
void HttpServer::ServeLive(struct mg_connection* conn, const HttpResponse& response) {
    HttpResponse head;
    head.contentType = "text/event-stream";
    head.headers.push_back({"Cache-Control", "no-cache"});
    if (!WriteAll(conn, Head(head, "Connection: close\r\n")) || !WriteAll(conn, "retry: 2000\n\n")) return;
    // Join before the replay so nothing falls between the two; ids already sent are skipped.
    std::shared_ptr<LiveFanout::Client> client = fanout_.Join();
    // Ids up to here came from the replay; the fan-out's copies of them are skipped. Later ids
    // pass in the fan-out's order (a row committed late may come after a higher id).
    int64_t replayed = response.liveAfter;
    // Returns false only when a write fails; a skipped update counts as sent, so the stream stays
    // open. The payload must be a single line, since a line break would end the data field.
    auto send = [&](int64_t id, const std::string& kind, const std::string& payload) {
        // Id 0: a track update, not stored, so without an id (a reconnect does not replay it);
        // only for clients that asked, as they are many.
        if (id == 0) return !response.liveUpdates || WriteAll(conn, "event: " + kind + "\ndata: " + payload + "\n\n");
        return WriteAll(conn, "id: " + std::to_string(id) + "\nevent: " + kind + "\ndata: " + payload + "\n\n");
    };
    bool open = true;
    if (response.liveAfter >= 0) {
        // Reads at most 100 pages of 500 rows, 50000 in all; a page that is not full is the last.
        for (int pages = 0; open && pages < 100; ++pages) {
            std::vector<LiveRow> rows;
            SqlError error;
            if (!store_.LiveAfter(replayed, 500, &rows, &error) || rows.empty()) break;
            for (const LiveRow& r : rows) {
                open = open && send(r.id, r.kind, r.payload);
                replayed = r.id;
            }
            if (rows.size() < 500) break;
        }
    }
    LiveItem item;
    while (open && !stopping_) {
        if (client->Next(&item, 15000)) {
            // With the replay ended at 120, the fan-out's copy of 118 is skipped and 121 is sent.
            if (item.id == 0 || item.id > replayed) open = send(item.id, item.kind, item.payload);
        } else if (client->Dropped()) {
            break;  // fell behind: the client reconnects with Last-Event-ID
        } else {
            // A line starting with a colon is a comment that clients ignore. Writing it on a quiet
            // stream also reveals a closed connection, which frees the thread.
            open = WriteAll(conn, ": keep-alive\n\n");
        }
    }
    fanout_.Leave(client);
}

}  // namespace console
