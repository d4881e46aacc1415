#include "hooks/UrlHook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/HttpServer.h"

namespace receiver {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

const UrlHook::Pauses kShort(3, std::chrono::milliseconds(1));

class UrlHookTest : public ::testing::Test {
 protected:
    // No proxy of this machine.
    UrlHookTest() { setenv("no_proxy", "*", 1); }

    const HookEvent event_{"file_closed", "{\"event\":\"file_closed\"}\n", {}};
};

TEST_F(UrlHookTest, PostsTheEventAsJson) {
    const HttpServer server({204});
    EXPECT_EQ(UrlHook(server.Url(), kShort).Deliver(event_), std::nullopt);
    ASSERT_THAT(server.Requests(), SizeIs(1));
    const std::string request = server.Requests()[0];
    EXPECT_THAT(request, StartsWith("POST /events HTTP/1.1\r\n"));
    EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
    EXPECT_THAT(request, HasSubstr("\r\n\r\n{\"event\":\"file_closed\"}\n"));
}

TEST_F(UrlHookTest, TriesAgainWhatMayPass) {
    const HttpServer server({503, 0, 429, 200});
    EXPECT_EQ(UrlHook(server.Url(), kShort).Deliver(event_), std::nullopt);
    EXPECT_THAT(server.Requests(), SizeIs(4));
}

TEST_F(UrlHookTest, GivesUpBehindItsLastPause) {
    const HttpServer server({500});
    EXPECT_EQ(UrlHook(server.Url(), kShort).Deliver(event_), "the server answered 500");
    EXPECT_THAT(server.Requests(), SizeIs(4));
}

TEST_F(UrlHookTest, ARefusalIsFinal) {
    const HttpServer server({404});
    EXPECT_EQ(UrlHook(server.Url(), kShort).Deliver(event_), "the server answered 404");
    EXPECT_THAT(server.Requests(), SizeIs(1));
}

TEST_F(UrlHookTest, AServerThatIsNotThereIsTold) {
    std::string url;
    { url = HttpServer({200}).Url(); }
    EXPECT_NE(UrlHook(url, {}).Deliver(event_), std::nullopt);
}

TEST_F(UrlHookTest, OtherAddressesAreRefused) {
    EXPECT_NE(UrlHook("file:///etc/passwd", {}).Deliver(event_), std::nullopt);
}

TEST_F(UrlHookTest, TheEndCutsAPauseShort) {
    const HttpServer server({500});
    UrlHook hook(server.Url(), {std::chrono::hours(1)});
    std::thread ending([&] {
        while (server.Requests().empty()) {
            std::this_thread::yield();
        }
        hook.End();
    });
    // Or the attempt, where it is slow.
    EXPECT_NE(hook.Deliver(event_), std::nullopt);
    ending.join();
}

TEST_F(UrlHookTest, ItsNameHasNoPassword) {
    EXPECT_EQ(UrlHook("https://user:secret@example.org/x").Name(), "hook https://example.org/x");
}

}  // namespace
}  // namespace receiver
