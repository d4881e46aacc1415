#include "source/Input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "common/Credentials.h"
#include "common/ReceiverError.h"
#include "source/Address.h"
#include "source/StreamParameters.h"
#include "timing/Saturating.h"

namespace receiver {
namespace {

/// What finding out may take beyond the time-out: the libraries look at up to 7 seconds of a stream.
constexpr double kAnalysis = 10;
/// Segments of a playlist come every ten seconds or so, and nothing in between.
constexpr double kSegments = 30;
/// Packets that may come when a wait is over.
constexpr int kLongestDrain = 100;
/// Seconds that a file may end before the length that its header tells.
constexpr double kLongestShortfall = 1;
/// Bytes in front of a picture in which its program's tables stand: ten packets of a transport stream.
constexpr std::int64_t kTables = 1880;
/// Bytes of a live stream in which its tables are found, and to whose beginning it can go back: at 100 Mb/s
/// the second in which another frame rate shows.
constexpr std::int64_t kOpening = std::int64_t{16} << 20;
/// Bytes that are looked at to find out what its media are: at high bit rates as many as that time may hold.
constexpr std::int64_t kAnalysed = std::int64_t{64} << 20;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// Settings that a live source needs; what the address itself asks for goes before them.
void SetOptions(const std::string& url, libav::Options& options) {
    const std::string scheme = SchemeOf(url);
    if (scheme == "udp") {
        // Some 19 MB between the socket and us, and a burst beyond that costs packets, not the connection.
        options.Set("fifo_size", "100000");
        options.Set("overrun_nonfatal", "1");
        options.Set("buffer_size", "4194304");
    } else if (scheme == "rtsp" || scheme == "rtsps") {
        options.Set("rtsp_flags", "prefer_tcp");
    } else if (IsRtmpListener(url)) {
        options.Set("listen", "1");
    } else if (EndsWith(url, ".sdp")) {
        options.Set("protocol_whitelist", "file,http,https,tcp,tls,udp,rtp,srtp,crypto,data");
        options.Set("buffer_size", "4194304");
    }
}

/// "5 s", "0.2 s"
std::string Seconds(double seconds) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g s", seconds);
    return text.data();
}

/// Stamps that no clock shows are none: so far from the ends of 64 bits, in the stream's time base and in
/// ticks of 90000, stamps can be told apart and scaled without a thought.
void ForgetWildStamps(AVPacket& packet, AVRational base) {
    constexpr std::int64_t kFurthest = std::int64_t{1} << 60;
    for (std::int64_t* const stamp : {&packet.pts, &packet.dts}) {
        const auto wild = [](std::int64_t value) { return value < -kFurthest || value > kFurthest; };
        if (wild(*stamp) || wild(av_rescale_q(*stamp, base, {1, 90000}))) {
            *stamp = AV_NOPTS_VALUE;
        }
    }
}

/// False for what no sender mends: an address that is written wrongly or cannot be had, and a refusal.
bool MayPass(int result) {
    constexpr std::array<int, 9> kFinal{AVERROR(ENOENT),          AVERROR(EACCES),
                                        AVERROR(EISDIR),          AVERROR(EADDRINUSE),
                                        AVERROR(EADDRNOTAVAIL),   AVERROR_HTTP_UNAUTHORIZED,
                                        AVERROR_HTTP_FORBIDDEN,   AVERROR_PROTOCOL_NOT_FOUND,
                                        AVERROR_DEMUXER_NOT_FOUND};
    return std::find(kFinal.begin(), kFinal.end(), result) == kFinal.end();
}

/// Adds what the libraries said, which often tells more than their error number.
std::string Reason(int result) {
    const std::string text = libav::ErrorText(result);
    const std::string said = WithoutCredentials(libav::LastError());
    return said.empty() ? text : text + " (" + said + ")";
}

}  // namespace

Input::Input(const std::string& url, double timeout, double patience, std::shared_ptr<Interrupt> interrupt,
             const StopCheck& stop)
    : url_(url),
      timeout_(timeout),
      patience_(patience),
      interrupt_(std::move(interrupt)),
      opener_(std::this_thread::get_id()),
      stop_(stop) {
    Open();
    stop_ = nullptr;
    Alive();
}

int Input::OnWait(void* input) {
    Input& self = *static_cast<Input*>(input);
    return self.Expired() || self.StopAsked() ? 1 : 0;
}

bool Input::StopAsked() const {
    // The thread comes first: on another one not even the pointer may be read.
    return interrupt_->Stopped() || (std::this_thread::get_id() == opener_ && stop_ && stop_());
}

void Input::Expect(double seconds) {
    using std::chrono::duration;
    using Clock = std::chrono::steady_clock;
    deadline_ = (Clock::now() + std::chrono::duration_cast<Clock::duration>(duration<double>(seconds)))
                    .time_since_epoch()
                    .count();
}

