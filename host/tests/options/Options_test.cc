#include "options/Options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "common/ReceiverError.h"

namespace receiver {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

std::optional<Options> Parse(std::vector<const char*> arguments, std::string& text) {
    arguments.insert(arguments.begin(), "receiver");
    return ParseOptions(static_cast<int>(arguments.size()), arguments.data(), text);
}

Options Parsed(const std::vector<const char*>& arguments) {
    std::string text;
    const std::optional<Options> options = Parse(arguments, text);
    EXPECT_TRUE(options);
    return options.value_or(Options());
}

/// The sentence with which a command line is refused.
std::string Refusal(const std::vector<const char*>& arguments) {
    std::string text;
    try {
        Parse(arguments, text);
    } catch (const ReceiverError& error) {
        EXPECT_EQ(error.Code(), ExitCode::kUsage);
        EXPECT_THAT(error.what(), Not(HasSubstr("\n")));
        return error.what();
    }
    ADD_FAILURE() << "was accepted";
    return {};
}

TEST(Options, WithoutAnyTheTestPictureIsRecordedFromTheStart) {
    const Options options = Parsed({});
    EXPECT_EQ(options.source.url, "test:");
    EXPECT_EQ(options.source.speed, 1.0);
    EXPECT_TRUE(options.source.reconnect);
    EXPECT_FALSE(options.source.transcode);
    EXPECT_EQ(options.mode, OutputMode::kSync);
    EXPECT_EQ(options.fileType, "normal");
    EXPECT_EQ(options.recover, RecoverMode::kYes);
    EXPECT_EQ(options.naluType, "normal");
    EXPECT_TRUE(options.record.empty());
    EXPECT_TRUE(options.dropFrame);
    EXPECT_FALSE(options.json);
    for (const auto* const unset : {&options.output, &options.prefix, &options.user, &options.password,
                                    &options.module, &options.settings, &options.log}) {
        EXPECT_FALSE(*unset);
    }
    EXPECT_FALSE(options.maxMinutes);
    EXPECT_FALSE(options.durable);
    EXPECT_FALSE(options.seconds);
    EXPECT_FALSE(options.timecode);
    EXPECT_FALSE(options.logPriority);
}

TEST(Options, EachOneReachesItsPlace) {
    const Options options = Parsed({"--input",        "test:",    "--speed",        "8",
                                    "--timeout",      "2.5",      "--no-reconnect", "--transcode",
                                    "--fps",          "59.94",    "--size",         "1920x1080",
                                    "--bitrate",      "12000",    "--gop",          "30",
                                    "--output",       "/srv/rec", "--recover",      "ask",
                                    "--durable",      "0.5",      "--prefix",       "CAM1",
                                    "--file-type",    "fragment", "--max-minutes",  "0",
                                    "--user",         "u",        "--password",     "p",
                                    "--mode",         "sync",     "--record",       "2-9,12-",
                                    "--seconds",      "20",       "--timecode",     "10:00:00;00",
                                    "--module",       "m.so",     "--settings",     "s.ini",
                                    "--nalu-type",    "direct",   "--log",          "l.log",
                                    "--log-priority", "13",       "--json",         "--group-write"});
    EXPECT_EQ(options.source.speed, 8);
    EXPECT_EQ(options.source.timeout, 2.5);
    EXPECT_FALSE(options.source.reconnect);
    EXPECT_TRUE(options.source.transcode);
    EXPECT_EQ(options.source.frameRate->key, 59940u);
    EXPECT_EQ(options.source.width, 1920u);
    EXPECT_EQ(options.source.height, 1080u);
    EXPECT_EQ(options.source.bitrate, 12000u);
    EXPECT_EQ(options.source.pictureGroup, 30u);
    EXPECT_EQ(options.output, "/srv/rec");
    EXPECT_EQ(options.prefix, "CAM1");
    EXPECT_EQ(options.fileType, "fragment");
    EXPECT_EQ(options.recover, RecoverMode::kAsk);
    EXPECT_EQ(options.maxMinutes, 0u);
    EXPECT_EQ(options.durable, 0.5);
    EXPECT_EQ(options.user, "u");
    EXPECT_EQ(options.password, "p");
    EXPECT_EQ(options.record, (std::vector<RecordRange>{{180000, 810000}, {1080000, std::nullopt}}));
    EXPECT_EQ(options.seconds, 20);
    EXPECT_EQ(options.timecode, (Timecode{10, 0, 0, 0, true}));
    EXPECT_EQ(options.module, "m.so");
    EXPECT_EQ(options.settings, "s.ini");
    EXPECT_EQ(options.naluType, "direct");
    EXPECT_EQ(options.log, "l.log");
    EXPECT_EQ(options.logPriority, 13u);
    EXPECT_TRUE(options.json);
    EXPECT_TRUE(options.groupWrite);
    EXPECT_EQ(Parsed({"--mode", "on"}).mode, OutputMode::kOn);
    const Options choice = Parsed({"--input", "a.ts", "--program", "7", "--video", "2", "--audio", "3"});
    EXPECT_EQ(choice.source.program, 7u);
    EXPECT_EQ(choice.source.video, 2u);
    EXPECT_EQ(choice.source.audio, 3u);
    EXPECT_FALSE(Parsed({"--no-drop-frame"}).dropFrame);
}

TEST(Options, EachErrorNamesItsOptionInOneSentence) {
    const std::string longName(256, 'p');
    const struct {
        std::vector<const char*> arguments;
        const char* part;
    } cases[] = {
        {{"--inptu", "test:"}, "--inptu"},
        {{"match.ts"}, "match.ts"},
        {{"--input"}, "--input"},
        {{"--output", "a", "--output", "b"}, "--output"},
        {{"--fps", "26"}, "--fps 26"},
        {{"--fps", "fast"}, "59.94"},
        {{"--size", "1280"}, "--size 1280"},
        {{"--size", "1280x"}, "WIDTHxHEIGHT"},
        {{"--size", "1281x720"}, "even"},
        {{"--size", "0x0"}, "--size 0x0"},
        {{"--size", "1280x720x3"}, "--size"},
        {{"--bitrate", "5"}, "--bitrate"},
        {{"--bitrate", "many"}, "--bitrate"},
        {{"--gop", "0"}, "--gop"},
        {{"--speed", "0"}, "--speed"},
        {{"--speed", "-1"}, "--speed"},
        {{"--timeout", "0"}, "--timeout"},
        {{"--speed", "nan"}, "nan is no number from 0.01 to 100000"},
        {{"--timeout", "nan"}, "nan is no number"},
        {{"--seconds", "nan"}, "nan is no number"},
        {{"--seconds", "inf"}, "inf is no number"},
        {{"--speed", "fast"}, "--speed"},
        {{"--record", ""}, "--record is empty"},
        {{"--input", ""}, "--input is empty"},
        {{"--output", ""}, "--output is empty"},
        {{"--fps", ""}, "--fps is empty"},
        {{"--timecode", ""}, "--timecode is empty"},
        {{"--prefix", ""}, "--prefix is empty"},
        {{"--input", "udp://127.0.0.1:99999"}, "--input udp://127.0.0.1:99999: 99999 is no port"},
        {{"--input", "srt://h:9000?passphrase=short"}, "the passphrase has 5 characters"},
        {{"--seconds", "0"}, "--seconds"},
        {{"--seconds", "-5"}, "--seconds"},
        {{"--record", "9-2"}, "--record 9-2"},
        {{"--record", "2-9,9-12"}, "do not touch"},
        {{"--timecode", "10:00:00"}, "HH:MM:SS:FF"},
        {{"--timecode", "25:00:00:00"}, "--timecode 25:00:00:00"},
        {{"--file-type", "mov"}, "--file-type"},
        {{"--recover", "perhaps"}, "--recover"},
        {{"--durable", "-1"}, "--durable"},
        {{"--durable", "soon"}, "--durable"},
        {{"--mode", "off"}, "--mode"},
        {{"--nalu-type", "x"}, "--nalu-type"},
        {{"--max-minutes", "-1"}, "--max-minutes"},
        {{"--max-minutes", "soon"}, "--max-minutes"},
        {{"--log-priority", "14"}, "--log-priority"},
        {{"--password-file", "/no/such/file"}, "--password-file /no/such/file"},
        {{"--password", "p", "--password-file", "f"}, "--password-file"},
        {{"--prefix", "a/b"}, "--prefix"},
        {{"--prefix", longName.c_str()}, "255 bytes"},
    };
    for (const auto& one : cases) {
        EXPECT_THAT(Refusal(one.arguments), HasSubstr(one.part)) << one.arguments[0];
    }
}

TEST(Options, ControlSocketAndHooksReachTheirPlaces) {
    const Options options = Parsed({"--control", "/run/a.sock", "--hook", "/bin/true", "--hook-url",
                                    "https://user:secret@example.org/events"});
    EXPECT_EQ(options.control, "/run/a.sock");
    EXPECT_EQ(options.hook, "/bin/true");
    EXPECT_EQ(options.hookUrl, "https://user:secret@example.org/events");
    EXPECT_FALSE(Parsed({}).control);
    EXPECT_THAT(Refusal({"--control", ""}), HasSubstr("--control is empty"));
    EXPECT_THAT(Refusal({"--hook", "/nowhere/hook"}),
                HasSubstr("--hook: /nowhere/hook is no program that could be run"));
    EXPECT_THAT(
        Refusal({"--hook-url", "ftp://user:secret@example.org"}),
        AllOf(HasSubstr("--hook-url: ftp://example.org does not begin with http"), Not(HasSubstr("secret"))));
}

TEST(Options, ContradictionsAreErrors) {
    EXPECT_THAT(Refusal({"--input", "a.ts", "--fps", "25"}), HasSubstr("--fps has no effect"));
    EXPECT_THAT(Refusal({"--input", "a.ts", "--size", "1280x720"}), HasSubstr("--transcode"));
    EXPECT_THAT(Refusal({"--input", "a.ts", "--bitrate", "8000"}), HasSubstr("--bitrate has no effect"));
    EXPECT_THAT(Refusal({"--input", "udp://:9000", "--speed", "2"}), HasSubstr("--speed goes with files"));
    EXPECT_THAT(Refusal({"--mode", "on", "--record", "2-9"}), HasSubstr("--record goes with --mode sync"));
    EXPECT_THAT(Refusal({"--timecode", "10:00:00;02", "--no-drop-frame"}), HasSubstr("--no-drop-frame"));
    EXPECT_TRUE(Parsed({"--input", "a.ts", "--transcode", "--fps", "25"}).source.transcode);
}

TEST(Options, TheGroupOfASourceThatIsRecordedAsItIsMayBeTold) {
    EXPECT_EQ(Parsed({"--input", "a.ts", "--gop", "25"}).source.pictureGroup, 25u);
}

TEST(Options, HelpTellsOfEveryOptionOfTheExamplesAndOfTheExitCodes) {
    std::string text;
    EXPECT_FALSE(Parse({"--help"}, text));
    for (const char* const part : {"--input",          "--output",      "--prefix",
                                   "--user",           "--password",    "--password-file",
                                   "--file-type",      "--mode",        "--nalu-type",
                                   "--max-minutes",    "--fps",         "--size",
                                   "--bitrate",        "--gop",         "--seconds",
                                   "--speed",          "--record",      "--timecode",
                                   "--no-drop-frame",  "--transcode",   "--module",
                                   "--settings",       "--log",         "--log-priority",
                                   "--json",           "--timeout",     "--no-reconnect",
                                   "--version",        "Examples",      "Exit codes",
                                   "SIGUSR1",          "--group-write", "RECEIVER_PASSWORD",
                                   "receiver.password"}) {
        EXPECT_THAT(text, HasSubstr(part));
    }
}

/// The long options in a text.
std::set<std::string> OptionsIn(std::string text) {
    // A man page has its hyphens as "\-".
    std::erase(text, '\\');
    const std::regex option("--[a-z][-a-z]*");
    return {std::sregex_token_iterator(text.begin(), text.end(), option), std::sregex_token_iterator()};
}

TEST(Options, TheManPageHasEachOfThem) {
    std::string help;
    EXPECT_FALSE(Parse({"--help"}, help));
    std::ifstream in(RECEIVER_MAN_PAGE);
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(OptionsIn(page), OptionsIn(help));
    EXPECT_GT(OptionsIn(help).size(), 30U);
}

TEST(Options, VersionIsPrinted) {
    std::string text;
    EXPECT_FALSE(Parse({"--version"}, text));
    EXPECT_THAT(text, ::testing::MatchesRegex("receiver [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST(Options, CredentialsOnTheCommandLineAreOverwritten) {
    std::string program = "receiver", name = "--password", value = "secret", joined = "--password=hidden",
                file = "--password-file=keep", url = "srt://u:p@host?passphrase=abc&mode=caller";
    char* arguments[] = {program.data(), name.data(), value.data(), joined.data(), file.data(), url.data()};
    HideCredentials(6, arguments);
    EXPECT_EQ(value, "xxxxxx");
    EXPECT_EQ(joined, "--password=xxxxxx");
    EXPECT_EQ(file, "--password-file=keep");
    EXPECT_EQ(url, "srt://xxx@host?passphrase=xxx&mode=caller");
}

TEST(IsLive, FilesAndTheTestPictureWait) {
    for (const char* const url : {"test:", "match.ts", "/srv/a.mp4", "file:///srv/a.ts"}) {
        EXPECT_FALSE(IsLive(url)) << url;
    }
    for (const char* const url :
         {"udp://239.0.0.1:5000", "srt://host:9000", "rtsp://camera/1", "camera.sdp"}) {
        EXPECT_TRUE(IsLive(url)) << url;
    }
}

}  // namespace
}  // namespace receiver
