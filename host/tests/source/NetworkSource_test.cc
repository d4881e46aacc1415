#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "SourceTesting.h"
#include "StreamServer.h"
#include "support/FreePorts.h"
#include "support/Senders.h"

namespace receiver {
namespace {

using std::string;
using std::chrono::steady_clock;

class NetworkSource : public SourceTest {
 protected:
    SourceOptions Live(const string& url) const {
        SourceOptions options;
        options.url = url;
        return options;
    }
    string Port(int offset = 0) const { return std::to_string(ports_.First() + offset); }

    /// Opens a source that waits for a sender, while `send` starts one as soon as the port is bound.
    template <typename Send>
    std::unique_ptr<SourceInterface> OpenAndSend(const SourceOptions& options, std::uint16_t port,
                                                 Send send) {
        auto opened = std::async(std::launch::async, [&] { return OpenSource(options, notices_, nullptr); });
        EXPECT_TRUE(endtoend::WaitUntilBound(port));
        sender_ = send();
        return opened.get();
    }

    /// Video, of 37 pictures when nothing else is asked for, and audio; and the video as another program
    /// reads it.
    void MakeMaterial(const string& seconds = "1.48") {
        Ffmpeg("-f lavfi -i testsrc2=size=128x96:rate=25:duration=" + seconds +
               " -f lavfi -i sine=frequency=500:sample_rate=48000:duration=" + seconds + kPlainH264 +
               kPlainAac + "a.ts");
        Ffmpeg("-i a.ts -map 0:v -c copy -f data video.bin");
        video_ = FileBytes(Path("video.bin"));
    }

    /// Reads `count` pictures, and what comes with them.
    std::vector<SourceUnit> ReadPictures(SourceInterface& source, std::size_t count) const {
        std::vector<SourceUnit> units;
        const auto deadline = steady_clock::now() + std::chrono::seconds(30);
        while (count > 0 && steady_clock::now() < deadline) {
            SourceUnit unit;
            const auto result = source.Read(unit);
            if (result == SourceInterface::Result::kUnit) {
                units.push_back(unit);
                count -= unit.medium == Medium::kVideo ? 1 : 0;
            } else if (result != SourceInterface::Result::kIdle) {
                break;
            }
        }
        EXPECT_EQ(count, 0u) << "pictures are missing";
        return units;
    }

