// camsim recordings: range replies and the scripted transfer forms.
#include "camsim/RecordingService.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"

namespace camsim {

// Shared by the service and its route handlers, under lock. The files are kept by path, but the
// pace, length, stall and cut settings apply to all of them.
struct RecordingService::State {
    mutable std::mutex lock;
    struct File {
        uint64_t leadIn = 0;  // filler bytes before the stored ones
        // A request copies this pointer, not the contents, so replacing the file during a transfer
        // leaves that transfer on the old bytes.
        std::shared_ptr<const std::string> bytes;
        uint64_t Size() const { return leadIn + bytes->size(); }
    };
    std::map<std::string, File> files;
    size_t pieceBytes = 0;
    int delayMs = 0;
    Length length = Length::True;
    int64_t stallAfter = -1;
    int64_t cutAfter = -1;
    int served = 0;
};

namespace {

constexpr char kFiller = '\x5A';

// The first byte of a "bytes=N-" range; 0 without one (a malformed range is ignored, as servers do).
bool RangeStart(const HttpRequest& request, uint64_t* start) {
    std::string value = request.Header("Range");
    if (value.rfind("bytes=", 0) != 0) return false;
    value = value.substr(6);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    // Digits and then a dash are required. "bytes=100-199" gives 100 and the end is not used;
    // "bytes=-500" is read as one signed number with no dash left after it, so it counts as no
    // range.
    if (end == value.c_str() || *end != '-') return false;
    *start = n;
    return true;
}

// Works from a snapshot taken under the lock and sends without it, so a slow or stalled transfer
// blocks neither the setters nor other requests.
void Serve(RecordingService::State& state, const HttpRequest& request, Connection& connection) {
    RecordingService::State::File file;
    // State cannot be copied whole because of its mutex, so this local one takes the settings
    // field by field.
    RecordingService::State script;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        auto it = state.files.find(request.path);
        if (it != state.files.end()) file = it->second;
        script.pieceBytes = state.pieceBytes;
        script.delayMs = state.delayMs;
        script.length = state.length;
        script.stallAfter = state.stallAfter;
        script.cutAfter = state.cutAfter;
    }
    // This has to come before Size(), which dereferences bytes.
    if (file.bytes == nullptr) {
        HttpService::Reply(connection, "404 Not Found", "text/plain", "no such recording\n");
        return;
    }
    uint64_t start = 0;
    const bool ranged = RangeStart(request, &start);
    const uint64_t fileSize = file.Size();
    // Past this point start is below the size of a ranged file, so neither fileSize - start nor
    // fileSize - 1 can wrap around; a range on an empty file ends here.
    if (ranged && start >= fileSize) {
        HttpService::Reply(connection, "416 Range Not Satisfiable", "text/plain", "",
                           "Content-Range: bytes */" + std::to_string(fileSize) + "\r\n");
        return;
    }
    const uint64_t bodySize = fileSize - start;
    std::string head = ranged ? "HTTP/1.0 206 Partial Content\r\n" : "HTTP/1.0 200 OK\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (ranged) {
        // The last position is inclusive: from 40 in a 100-byte file this reads 40-99/100, for a
        // body of 60.
        head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(fileSize - 1) + "/" +
                std::to_string(fileSize) + "\r\n";
    }
    using Length = RecordingService::Length;
    // Changes the header alone; the loop below sends the same body whatever is announced. For a
    // body of 60, Half says 30 and Double 120.
    switch (script.length) {
        case Length::True: head += "Content-Length: " + std::to_string(bodySize) + "\r\n"; break;
        case Length::Absent: break;
        case Length::Zero: head += "Content-Length: 0\r\n"; break;
        case Length::Half: head += "Content-Length: " + std::to_string(bodySize / 2) + "\r\n"; break;
        case Length::Double: head += "Content-Length: " + std::to_string(bodySize * 2) + "\r\n"; break;
    }
    head += "Connection: close\r\n\r\n";
    if (!connection.Send(head.data(), head.size())) return;

