// HTTP session body rate: a 64 MiB file read from a real web server (lighttpd on loopback) in the
// download's 2047-byte pieces through HttpSession, next to libcurl's own easy transfer of the same
// file into a discarding write callback, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "../tests/support/LighttpdPeer.h"
#include "BenchFigures.h"
#include "platform/HttpSession.h"

namespace {

// Size of the served file, which both benchmarks also use to check that a transfer was complete
// and to turn iterations into a byte rate. The two fetch the same URL from one shared server, and
// main sets their rates side by side.
constexpr size_t kFileSize = 64u << 20;

// The static local is built on the first call, so whichever benchmark runs first starts the server
// outside its timed loop. A failed start is kept as null and not retried, so callers must check
// the pointer.
testsupport::LighttpdPeer* Server() {
    static std::unique_ptr<testsupport::LighttpdPeer> server = [] {
        auto peer = std::make_unique<testsupport::LighttpdPeer>();
        std::string body(kFileSize, '\0');
        // The cast keeps the low 8 bits, so i = 9 gives 279, stored as 23, and the pattern repeats
        // every 256 bytes.
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31);
        peer->AddFile("record/clip.264", body);
        if (!peer->Start("127.0.0.1")) peer.reset();
        return peer;
    }();
    return server.get();
}

void BM_HttpSessionPieces(benchmark::State& state) {
    auto* server = Server();
    if (server == nullptr) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    char piece[2047];
    for (auto _ : state) {
        // A new session each iteration puts the request set-up inside the timing, as the baseline
        // does with its new easy handle.
        zovra::platform::HttpSession http;
        http.SetHttp10(true);
        if (http.Open(server->Url("/record/clip.264")) != zovra::platform::HttpResult::Ok) {
            state.SkipWithError("request failed");
            return;
        }
        size_t total = 0;
        // Zero and negative results both end the loop, so only the total tells a full body from a
        // broken one. A full body takes at least 32785 reads: 32784 of 2047 bytes, then 16 bytes.
        int got = 0;
        while ((got = http.Read(piece, sizeof piece)) > 0) total += static_cast<size_t>(got);
        if (total != kFileSize) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// libcurl aborts the transfer if the callback returns anything but the number of bytes it was
// handed.
size_t Discard(char*, size_t size, size_t count, void* total) {
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

void BM_CurlEasyBaseline(benchmark::State& state) {
    auto* server = Server();
    if (server == nullptr) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    const std::string url = server->Url("/record/clip.264");
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        size_t total = 0;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // Same protocol version as the session's SetHttp10, to keep the comparison even.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (total != kFileSize) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Wall-clock time counts the waits on the socket, which CPU time would miss.
BENCHMARK(BM_HttpSessionPieces)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlEasyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter("bytes_per_second");
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    const double session = reporter.Figure("HttpSessionPieces");
    const double curl = reporter.Figure("CurlEasyBaseline");
    // A benchmark without a positive figure drops the comparison line, which also avoids a
    // meaningless ratio.
    if (session > 0 && curl > 0) {
        benchsupport::PrintResult("HTTP session body, 2047-byte reads (MiB/s)", session / (1 << 20),
                                  curl / (1 << 20), "-");
    }
    return 0;
}
