#include "common/Credentials.h"

#include <gtest/gtest.h>

namespace receiver {
namespace {

TEST(Credentials, UserAndPasswordInFrontOfAHostAreNotShown) {
    EXPECT_EQ(WithoutCredentials("rtsp://admin:secret@10.0.0.5:554/live"), "rtsp://10.0.0.5:554/live");
    EXPECT_EQ(WithoutCredentials("http://admin@host/a.ts"), "http://host/a.ts");
}

TEST(Credentials, APasswordMayHoldSignsThatAddressesAreMadeOf) {
    EXPECT_EQ(WithoutCredentials("rtsp://admin:s@cr:t@host/live"), "rtsp://host/live");
    EXPECT_EQ(WithoutCredentials("rtsp://admin:s/cr?t#@host/live"), "rtsp://host/live");
    EXPECT_EQ(WithoutCredentials("rtsp://admin:line\nbreak, comma@host/"), "rtsp://host/");
}

TEST(Credentials, ParametersThatAreCalledSoAreNotShown) {
    EXPECT_EQ(WithoutCredentials("srt://host:9000?passphrase=secret&latency=200000"),
              "srt://host:9000?passphrase=...&latency=200000");
    EXPECT_EQ(WithoutCredentials("srt://host:9000?latency=200000&passphrase=secret"),
              "srt://host:9000?latency=200000&passphrase=...");
    for (const char* const name : {"password", "pwd", "Token", "auth_token", "streamKey", "client_secret"}) {
        EXPECT_EQ(WithoutCredentials(std::string("https://h/a?") + name + "=abc"),
                  std::string("https://h/a?") + name + "=...");
    }
}

TEST(Credentials, WhatIsNoSecretIsShown) {
    for (const char* const text :
         {"udp://239.1.1.1:5004?fifo_size=1000000&pkt_size=1316", "udp://@239.1.1.1:5004",
          "http://host/user@example.ts", "http://host:8080/user@example.ts", "http://[::1]:8080/a@b.ts",
          "srt://0.0.0.0:9000?mode=listener", "test:", "/srv/a@b=c.ts", "", "://", "=", "a=b"}) {
        EXPECT_EQ(WithoutCredentials(text), text);
    }
}

TEST(Credentials, AMessageMayHoldSeveralAddresses) {
    EXPECT_EQ(WithoutCredentials("[http @ 0x55] http://u:p@a/ leads to http://u:p@b/c?token=d"),
              "[http @ 0x55] http://a/ leads to http://b/c?token=...");
}

TEST(Credentials, APasswordOfAnyLengthIsNotShown) {
    const std::string longOne(1000000, 'p');
    EXPECT_EQ(WithoutCredentials("http://user:" + longOne + "@host/"), "http://host/");
    EXPECT_EQ(WithoutCredentials("srt://host:9000?passphrase=" + longOne), "srt://host:9000?passphrase=...");
}

TEST(Credentials, SpansTellWhereTheyStand) {
    EXPECT_EQ(CredentialsIn("a://bc@d?key=e"), (std::vector<TextSpan>{{4, 6}, {13, 14}}));
}

}  // namespace
}  // namespace receiver
