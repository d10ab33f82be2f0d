// RTSP session on libavformat: TCP interleaved transport, credentials in the URL, every blocking
// step bounded by the interrupt callback.
#include "platform/RtspReader.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace zovra::platform {

namespace {

// The demuxer asks the interrupt callback several times for every packet it reads, so the stall
// bound (seconds) reads the coarse clock, a fraction of the precise clock's cost.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Credentials go into the URL, so every byte outside the unreserved set is percent-encoded
// (libavformat decodes them again before answering a challenge).
std::string PercentEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// "rtsp://host..." -> "rtsp://user:password@host..."; without a user name the URL stays as it is.
std::string WithCredentials(const std::string& url, const std::string& user, const std::string& password) {
    const std::string scheme = "rtsp://";
    if (user.empty() || url.compare(0, scheme.size(), scheme) != 0) return url;
    return scheme + PercentEncode(user) + ":" + PercentEncode(password) + "@" + url.substr(scheme.size());
}

void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);  // the library prints nothing
        avformat_network_init();
    });
}

}  // namespace

struct RtspReader::Impl {
    AVFormatContext* context = nullptr;
    AVPacket* packet = nullptr;
    int video = -1;
    std::function<bool()> stop;
    int stallMs = 0;
    std::atomic<int64_t> deadlineMs{0};
    const uint8_t* parameterSets = nullptr;  // SPS and PPS from the session description
    size_t parameterSetsLength = 0;

    static int Interrupt(void* opaque) {
        auto* self = static_cast<Impl*>(opaque);
        if (self->stop && self->stop()) return 1;
        return NowMs() > self->deadlineMs.load() ? 1 : 0;
    }
    void Arm() { deadlineMs = NowMs() + stallMs; }
};

RtspReader::RtspReader() : impl_(std::make_unique<Impl>()) {}

RtspReader::~RtspReader() { Close(); }

bool RtspReader::Open(const std::string& url, const std::string& user, const std::string& password,
                      std::function<bool()> stop, int stallMs) {
    Close();
    InitialiseOnce();
    Impl& s = *impl_;
    s.stop = std::move(stop);
    s.stallMs = stallMs;
    s.context = avformat_alloc_context();
    s.packet = av_packet_alloc();
    if (s.context == nullptr || s.packet == nullptr) {
        Close();
        return false;
    }
    s.context->interrupt_callback.callback = &Impl::Interrupt;
    s.context->interrupt_callback.opaque = &s;
    // Packets as they arrive: the caller gathers access units itself (with a size limit), so no
    // parser buffers a whole unit, and nothing is decoded to learn the stream's parameters.
    s.context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "allowed_media_types", "video", 0);
    av_dict_set_int(&options, "timeout", int64_t{stallMs} * 1000, 0);  // socket I/O, microseconds
    s.Arm();
    const std::string full = WithCredentials(url, user, password);
    const int opened = avformat_open_input(&s.context, full.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        s.context = nullptr;  // freed by the failed open
        Close();
        return false;
    }
    // The session description names the streams and their codecs.
    for (unsigned i = 0; i < s.context->nb_streams && s.video < 0; ++i) {
        const AVCodecParameters* par = s.context->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_H264) s.video = static_cast<int>(i);
    }
    if (s.video < 0) {
        Close();
        return false;
    }
    const AVCodecParameters* par = s.context->streams[s.video]->codecpar;
    // Extradata of an RTP H.264 stream is Annex-B; an avcC record (first byte 1) is not used.
    if (par->extradata != nullptr && par->extradata_size > 0 && par->extradata[0] == 0) {
        s.parameterSets = par->extradata;
        s.parameterSetsLength = static_cast<size_t>(par->extradata_size);
    }
    return true;
}

bool RtspReader::Read(RtspPacket* packet) {
    Impl& s = *impl_;
    if (s.context == nullptr) return false;
    for (;;) {
        av_packet_unref(s.packet);
        s.Arm();
        if (av_read_frame(s.context, s.packet) < 0) return false;
        if (s.packet->stream_index != s.video || s.packet->size <= 0) continue;
        const AVStream* stream = s.context->streams[s.video];
        packet->data = s.packet->data;
        packet->length = static_cast<size_t>(s.packet->size);
        const int64_t pts = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
        packet->timestamp = pts == AV_NOPTS_VALUE ? 0 : pts;
        packet->timeMs = pts == AV_NOPTS_VALUE
                             ? 0
                             : static_cast<uint32_t>(av_rescale_q(pts, stream->time_base, AVRational{1, 1000}));
        return true;
    }
}

const uint8_t* RtspReader::ParameterSets(size_t* length) const {
    *length = impl_->parameterSetsLength;
    return impl_->parameterSets;
}

void RtspReader::Close() {
    Impl& s = *impl_;
    if (s.context != nullptr) {
        // The TEARDOWN sent here is bounded by the same interrupt callback.
        s.Arm();
        avformat_close_input(&s.context);
    }
    av_packet_free(&s.packet);
    s.video = -1;
    s.parameterSets = nullptr;
    s.parameterSetsLength = 0;
}

}  // namespace zovra::platform