bool Input::Expired() {
    if (std::chrono::steady_clock::now().time_since_epoch().count() > deadline_) {
        timedOut_ = true;
    }
    return timedOut_;
}

AVFormatContext* Input::NewFormat() {
    AVFormatContext* const format = avformat_alloc_context();
    if (format == nullptr) {
        throw std::bad_alloc();
    }
    format->interrupt_callback = {OnWait, this};
    // Wraps are undone by the time line, which knows any number of them.
    format->correct_ts_overflow = 0;
    // Opening a live transport stream keeps room for so many bytes, so that it can go back.
    const std::string scheme = SchemeOf(url_);
    format->probesize = scheme.empty() || scheme == "file" ? kAnalysed : kOpening;
    return format;
}

void Input::Open() {
    AVFormatContext* format = NewFormat();
    libav::Options options;
    SetOptions(url_, options);
    libav::ForgetErrors();
    Expect(patience_);
    // Frees the context when it fails.
    const int result = avformat_open_input(&format, url_.c_str(), nullptr, options.Get());
    if (result < 0) {
        FailOpening(result);
    }
    format_.reset(format);
    opened_ = std::chrono::steady_clock::now();
    Classify();
    FindStreams();
}

void Input::Classify() {
    const std::string_view format = format_->iformat->name;
    const bool seekable = format_->pb != nullptr && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    transport_ = format == "mpegts" || format == "hls";
    rtp_ = format == "sdp" || format == "rtsp" || format == "rtp";
    if (format == "hls") {
        // A playlist that is complete has a length; one that still grows is a file all the same.
        recorded_ = format_->duration != AV_NOPTS_VALUE && format_->duration > 0;
        timeout_ = std::max(timeout_, kSegments);
    } else {
        recorded_ = seekable && format != "sdp";
    }
}

void Input::FindStreams() {
    Expect(patience_ + kAnalysis);
    format_->probesize = kAnalysed;
    const int result = avformat_find_stream_info(format_.get(), nullptr);
    if (result < 0) {
        FailOpening(result);
    }
    if (Expired() || StopAsked()) {
        FailOpening(AVERROR_EXIT);
    }
}

bool Input::Renew(std::int64_t position, Packets unread) {
    if (format_->pb != nullptr && std::string_view(format_->iformat->name) == "mpegts") {
        CarryOn(position);
    } else if (recorded_) {
        return GoOnWith(std::move(unread));
    } else {
        format_.reset();
        Open();
    }
    damagedNext_.clear();
    Alive();
    return true;
}

bool Input::GoOnWith(Packets unread) {
    unread_ = std::move(unread);
    if (unread_.empty()) {
        return false;
    }
    const AVPacket& first = *unread_.front();
    return RenewParameters(*format_->streams[first.stream_index], first);
}

void Input::CarryOn(std::int64_t position) {
    const AVInputFormat* const kind = format_->iformat;
    if (!connection_) {
        connection_.reset(std::exchange(format_->pb, nullptr));
    }
    format_.reset();
    if (position >= 0) {
        // The tables stand right in front of the picture. A live source has only what is still in memory.
        const std::int64_t reached =
            avio_seek(connection_.get(), std::max<std::int64_t>(0, position - kTables), SEEK_SET);
        if (reached < 0 && recorded_) {
            throw SourceLost("the file cannot be read where it changes: " +
                             libav::ErrorText(static_cast<int>(reached)));
        }
    }
    AVFormatContext* format = NewFormat();
    format->pb = connection_.get();
    libav::ForgetErrors();
    Expect(timeout_);
    const int result = avformat_open_input(&format, url_.c_str(), kind, nullptr);
    if (result < 0) {
        FailOpening(result);
    }
    format_.reset(format);
    FindStreams();
}

