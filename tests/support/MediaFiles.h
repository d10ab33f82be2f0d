// Test helpers for media files: H.264 streams made by ffmpeg and x264, what ffprobe reads from a
// file, and a strict reader of our AVI files' RIFF structure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/LocalFiles.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct StreamSpec {
    int width = 320;
    int height = 240;
    int fps = 25;  // frames per second, or...
    const char* rate = nullptr;  // ...a rational "30000/1001"
    int frames = 50;
    int gop = 10;
    bool x264Cli = false;  // the x264 program instead of ffmpeg's encoder
    int bframes = 0;
};

// An H.264 Annex-B stream with an IDR picture every gop frames; false when the tools failed.
inline bool MakeH264(const std::string& path, const StreamSpec& s) {
    const std::string rate = s.rate ? s.rate : std::to_string(s.fps);
    const std::string source = "-f lavfi -i testsrc=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                               ":rate=" + rate + " -frames:v " + std::to_string(s.frames);
    std::string command;
    if (s.x264Cli) {
        command = "ffmpeg -v error -y " + source + " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --keyint " +
                  std::to_string(s.gop) + " --min-keyint " + std::to_string(s.gop) + " --no-scenecut --bframes " +
                  std::to_string(s.bframes) + " -o '" + ShellPath(path) + "' - 2>/dev/null";
    } else {
        command = "ffmpeg -v error -y " + source + " -c:v libx264 -preset veryfast -g " + std::to_string(s.gop) +
                  " -bf " + std::to_string(s.bframes) + " -x264-params scenecut=0 -f h264 '" + ShellPath(path) + "'";
    }
    bool ok = false;
    RunCommand(command, &ok);
    return ok && std::filesystem::exists(path);
}

struct Probe {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::string rate;  // r_frame_rate, "25/1"
    std::string codec;
    int frames = 0;    // packets read
    std::vector<int> keyFrames;  // packet indices flagged as key frames
};

// ffprobe runs at -v fatal: the four bytes after the bitmap header of our format block read as
// empty codec extra data, which its decoder reports at error level on every open.

inline Probe ProbeFile(const std::string& path) {
    Probe p;
    bool ok = false;
    const std::string stream = RunCommand("ffprobe -v fatal -select_streams v:0 -show_entries "
                                          "stream=codec_name,width,height,r_frame_rate -of default=nw=1 '" + ShellPath(path) + "'", &ok);
    if (!ok) return p;
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") p.width = std::stoi(value);
        if (key == "height") p.height = std::stoi(value);
        if (key == "r_frame_rate") p.rate = value;
        if (key == "codec_name") p.codec = value;
    }
    const std::string packets =
        RunCommand("ffprobe -v fatal -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + ShellPath(path) + "'", &ok);
    if (!ok) return p;
    std::istringstream rows(packets);
    for (std::string row; std::getline(rows, row);) {
        if (row.empty()) continue;
        if (row[0] == 'K') p.keyFrames.push_back(p.frames);
        ++p.frames;
    }
    p.ok = true;
    return p;
}

inline uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

struct AviFrame {
    Bytes bytes;
    bool key = false;
};

struct AviContents {
    uint32_t width = 0, height = 0, rate = 0, scale = 0, totalFrames = 0, streamLength = 0;
    std::string handler;
    std::vector<AviFrame> frames;
};

// Reads one of our AVI files and checks its structure: the RIFF and movi sizes, the frame
// counts in avih and strh against idx1, and every idx1 entry against the chunk it points to.
// Failures are reported as test failures (with the file name).
inline AviContents ReadAvi(const std::string& path) {
    SCOPED_TRACE(path);
    AviContents avi;
    const Bytes b = ReadFileBytes(path);
    auto is = [&](size_t at, const char* fourcc) { return at + 4 <= b.size() && std::memcmp(&b[at], fourcc, 4) == 0; };
    if (b.size() < 228 || !is(0, "RIFF") || !is(8, "AVI ") || !is(12, "LIST") || !is(20, "hdrl") || !is(24, "avih") ||
        !is(88, "LIST") || !is(96, "strl") || !is(100, "strh") || !is(164, "strf") || !is(216, "LIST") ||
        !is(224, "movi")) {
        ADD_FAILURE() << "not an AVI head of ours";
        return avi;
    }
    EXPECT_EQ(Le32(b, 4), b.size() - 8) << "RIFF size";
    avi.totalFrames = Le32(b, 32 + 16);
    avi.width = Le32(b, 32 + 32);
    avi.height = Le32(b, 32 + 36);
    avi.handler.assign(reinterpret_cast<const char*>(&b[112]), 4);
    avi.scale = Le32(b, 108 + 20);
    avi.rate = Le32(b, 108 + 24);
    avi.streamLength = Le32(b, 108 + 32);
    const size_t moviEnd = 224 + size_t{Le32(b, 220)};
    if (moviEnd + 8 > b.size() || !is(moviEnd, "idx1")) {
        ADD_FAILURE() << "no idx1 after movi";
        return avi;
    }
    const uint32_t entries = Le32(b, moviEnd + 4) / 16;
    EXPECT_EQ(moviEnd + 8 + size_t{entries} * 16, b.size()) << "idx1 ends the file";
    EXPECT_EQ(avi.totalFrames, entries);
    EXPECT_EQ(avi.streamLength, entries);
    size_t expectAt = 228;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = moviEnd + 8 + size_t{i} * 16;
        const size_t chunk = 224 + size_t{Le32(b, e + 8)};
        const uint32_t length = Le32(b, e + 12);
        if (!is(e, "00dc") || chunk != expectAt || !is(chunk, "00dc") || Le32(b, chunk + 4) != length ||
            chunk + 8 + length > moviEnd) {
            ADD_FAILURE() << "idx1 entry " << i << " does not match its chunk";
            return avi;
        }
        avi.frames.push_back({Bytes(b.begin() + static_cast<long>(chunk + 8),
                                    b.begin() + static_cast<long>(chunk + 8 + length)),
                              (Le32(b, e + 4) & 0x10) != 0});
        expectAt = chunk + 8 + length + (length & 1);
    }
    EXPECT_EQ(expectAt, moviEnd) << "chunks fill movi";
    return avi;
}

}  // namespace testsupport
