/*
 * Tests http_client against a local HttpServer that each test starts and fills with `serve` and
 * `redirect` entries. The tests then call `get` or `download_to_file`, or the checks
 * `redirect_allowed`, `address_allowed` and `escape_path`, and read the reply's `ok()`, `status`,
 * `body` and `error`. Two kinds of failure are told apart by status: an HTTP error status keeps
 * the server's code and drops the body, while a refused address or a timeout reports status 0.
 * Error texts are matched only by fragments ("HTTP status", "larger", "refused"), so those words
 * must stay in the client's messages.
 */
#include "platform/http_client.h"

#include "support/http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using test_support::HttpServer;

TEST(HttpClient, GetReturnsBodyAndStatus) {
    HttpServer web;
    // No status is given here, so the server's default must be the 200 that is checked below.
    web.serve("/latest_version.txt", {.body = "0.33.5\n"});
    const auto reply = http_client::get(web.base_url() + "/latest_version.txt");
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "0.33.5\n");
}

TEST(HttpClient, ErrorStatusIsAnError) {
    HttpServer web;
    web.serve("/broken", {.status = 500, .body = "oops"});
    // "/missing" is never served, so the server's own 404 is tested; "/broken" sends a body of its
    // own, which the client must still drop.
    for (const std::string path : {"/missing", "/broken"}) {
        const auto reply = http_client::get(web.base_url() + path);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.status, path == "/missing" ? 404 : 500);
        EXPECT_NE(reply.error.find("HTTP status"), std::string::npos) << reply.error;
        EXPECT_TRUE(reply.body.empty());
    }
}

TEST(HttpClient, StalledReplyEndsAtTheTimeout) {
    HttpServer web;
    // The stall means the connection succeeds but no reply follows, so only the total timeout (300
    // ms, well below the 1000 ms connect timeout) can end the call.
    web.serve("/latest_version.txt", {.body = "0.33.5", .stall_before_reply = true});
    const auto reply = http_client::get(web.base_url() + "/latest_version.txt",
                                        {.connect_timeout_ms = 1000, .total_timeout_ms = 300});
    EXPECT_FALSE(reply.ok());
    // Status 0 shows that no status line was read before the timeout.
    EXPECT_EQ(reply.status, 0);
    EXPECT_FALSE(reply.error.empty());
}

TEST(HttpClient, TruncatedBodyIsAnError) {
    HttpServer web;
    // The connection is cut after 100 of the 5000 promised bytes, and the partial body must not
    // come back as a result.
    web.serve("/file", {.body = std::string(5000, 'x'), .truncate_after = 100});
    const auto reply = http_client::get(web.base_url() + "/file");
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(reply.body.empty());
}

TEST(HttpClient, BodyPastTheCapIsRefused) {
    HttpServer web;
    web.serve("/big", {.body = std::string(10000, 'x')});
    // The body is 10000 bytes against a cap of 1000, so the reply must be refused.
    const auto reply = http_client::get(web.base_url() + "/big", {.max_body_bytes = 1000});
    EXPECT_FALSE(reply.ok());
    EXPECT_NE(reply.error.find("larger"), std::string::npos) << reply.error;
}

TEST(HttpClient, FollowsRedirectsOnTheSameHost) {
    HttpServer web;
    web.serve("/new", {.body = "here"});
    web.redirect("/old", "/new");
    // One redirect gives a relative location with the default redirect status, the other an
    // absolute URL on the same host with 301; both must end at "/new".
    web.redirect("/absolute", web.base_url() + "/new", 301);
    for (const std::string path : {"/old", "/absolute"}) {
        const auto reply = http_client::get(web.base_url() + path);
        EXPECT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.body, "here");
    }
}