void Input::FailOpening(int result) {
    if (StopAsked()) {
        throw Stopped();
    }
    const std::string shown = "'" + WithoutCredentials(url_) + "'";
    const std::string said = WithoutCredentials(libav::LastError());
    std::string sentence;
    if (Expired() || result == AVERROR(ETIMEDOUT)) {
        sentence = "nothing came from " + shown + " within " + Seconds(patience_) +
                   ": check that it sends, and that no firewall stands between";
    } else if (result == AVERROR(ENOENT)) {
        sentence = "there is no file " + shown;
    } else if (result == AVERROR(EACCES)) {
        sentence = "the file " + shown + " may not be read: " + libav::ErrorText(result);
    } else if (result == AVERROR(EISDIR)) {
        sentence = shown + " is a folder, not a file";
    } else if (result == AVERROR(ECONNREFUSED)) {
        sentence = shown + " refuses the connection: nothing listens at that port";
    } else if (result == AVERROR(EADDRINUSE)) {
        sentence = "the port of " + shown + " is taken by another program on this machine";
    } else if (result == AVERROR(EADDRNOTAVAIL)) {
        sentence = "the address of " + shown + " is none of this machine's: " + libav::ErrorText(result);
    } else if (result == AVERROR_HTTP_UNAUTHORIZED || result == AVERROR_HTTP_FORBIDDEN) {
        sentence =
            shown + " refuses the user name or the password: write them as scheme://user:password@host/...";
    } else if (result == AVERROR_HTTP_NOT_FOUND) {
        sentence = "the server has nothing at " + shown;
    } else if (result == AVERROR_INVALIDDATA) {
        sentence = shown + " carries nothing that is known as audio and video: " + Reason(result);
    } else if (result == AVERROR_PROTOCOL_NOT_FOUND || result == AVERROR_DEMUXER_NOT_FOUND) {
        sentence = shown +
                   " begins with a scheme that is not known: udp, srt, rtsp, rtmp, http and https are, and "
                   ".sdp files";
    } else if (said.find("resolve") != std::string::npos || said.find("getaddrinfo") != std::string::npos) {
        sentence = "there is no host with the name in " + shown + ": " + said;
    } else if (SchemeOf(url_) == "srt" && result == AVERROR(EIO)) {
        // All that the library tells of a call that is not taken.
        sentence = shown +
                   " does not accept the call: nothing listens there, or the passphrase is not the one that "
                   "it expects";
    } else {
        sentence = shown + " cannot be opened: " + Reason(result);
    }
    if (IsLive(url_) && MayPass(result)) {
        throw SourceAbsent(sentence);
    }
    throw ReceiverError(ExitCode::kSourceUnavailable, sentence);
}

int Input::ReadFrame(AVPacket& packet) {
    int result = 0;
    do {
        // What the libraries still hold when a wait is over comes out before they tell.
        const bool over = Expired() && ++drained_ > kLongestDrain;
        result = over ? AVERROR_EXIT : av_read_frame(format_.get(), &packet);
        // So they end a search in bytes that are no transport stream, and go on with it when they are asked.
    } while (result == AVERROR(EAGAIN) && !StopAsked());
    return result;
}

void Input::MarkDamage(AVPacket& packet) {
    const AVCodecParameters& parameters = *format_->streams[packet.stream_index]->codecpar;
    if (!transport_ || parameters.codec_type != AVMEDIA_TYPE_VIDEO) {
        return;
    }
    // Where a picture ends is found in the unit of the transport stream that holds the next one, and of that
    // unit it has the mark.
    const bool damaged = damagedNext_.erase(packet.stream_index) > 0;
    if ((packet.flags & AV_PKT_FLAG_CORRUPT) != 0) {
        damagedNext_.insert(packet.stream_index);
    }
    packet.flags = damaged ? packet.flags | AV_PKT_FLAG_CORRUPT : packet.flags & ~AV_PKT_FLAG_CORRUPT;
}

void Input::Reach(const AVPacket& packet) {
    if (packet.pts != AV_NOPTS_VALUE) {
        const AVRational base = format_->streams[packet.stream_index]->time_base;
        const std::int64_t end = SaturatingAdd(packet.pts, packet.duration);
        reached_ = std::max(reached_, av_rescale_q(end, base, AVRational{1, AV_TIME_BASE}));
    }
}

void Input::CheckLength() const {
    // What the libraries have not read in a header is an estimate.
    const bool announced = recorded_ && format_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM &&
                           format_->duration > 0 && format_->start_time != AV_NOPTS_VALUE;
    if (!announced || transport_) {
        return;
    }
    const double missing = static_cast<double>(SaturatingSubtract(
                               SaturatingAdd(format_->start_time, format_->duration), reached_)) /
                           AV_TIME_BASE;
    if (missing > kLongestShortfall) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.1f s", missing);
        throw SourceLost(std::string("the file ends ") + text.data() +
                         " before the length that it announces: it is cut or damaged");
    }
}

bool Input::Read(AVPacket& packet) {
    if (!unread_.empty()) {
        av_packet_unref(&packet);
        av_packet_move_ref(&packet, unread_.front().get());
        unread_.pop_front();
        return true;
    }
    libav::ForgetErrors();
    const int result = ReadFrame(packet);
    if (StopAsked()) {
        throw Stopped();
    }
    if (result >= 0) {
        ForgetWildStamps(packet, format_->streams[packet.stream_index]->time_base);
        MarkDamage(packet);
        Reach(packet);
        return true;
    }
    if (Expired()) {
        throw SourceLost("no video came for " + Seconds(timeout_));
    }
    // A connection that the other side closes may look like this.
    if (result == AVERROR_EOF || (result == AVERROR(EIO) && !recorded_)) {
        CheckLength();
        return false;
    }
    throw SourceLost(Reason(result));
}

}  // namespace receiver