    uint64_t limit = bodySize;
    // The lowest of body size, stall and cut wins: 1000, 300 and 500 give a limit of 300. Both
    // offsets count from the first body byte sent, not from the start of the file.
    if (script.stallAfter >= 0 && static_cast<uint64_t>(script.stallAfter) < limit) limit = script.stallAfter;
    if (script.cutAfter >= 0 && static_cast<uint64_t>(script.cutAfter) < limit) limit = script.cutAfter;
    const size_t piece = script.pieceBytes > 0 ? script.pieceBytes : 1 << 20;
    // One piece of filler is sent repeatedly, so a long lead-in costs no more memory than this.
    const std::string filler(piece, kFiller);
    for (uint64_t sent = 0; sent < limit;) {
        size_t n = static_cast<size_t>(limit - sent < piece ? limit - sent : piece);
        const uint64_t at = start + sent;
        bool ok;
        if (at < file.leadIn) {
            // Ends the piece where the lead-in ends, so one send never mixes filler and stored
            // bytes. With a lead-in of 10000000, a start of 9999990 and pieces of 1024, the first
            // send is 10 bytes and the next begins at stored byte 0.
            if (n > file.leadIn - at) n = static_cast<size_t>(file.leadIn - at);
            ok = connection.Send(filler.data(), n);
        } else {
            ok = connection.Send(file.bytes->data() + (at - file.leadIn), n);
        }
        if (!ok) return;
        sent += n;
        if (script.delayMs > 0 && sent < limit) {
            // Waits in slices of at most 10 ms, so a lost connection ends the pause early; a delay
            // of 25 is slept as 10, 10 and 5.
            for (int waited = 0; waited < script.delayMs && connection.Alive(); waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(script.delayMs - waited < 10 ? script.delayMs - waited : 10));
            }
        }
    }
    // A stall at or past the end of the body holds the connection too.
    const bool stalled = script.stallAfter >= 0 && limit <= static_cast<uint64_t>(script.stallAfter) &&
                         (script.cutAfter < 0 || script.stallAfter <= script.cutAfter);
    // At equal offsets the stall wins over the cut. A held transfer is not counted as served, even
    // when its whole body went out.
    if (stalled) {
        HoldConnection(connection);
        return;
    }
    if (limit < bodySize) return;  // cut: the service closes the connection
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.served;
}

}  // namespace

// Nothing is routed yet; each added file registers its own path through http_, which therefore has
// to be alive whenever a file is added.
RecordingService::RecordingService(HttpService& http) : http_(http), state_(std::make_shared<State>()) {}

RecordingService::~RecordingService() = default;

void RecordingService::AddFile(const std::string& path, std::string bytes) { Add(path, std::move(bytes), 0); }

void RecordingService::AddRecording(const std::string& path, std::string stream) {
    Add(path, std::move(stream), kStreamOffset);
}

// The file is stored before its path is routed, so the first request already finds it, and the
// lock is released before the call into the web server.
void RecordingService::Add(const std::string& path, std::string bytes, uint64_t leadIn) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->files[path] = State::File{leadIn, std::make_shared<const std::string>(std::move(bytes))};
    }
    std::shared_ptr<State> state = state_;
    http_.Route(path, [state](const HttpRequest& request, Connection& connection) { Serve(*state, request, connection); });
}

// Transfers already running keep the pace they started with.
void RecordingService::SetPace(size_t pieceBytes, int delayMs) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->pieceBytes = pieceBytes;
    state_->delayMs = delayMs;
}

void RecordingService::SetLength(Length length) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->length = length;
}

// Zero stalls straight after the reply header, before any body byte.
void RecordingService::SetStallAfter(int64_t bytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->stallAfter = bytes;
}

void RecordingService::SetCutAfter(int64_t bytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->cutAfter = bytes;
}

int RecordingService::Served() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->served;
}

// Builds the filler in memory, 10000000 bytes of it, with the same byte value the served lead-in
// has.
std::string RecordingService::WithLeadIn(const std::string& stream) {
    return std::string(kStreamOffset, kFiller) + stream;
}

}  // namespace camsim