    endtoend::FreePorts ports_;
    std::unique_ptr<endtoend::Process> sender_;
    string video_;
};

void ExpectSteady(const std::vector<SourceUnit>& video) {
    for (std::size_t n = 0; n < video.size(); ++n) {
        EXPECT_EQ(video[n].time, static_cast<std::int64_t>(n) * 3600);
    }
}

TEST_F(NetworkSource, TransportStreamOverUdpComesWhole) {
    MakeMaterial();
    const string url = "udp://127.0.0.1:" + Port();
    const auto source = OpenAndSend(Live(url), ports_.First(), [&] {
        return endtoend::SendTransportStream(Path("a.ts"), url + "?pkt_size=1316");
    });
    EXPECT_EQ(source->Description().frameRate.key, 25000u);
    // The last picture comes with the one behind it, which is never sent.
    const auto units = ReadPictures(*source, 36);
    const auto video = Of(Medium::kVideo, units);
    ASSERT_EQ(video.size(), 36u);
    ExpectSteady(video);
    const string bytes = BytesOf(video);
    EXPECT_EQ(bytes, video_.substr(0, bytes.size()));
    EXPECT_EQ(source->Counts().damagedPackets, 0u);
}

TEST_F(NetworkSource, APictureTellsWhenItArrivedHoweverLongTheSourceWasLookedAt) {
    MakeMaterial("3");
    for (const bool rtp : {false, true}) {
        Ffmpeg("-i a.ts -c copy a.mp4");
        endtoend::WriteSessionDescription(Path("a.mp4"), ports_, Path("a.sdp"));
        const string url = "udp://127.0.0.1:" + Port();
        steady_clock::time_point sent;
        const auto source = OpenAndSend(Live(rtp ? Path("a.sdp") : url), ports_.First(), [&] {
            sent = steady_clock::now();
            return rtp ? endtoend::SendRtp(Path("a.mp4"), ports_)
                       : endtoend::SendTransportStream(Path("a.ts"), url + "?pkt_size=1316");
        });
        const auto known = steady_clock::now();
        const auto video = Of(Medium::kVideo, ReadPictures(*source, 2));
        ASSERT_EQ(video.size(), 2u);
        ASSERT_TRUE(video[0].arrived);
        EXPECT_GT(*video[0].arrived, sent);
        // 25 pictures were looked at, the last of which came 0.96 s behind the first one.
        EXPECT_LT(*video[0].arrived, known - std::chrono::milliseconds(850));
        EXPECT_NEAR(std::chrono::duration<double>(*video[1].arrived - *video[0].arrived).count(), 0.04,
                    0.001);
        EXPECT_EQ(sender_->Wait(), 0);
    }
}

TEST_F(NetworkSource, SrtWithPassphraseComesWhole) {
    // A sender that ends takes along what it has not delivered by then.
    MakeMaterial("4");
    const string url = "srt://127.0.0.1:" + Port() + "?passphrase=0123456789";
    const auto source = OpenAndSend(Live(url + "&mode=listener"), ports_.First(),
                                    [&] { return endtoend::SendTransportStream(Path("a.ts"), url); });
    const auto video = Of(Medium::kVideo, ReadPictures(*source, 30));
    ASSERT_EQ(video.size(), 30u);
    ExpectSteady(video);
    const string bytes = BytesOf(video);
    EXPECT_EQ(bytes, video_.substr(0, bytes.size()));
}

TEST_F(NetworkSource, RtpBySessionDescriptionComesWhole) {
    MakeMaterial();
    // With the parameter sets out of band, in the description.
    Ffmpeg("-i a.ts -c copy a.mp4");
    endtoend::WriteSessionDescription(Path("a.mp4"), ports_, Path("a.sdp"));
    const auto source = OpenAndSend(Live(Path("a.sdp")), ports_.First(),
                                    [&] { return endtoend::SendRtp(Path("a.mp4"), ports_); });
    const auto units = ReadPictures(*source, 30);
    const auto video = Of(Medium::kVideo, units);
    ASSERT_EQ(video.size(), 30u);
    ExpectSteady(video);
    for (const SourceUnit& unit : video) {
        const auto types = NalTypes(unit);
        EXPECT_EQ(std::count(types.begin(), types.end(), 7), unit.keyFrame ? 1 : 0);
        EXPECT_EQ(std::count(types.begin(), types.end(), 8), unit.keyFrame ? 1 : 0);
    }
    const auto audio = Of(Medium::kAudio, units);
    ASSERT_GT(audio.size(), 40u);
    for (std::size_t n = 1; n < audio.size(); ++n) {
        EXPECT_EQ(audio[n].time - audio[n - 1].time, 1024);
    }
    EXPECT_EQ(source->Counts().lostFrames, 0u);
}

TEST_F(NetworkSource, ReorderedPicturesByRtpHaveTheirTurns) {
    Ffmpeg(string(" -f lavfi -i testsrc2=size=128x96:rate=25:duration=3"
                  " -f lavfi -i sine=frequency=500:sample_rate=48000:duration=3 -pix_fmt yuv420p -c:v "
                  "libx264 -preset ultrafast -g 12"
                  " -x264-params bframes=3:b-pyramid=normal:b-adapt=0:scenecut=0:open-gop=0 ") +
           kPlainAac + "a.mp4");
    endtoend::WriteSessionDescription(Path("a.mp4"), ports_, Path("a.sdp"));
    const auto source = OpenAndSend(Live(Path("a.sdp")), ports_.First(),
                                    [&] { return endtoend::SendRtp(Path("a.mp4"), ports_); });
    EXPECT_EQ(source->Description().reordering, 2u);
    const auto video = Of(Medium::kVideo, ReadPictures(*source, 36));
    ASSERT_EQ(video.size(), 36u);
    // A group of 12: I0 P4 B2 b1 b3, P8 B6 b5 b7, P11 b9 b10.
    constexpr std::int64_t kShown[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 11, 9, 10};
    for (std::int64_t i = 0; i < 36; ++i) {
        const SourceUnit& unit = video[static_cast<std::size_t>(i)];
        EXPECT_EQ(unit.time, i * 3600) << i;
        EXPECT_EQ(unit.time + unit.later, (i / 12 * 12 + kShown[i % 12]) * 3600) << i;
    }
    EXPECT_EQ(source->Counts().lostFrames, 0u);
}

TEST_F(NetworkSource, ALostSourceComesBackWithTheTimeThatPassed) {
    MakeMaterial();
    StreamServer server({HttpStream(FileBytes(Path("a.ts")))});
    const auto source = OpenSource(Live(server.Http()), notices_, nullptr);
    const auto begin = steady_clock::now();
    const auto video = Of(Medium::kVideo, ReadPictures(*source, 37 + 10));
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - begin);
    ASSERT_EQ(video.size(), 47u);
    EXPECT_EQ(source->Counts().reconnections, 1u);
    EXPECT_EQ(source->Counts().lostFrames, 0u);
    EXPECT_EQ(notices_.CountOf("the source was lost: the connection has ended; trying again in 1 s"), 1u)
        << testing::PrintToString(notices_.sentences);
    EXPECT_EQ(notices_.CountOf("the source is back after 1 s"), 1u);
    const std::size_t first = 37;
    EXPECT_TRUE(video[first].keyFrame);
    // The pause is one second, and the place of the picture is one of its rate.
    const std::int64_t gap = video[first].time - video[first - 1].time;
    EXPECT_GE(gap, 90000 - 3600);
    EXPECT_LE(gap, passed.count() * 90 + 90000);
    EXPECT_EQ(gap % 3600, 0);
    EXPECT_EQ(video[first + 1].time - video[first].time, 3600);
}

TEST_F(NetworkSource, ReorderedPicturesThatAreJoinedInTheMiddleAndLostTakeTheirTurnsAgain) {
    Ffmpeg(string(kPicture) + kTone +
           " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 12 -x264-params "
           "bframes=3:b-pyramid=normal:b-adapt=0:scenecut=0:open-gop=0:repeat-headers=1 " +
           kPlainAac + "whole.ts");
    // Without what is in front of the fifth picture or so, but for the tables.
    const string whole = FileBytes(Path("whole.ts"));
    const std::size_t tables = 188 * 3;
    const string rest = whole.substr(0, tables) + whole.substr(188 * (whole.size() / 188 / 4));
    StreamServer server({HttpStream(rest), HttpStream(rest)});
    const auto source = OpenSource(Live(server.Http()), notices_, nullptr);
    EXPECT_EQ(source->Description().reordering, 2u);
    // From the IDR frame at 12 on.
    const auto video = Of(Medium::kVideo, ReadPictures(*source, 2 * 13));
    ASSERT_EQ(video.size(), 26u);
    EXPECT_EQ(source->Counts().reconnections, 1u);
    EXPECT_EQ(notices_.CountOf("the recording goes on in a new file"), 0u)
        << testing::PrintToString(notices_.sentences);
    // I0 P4 B2 b1 b3, P8 B6 b5 b7, P11 b9 b10, and the next IDR frame.
    constexpr std::int64_t kShown[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 11, 9, 10, 12};
    for (std::size_t at = 0; at < video.size(); ++at) {
        const std::int64_t begin = at < 13 ? video[0].time : video[13].time;
        EXPECT_EQ(video[at].time - begin, static_cast<std::int64_t>(at % 13) * 3600) << at;
        EXPECT_EQ(video[at].time + video[at].later - begin, kShown[at % 13] * 3600) << at;
    }
    EXPECT_GT(video[13].time - video[12].time, 90000 - 3600);
}

TEST_F(NetworkSource, AParameterSetThatNoFileCanHoldEndsTheConnectionAlone) {
    MakeMaterial("3");
    Ffmpeg("-i a.ts -c copy a.h264");
    const string plain = FileBytes(Path("a.h264"));
    // The last of seven, behind 72 pictures. A picture parameter set with the number 2 that nobody refers to.
    const std::size_t idr = plain.rfind(string("\0\0\1\x65", 4));
    ASSERT_NE(idr, string::npos);
    std::ofstream(Path("large.h264"), std::ios::binary)
        << plain.substr(0, idr) << string("\0\0\1\x68\x6F", 5) << string(65534, '\x55') << plain.substr(idr);
    Ffmpeg("-r 25 -i large.h264 -c copy large.ts");
    StreamServer server({HttpStream(FileBytes(Path("large.ts"))), HttpStream(FileBytes(Path("a.ts")))});
    const auto source = OpenSource(Live(server.Http()), notices_, nullptr);
    const auto video = Of(Medium::kVideo, ReadPictures(*source, 72 + 10));
    ASSERT_EQ(video.size(), 82u);
    EXPECT_TRUE(video[72].keyFrame);
    // The pause.
    EXPECT_GE(video[72].time - video[71].time, 90000 - 3600);
    EXPECT_EQ(source->Counts().reconnections, 1u);
    EXPECT_EQ(
        notices_.CountOf("the video has a parameter set of 65536 bytes, and a file holds none above "
                         "65535: set the encoder to parameter sets without padding; trying again in 1 s"),
        1u)
        << testing::PrintToString(notices_.sentences);
    EXPECT_EQ(notices_.CountOf("the source is back after 1 s"), 1u);
}

TEST_F(NetworkSource, WhatASourceBecomesIsTriedAgainWhereItCannotBeRecorded) {
    MakeMaterial("1");
    Ffmpeg(string(kPicture) + kTone +
           " -pix_fmt yuv420p -c:v libx265 -preset ultrafast "
           "-x265-params log-level=none:bframes=0:keyint=12 " +
           kPlainAac + "-muxdelay 0 -output_ts_offset 2.4 -mpegts_flags +initial_discontinuity other.ts");
    const string plain = FileBytes(Path("a.ts"));
    StreamServer server({HttpStream(plain + FileBytes(Path("other.ts"))), HttpStream(plain)});
    const auto source = OpenSource(Live(server.Http()), notices_, nullptr);
    const auto video = Of(Medium::kVideo, ReadPictures(*source, 25 + 10));
    EXPECT_EQ(source->Counts().reconnections, 1u);
    EXPECT_EQ(
        notices_.CountOf("the video is hevc, and only H.264 is recorded as it comes: set the encoder to "
                         "H.264, or use --transcode; trying again in 1 s"),
        1u)
        << testing::PrintToString(notices_.sentences);
    EXPECT_EQ(notices_.CountOf("the source is back after 1 s"), 1u);
}

TEST_F(NetworkSource, ALostSourceIsTriedAgainAfterGrowingPauses) {
    MakeMaterial();
    StreamServer server({HttpStream(FileBytes(Path("a.ts"))), Refused("HTTP/1.0", "503 Busy")});
    const auto source = OpenSource(Live(server.Http()), notices_, nullptr);
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    bool idle = false;
    while (notices_.CountOf("trying again in 2 s") == 0 && steady_clock::now() < deadline) {
        SourceUnit unit;
        idle |= source->Read(unit) == SourceInterface::Result::kIdle;
    }
    EXPECT_TRUE(idle);
    EXPECT_EQ(notices_.CountOf("trying again in 1 s"), 1u);
    EXPECT_EQ(notices_.CountOf("trying again in 2 s"), 1u);
    EXPECT_EQ(source->Counts().reconnections, 0u);
    // In the middle of the pause.
    source->Stop();
    SourceUnit unit;
    EXPECT_EQ(source->Read(unit), SourceInterface::Result::kStopped);
}

TEST_F(NetworkSource, WithoutReconnectionALostSourceIsTheEnd) {
    MakeMaterial();
    StreamServer server({HttpStream(FileBytes(Path("a.ts")))});
    SourceOptions options = Live(server.Http());
    options.reconnect = false;
    const auto source = OpenSource(options, notices_, nullptr);
    EXPECT_EQ(BytesOf(Of(Medium::kVideo, ReadAll(*source))), video_);
    SourceUnit unit;
    EXPECT_EQ(source->Read(unit), SourceInterface::Result::kEnd);
    EXPECT_EQ(server.Requests(), 1);
}

TEST_F(NetworkSource, ASourceThatComesBackInAnotherSizeGoesOnAsAnotherSource) {
    MakeMaterial();
    Ffmpeg("-f lavfi -i testsrc2=size=160x96:rate=25:duration=1.5" + string(kPlainH264) + "b.ts");
    StreamServer server({HttpStream(FileBytes(Path("a.ts"))), HttpStream(FileBytes(Path("b.ts")))});
    const auto source = OpenSource(Live(server.Http()), notices_, nullptr);
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    auto result = SourceInterface::Result::kIdle;
    while (result != SourceInterface::Result::kChanged && steady_clock::now() < deadline) {
        SourceUnit unit;
        result = source->Read(unit);
    }
    EXPECT_EQ(source->Description().width, 160u);
    EXPECT_EQ(source->Counts().changes, 1u);
    EXPECT_EQ(
        notices_.CountOf("the source came back as H.264 Constrained Baseline 160x96 25 fps, silence and was "
                         "H.264 Constrained Baseline 128x96 25 fps, AAC LC 48 kHz stereo: the recording "
                         "goes on in a new file"),
        1u)
        << testing::PrintToString(notices_.sentences);
    EXPECT_TRUE(Of(Medium::kVideo, ReadPictures(*source, 10)).front().keyFrame);
}

TEST_F(NetworkSource, ASilentSourceIsLostAfterTheTimeout) {
    MakeMaterial();
    const string url = "udp://127.0.0.1:" + Port();
    SourceOptions options = Live(url);
    options.timeout = 1;
    const auto source = OpenAndSend(options, ports_.First(), [&] {
        return endtoend::SendTransportStream(Path("a.ts"), url + "?pkt_size=1316");
    });
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    while (notices_.CountOf("the source was lost") == 0 && steady_clock::now() < deadline) {
        SourceUnit unit;
        if (source->Read(unit) == SourceInterface::Result::kStopped) {
            break;
        }
    }
    EXPECT_EQ(notices_.CountOf("the source was lost: no video came for 1 s; waiting for it"), 1u);
}

TEST_F(NetworkSource, PicturesThatADecoderHoldsWhenTheSourceFallsSilentAreNotLost) {
    Ffmpeg(string("-f lavfi -i testsrc2=size=128x96:rate=25:duration=2") +
           " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 3 -g 25 a.ts");
    const string url = "udp://127.0.0.1:" + Port();
    SourceOptions options = Live(url);
    options.timeout = 1;
    options.transcode = true;
    const auto source = OpenAndSend(options, ports_.First(), [&] {
        return endtoend::SendTransportStream(Path("a.ts"), url + "?pkt_size=1316");
    });
    ExpectSteady(Of(Medium::kVideo, ReadPictures(*source, 50)));
}

TEST_F(NetworkSource, TimeGoesOnWhileASilentSourceIsWaitedFor) {
    MakeMaterial();
    const string url = "udp://127.0.0.1:" + Port();
    SourceOptions options = Live(url);
    options.timeout = 2;
    const auto send = [&] { return endtoend::SendTransportStream(Path("a.ts"), url + "?pkt_size=1316"); };
    const auto source = OpenAndSend(options, ports_.First(), send);
    ReadPictures(*source, 35);
    EXPECT_EQ(sender_->Wait(), 0);
    const auto ended = steady_clock::now();
    std::vector<SourceUnit> last;
    while (notices_.CountOf("the source was lost") == 0 &&
           steady_clock::now() < ended + std::chrono::seconds(30)) {
        SourceUnit unit;
        if (source->Read(unit) == SourceInterface::Result::kUnit && unit.medium == Medium::kVideo) {
            last.push_back(unit);
        }
    }
    // The last pictures come when nothing follows them any more.
    ASSERT_EQ(last.size(), 2u);
    sender_ = send();
    const std::chrono::duration<double> paused = steady_clock::now() - ended;
    const auto back = Of(Medium::kVideo, ReadPictures(*source, 1));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_GT(static_cast<double>(back[0].time - last[1].time) / 90000, paused.count());
}

TEST_F(NetworkSource, StopEndsAnOpeningThatWaits) {
    static std::atomic<bool> stop;
    stop = false;
    const SourceOptions options = Live("udp://127.0.0.1:" + Port());
    auto opened = std::async(std::launch::async,
                             [&] { return OpenSource(options, notices_, [] { return stop.load(); }); });
    EXPECT_TRUE(endtoend::WaitUntilBound(ports_.First()));
    stop = true;
    EXPECT_EQ(opened.get(), nullptr);
}

TEST_F(NetworkSource, NothingWithinTheTimeoutIsUnavailable) {
    SourceOptions options = Live("udp://127.0.0.1:" + Port());
    options.timeout = 0.2;
    const auto error = Refusal(options);
    EXPECT_EQ(error.Code(), ExitCode::kSourceUnavailable);
    EXPECT_EQ(string(error.what()),
              "nothing came from 'udp://127.0.0.1:" + Port() +
                  "' within 0.2 s: check that it sends, and that no firewall stands between");
}

TEST_F(NetworkSource, AWrongSrtPassphraseIsUnavailableAndNotShown) {
    MakeMaterial();
    const string url = "srt://127.0.0.1:" + Port() + "?passphrase=";
    sender_ = endtoend::SendTransportStream(Path("a.ts"), url + "0123456789&mode=listener");
    ASSERT_TRUE(endtoend::WaitUntilBound(ports_.First()));
    const auto error = Refusal(Live(url + "9876543210"));
    EXPECT_EQ(error.Code(), ExitCode::kSourceUnavailable);
    EXPECT_EQ(string(error.what()),
              "'srt://127.0.0.1:" + Port() +
                  "?passphrase=...' does not accept the call: nothing listens there, or the "
                  "passphrase is not the one that it expects");
}

struct Mistake {
    const char* name;
    /// Of the server's answer, or nothing when nobody listens.
    const char* answer;
    /// PORT stands for the port.
    const char* url;
    const char* sentence;
};
void PrintTo(const Mistake& mistake, std::ostream* out) {
    *out << mistake.name;
}

class NetworkMistake : public NetworkSource, public testing::WithParamInterface<Mistake> {};

TEST_P(NetworkMistake, IsToldInOneSentence) {
    const Mistake mistake = GetParam();
    const auto with = [](string text, const string& port) {
        for (std::size_t at = 0; (at = text.find("PORT")) != string::npos;) {
            text.replace(at, 4, port);
        }
        return text;
    };
    std::unique_ptr<StreamServer> server;
    string port = Port();
    if (*mistake.answer != '\0') {
        const string protocol = string(mistake.url).substr(0, 4) == "rtsp" ? "RTSP/1.0" : "HTTP/1.0";
        server = std::make_unique<StreamServer>(std::vector<string>{Refused(protocol, mistake.answer)});
        port = std::to_string(server->Port());
    }
    const auto error = Refusal(Live(with(mistake.url, port)));
    EXPECT_EQ(error.Code(), ExitCode::kSourceUnavailable);
    EXPECT_EQ(string(error.what()), with(mistake.sentence, port));
}

INSTANTIATE_TEST_SUITE_P(
    All, NetworkMistake,
    testing::Values(
        Mistake{"HTTP 401", "401 Unauthorized", "http://me:secret@127.0.0.1:PORT/a.ts",
                "'http://127.0.0.1:PORT/a.ts' refuses the user name or the password: write them as "
                "scheme://user:password@host/..."},
        Mistake{"HTTP 404", "404 Not Found", "http://127.0.0.1:PORT/a.ts",
                "the server has nothing at 'http://127.0.0.1:PORT/a.ts'"},
        Mistake{"RTSP 401", "401 Unauthorized", "rtsp://127.0.0.1:PORT/a",
                "'rtsp://127.0.0.1:PORT/a' refuses the user name or the password: write them as "
                "scheme://user:password@host/..."},
        Mistake{"nobody listens", "", "http://127.0.0.1:PORT/a.ts",
                "'http://127.0.0.1:PORT/a.ts' refuses the connection: nothing listens at that port"},
        Mistake{
            "unknown scheme", "", "foo://127.0.0.1:PORT",
            "'foo://127.0.0.1:PORT' begins with a scheme that is not known: udp, srt, rtsp, rtmp, http and "
            "https are, "
            "and .sdp files"}));

TEST_F(NetworkSource, ANameThatNobodyKnowsIsUnavailable) {
    for (const string scheme : {"http", "udp", "srt"}) {
        const auto error = Refusal(Live(scheme + "://no-such-host.invalid:4000"));
        EXPECT_EQ(error.Code(), ExitCode::kSourceUnavailable);
        EXPECT_EQ(string(error.what()).find("there is no host with the name in '" + scheme), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace receiver
