// AVI conversion worker.
#include "media/CThreadConvert.h"

#include <cstring>
#include <new>

#include "media/NalSplitter.h"
#include "media/NalTypes.h"
#include "platform/File.h"

namespace zovra {

namespace {
constexpr char kCompression[4] = {'X', '2', '6', '4'};
constexpr uint16_t kBitsPerPixel = 16;
}  // namespace

// The state of one run's output.
struct CThreadConvert::Output {
    size_t keyLength = 0;     // h: parameter sets waiting for their IDR picture
    bool fileOpen = false;    // a file counts as open also when opening it failed
    bool numbered = false;
    int counter = 0;
    SpsInfo last;
};

CThreadConvert::CThreadConvert()
    : unit_(new (std::nothrow) uint8_t[kBufferSize]), key_(new (std::nothrow) uint8_t[kBufferSize]) {}

CThreadConvert::~CThreadConvert() { Stop(); }

bool CThreadConvert::SetInput(const std::string& name) {
    input_ = name;
    platform::File file;
    if (!file.OpenRead(name)) return false;
    file.Close();
    Start();
    return true;
}

int32_t CThreadConvert::GetProgress() const {
    std::lock_guard<std::mutex> guard(progressLock_);
    return progress_;
}

void CThreadConvert::SetProgress(int32_t value) {
    std::lock_guard<std::mutex> guard(progressLock_);
    progress_ = value;
}

std::string CThreadConvert::OutputName(const std::string& input, int counter) {
    if (counter == 0) return input.size() >= 4 ? input.substr(0, input.size() - 4) + "avi" : input + ".avi";
    const std::string base = input.size() >= 5 ? input.substr(0, input.size() - 5) : input;
    return base + "_" + std::to_string(counter) + ".avi";
}

void CThreadConvert::OpenNext(Output& out) {
    std::string name;
    if (out.numbered) {
        name = OutputName(input_, ++out.counter);
        out.numbered = false;
    } else {
        name = OutputName(input_, 0);
    }
    // A file that fails to open or to take its stream loses its frames quietly; the conversion
    // goes on.
    if (writer_.Open(name)) {
        writer_.CreateVideoStream(kCompression, out.last.width, out.last.height, kBitsPerPixel, out.last.frameRate);
    }
    out.fileOpen = true;
}

void CThreadConvert::WriteVideoFrame(Output& out, const uint8_t* data, size_t length, bool key) {
    if (!out.fileOpen) return;  // before the first SPS
    if (writer_.HasStream() && writer_.FrameCount() > 0) {
        const uint64_t size = writer_.SizeWithFrame(static_cast<uint32_t>(length));
        if ((key && size > softLimit_) || size > hardLimit_) {
            writer_.Close();
            out.numbered = true;
            OpenNext(out);
        }
    }
    writer_.WriteFrame(data, static_cast<uint32_t>(length), key);
}

bool CThreadConvert::AppendToKeyFrame(Output& out, const uint8_t* data, size_t length) {
    // Parameter sets that would not fit with their picture are dropped; the picture still goes.
    if (length > kBufferSize - out.keyLength) return false;
    std::memcpy(key_.get() + out.keyLength, data, length);
    out.keyLength += length;
    return true;
}

void CThreadConvert::HandleSps(Output& out, const uint8_t* unit, size_t length, uint32_t startCode) {
    AppendToKeyFrame(out, unit, length);
    SpsInfo info;
    if (!ParseSps(unit + startCode, length - startCode, &info)) return;  // refused: nothing changes
    if (info.frameRate == 0) info.frameRate = kDefaultFrameRate;
    const bool changed =
        info.width != out.last.width || info.height != out.last.height || info.frameRate != out.last.frameRate;
    if (out.fileOpen && changed) {
        writer_.Close();
        out.fileOpen = false;
        out.numbered = true;
    }
    out.last = info;
    if (!out.fileOpen) OpenNext(out);
}

void CThreadConvert::Run() {
    platform::File in;
    const bool opened = in.OpenRead(input_);
    const int64_t size = opened ? in.Size() : -1;
    if (!opened) {
        finished_.store(true);
        return;
    }
    const double total = size > 0 ? static_cast<double>(size) : 0.0;
    NalFileSource source(in);
    NalSplitter splitter(source);
    Output out;
    uint64_t written = 0;  // W: bytes of the units taken from the input

    while (!StopRequested()) {
        if (unitWaitMs_ > 0 && StopEvent().Wait(unitWaitMs_)) break;
        NalUnit unit;
        if (!splitter.Next(unit_.get(), kBufferSize, &unit)) break;
        written += unit.length;
        const uint32_t sc = unit.startCodeLength;
        // Units cut to the buffer and bytes before the first start code are skipped.
        if (sc > 0 && !unit.Cut() && unit.stored > sc) {
            const uint8_t* data = unit_.get();
            const size_t n = unit.stored;
            switch (data[sc] & 0x1F) {
                case kNalSlice:
                    WriteVideoFrame(out, data, n, false);
                    break;
                case kNalIdr:
                    if (AppendToKeyFrame(out, data, n)) {
                        WriteVideoFrame(out, key_.get(), out.keyLength, true);
                    } else {
                        WriteVideoFrame(out, data, n, true);
                    }
                    out.keyLength = 0;
                    break;
                case kNalSps:
                    HandleSps(out, data, n, sc);
                    break;
                case kNalPps:
                    AppendToKeyFrame(out, data, n);
                    break;
                default:
                    break;
            }
        }
        // 100 is kept for the closed files: the last unit read makes 99 at most.
        int32_t progress = 0;
        if (total > 0 && total >= static_cast<double>(written)) {
            progress = static_cast<int32_t>(static_cast<double>(written) * 100.0 / total);
        }
        SetProgress(progress > 99 ? 99 : progress);
    }
    in.Close();
    writer_.Close();
    SetProgress(100);
    finished_.store(true);
}

}  // namespace zovra