TEST(HttpClient, RefusesRedirectsToAnotherHostOrScheme) {
    HttpServer web;
    const std::string port = std::to_string(web.port());
    const std::vector<std::string> targets = {
        "http://127.0.0.2:" + port + "/new",  // another host
        "http://localhost:" + port + "/new",  // another name for it is another host too
        "https://example.com/new",
        "ftp://127.0.0.1:" + port + "/new",
        "file:///etc/passwd",
    };
    for (const auto& target : targets) {
        // Each round registers "/old" again and replaces the previous target.
        web.redirect("/old", target);
        const auto reply = http_client::get(web.base_url() + "/old");
        EXPECT_FALSE(reply.ok()) << target;
        EXPECT_NE(reply.error.find("refused"), std::string::npos) << reply.error;
    }
    // A count of zero shows that no refused target was ever fetched from this server.
    EXPECT_EQ(web.count("/new"), 0u);
}

TEST(HttpClient, RedirectRules) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    // Traced rules: a host differing only in letter case, with the explicit default port 443,
    // still matches. Dropping to http, changing the port, another host, or a host that only starts
    // with the allowed name are all refused. Plain http stays allowed between two identical local
    // addresses.
    const Case cases[] = {
        {"https://quorvane.net/a", "https://quorvane.net/b", true},
        {"https://quorvane.net/a", "https://QUORVANE.net:443/b", true},
        {"https://quorvane.net/a", "http://quorvane.net/b", false},
        {"https://quorvane.net/a", "https://quorvane.net:8443/b", false},
        {"https://quorvane.net/a", "https://evil.example/b", false},
        {"https://quorvane.net/a", "https://quorvane.net.evil.example/b", false},
        {"http://127.0.0.1:8123/a", "http://127.0.0.1:8123/b", true},
    };
    for (const auto& c : cases) {
        std::string error;
        // The error text is filled in but not checked here; only the yes/no answer matters.
        EXPECT_EQ(http_client::redirect_allowed(c.from, c.to, error), c.allowed) << c.from << " -> " << c.to;
    }
}

TEST(HttpClient, OnlyHttpsOrLocalHttpAddressesAreAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://quorvane.net/qv.zip", true}, {"http://127.0.0.1:8123/x", true},
        {"http://localhost/x", true},          {"http://quorvane.net/qv.zip", false},
        {"ftp://quorvane.net/qv.zip", false},  {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},        {"", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(http_client::address_allowed(c.url, error), c.allowed) << c.url;
        // For a refused address, `get` must fail before connecting, which shows as status 0 rather
        // than an HTTP status.
        if (!c.allowed) {
            const auto reply = http_client::get(c.url);
            EXPECT_FALSE(reply.ok());
            EXPECT_EQ(reply.status, 0);
        }
    }
}

TEST(HttpClient, DownloadToFileWritesOnlyWholeBodies) {
    HttpServer web;
    const std::string body(20000, 'a');
    web.serve("/whole.ogg", {.body = body});
    // The same 20000-byte body, cut off after 5000 bytes.
    web.serve("/cut.ogg", {.body = body, .truncate_after = 5000});
    test_support::TempDir dir;
    std::string error;

    ASSERT_TRUE(http_client::download_to_file(web.base_url() + "/whole.ogg", dir.path() / "whole.ogg", error))
        << error;
    EXPECT_EQ(test_support::read_file(dir.path() / "whole.ogg"), body);

    // `error` is reused from the successful call above, so each failing call must fill it in for
    // itself.
    for (const std::string name : {"cut.ogg", "missing.ogg"}) {
        EXPECT_FALSE(http_client::download_to_file(web.base_url() + "/" + name, dir.path() / name, error));
        EXPECT_FALSE(error.empty());
    }
    // Nothing but the whole file is left: no partial file, no temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(HttpClient, EscapePathEncodesEachSegment) {
    // Each '/'-separated segment is escaped on its own and the slashes are kept. Space, '#', '?'
    // and '%' become upper-case percent codes, multi-byte UTF-8 bytes are each encoded, and the
    // unreserved "-_.~" pass through.
    EXPECT_EQ(http_client::escape_path("a b/c.ogg"), "a%20b/c.ogg");
    EXPECT_EQ(http_client::escape_path("weapons/gun#1?/x%y.ogg"), "weapons/gun%231%3F/x%25y.ogg");
    EXPECT_EQ(http_client::escape_path("m\xc3\xbcsic/ok-_.~"), "m%C3%BCsic/ok-_.~");
}

}  // namespace
