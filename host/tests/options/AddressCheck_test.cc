#include "options/AddressCheck.h"

#include <gtest/gtest.h>

namespace receiver {
namespace {

TEST(AddressCheck, AddressesThatMayBeReachedAreLeftAlone) {
    for (const char* const url :
         {"test:", "match.ts", "/srv/a:99999.ts", "file:///srv/a.ts", "udp://239.1.1.1:5004", "udp://@:1",
          "http://host/a.ts", "http://host:65535/a:99999.ts?b=c:0", "rtmp://[::]:1935/live/key",
          "rtsp://user:pass:word@camera:554/1", "srt://host:9000?passphrase=1234567890",
          "srt://host:9000?mode=listener&passphrase=1234567890&latency=1", "http://host/?passphrase=short"}) {
        EXPECT_EQ(AddressMistake(url), "") << url;
    }
    EXPECT_EQ(AddressMistake("srt://host:9000?passphrase=" + std::string(79, 'p')), "");
}

TEST(AddressCheck, PortsThatDoNotExistAreNamed) {
    for (const char* const port : {"99999", "65536", "0", "-1", "5004x", "4294967297"}) {
        EXPECT_EQ(AddressMistake("udp://127.0.0.1:" + std::string(port) + "?fifo_size=1"),
                  std::string(port) + " is no port: ports go from 1 to 65535");
    }
    EXPECT_EQ(AddressMistake("srt://[::1]:70000"), "70000 is no port: ports go from 1 to 65535");
    EXPECT_EQ(AddressMistake("rtsp://user:secret@camera:70000/1"),
              "70000 is no port: ports go from 1 to 65535");
}

TEST(AddressCheck, APassphraseThatSrtDoesNotTakeIsCountedAndNotShown) {
    EXPECT_EQ(AddressMistake("srt://host:9000?passphrase=secret"),
              "the passphrase has 6 characters, and SRT takes 10 to 79");
    EXPECT_EQ(AddressMistake("srt://host:9000?mode=listener&passphrase=&latency=1"),
              "the passphrase has 0 characters, and SRT takes 10 to 79");
    EXPECT_EQ(AddressMistake("srt://host:9000?passphrase=" + std::string(80, 'p')),
              "the passphrase has 80 characters, and SRT takes 10 to 79");
}

}  // namespace
}  // namespace receiver
