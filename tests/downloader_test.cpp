/*
 * Runs the Downloader against a local HTTP test server. Each test builds a Downloader from
 * Options, calls start() so worker threads fetch the file, then polls finished(), received_bytes()
 * or status() until the threads reach the state it checks. The fixture gives each test its own
 * server, temporary folder and 300000-byte body. The tests check the split into two ranged
 * requests, the single-stream fallback, redirects, failures and stops that leave no file, the size
 * cap, pause and resume, and destruction mid-transfer. The last two tests check the formatted
 * speed and duration text.
 */
#include "platform/downloader.h"

#include "support/http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using downloader::Downloader;
using downloader::Status;
using test_support::HttpServer;

// Waits (at most a generous bound) for something the worker threads bring about.
bool eventually(const std::function<bool()>& condition) {
    // Twenty seconds leaves room for slow builds, while the 5 ms poll keeps fast cases quick.
    // Returning false lets the caller's ASSERT fail instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string archive_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // Bytes that vary along the file, so a range written at the wrong offset or twice shows up as
    // a content mismatch.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

class DownloaderTest : public ::testing::Test {
protected:
    // The destination is inside the test's temp folder, so files_in_dir sees anything left behind.
    // With zero retries one failed attempt ends the download. The 5 s stall timeout does not trip
    // on a healthy local transfer.
    downloader::Options options(const std::string& path) {
        return {.url = web.base_url() + path, .destination = dir.path() / "qv.zip", .stall_timeout_ms = 5000,
                .retries = 0};
    }
    // Counts every entry in the temp folder. The tests expect exactly the finished file after
    // success and nothing at all after a failure or stop, so leftover part files show up here.
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }
    // start() returns while the threads still work, so this waits for finished() and reports a
    // timeout as false.
    bool download_ends(Downloader& download) {
        download.start();
        return eventually([&] { return download.finished(); });
    }

    HttpServer web;
    test_support::TempDir dir;
    // Members are built in declaration order, so the server and folder exist before body is
    // filled.
    const std::string body = archive_bytes(300000);
};

TEST_F(DownloaderTest, FetchesTwoRangesInParallel) {
    web.serve("/qv.zip", {.body = body});
    Downloader download(options("/qv.zip"));
    EXPECT_EQ(download.status(), Status::ready);
    EXPECT_FALSE(download.finished());
    ASSERT_TRUE(download_ends(download));

    EXPECT_TRUE(download.succeeded());
    EXPECT_EQ(downloader::status_word(download.status()), "finished");
    EXPECT_EQ(download.progress(), 1.0);
    EXPECT_EQ(test_support::read_file(download.destination()), body);
    // Only the destination remains, so the two range pieces were joined into it with nothing else
    // left over.
    EXPECT_EQ(files_in_dir(), 1u);
    std::vector<std::string> ranges;
    for (const auto& request : web.requests())
        if (request.method == "GET") ranges.push_back(request.range);
    EXPECT_EQ(ranges.size(), 2u);
    // The 300000 bytes split evenly into two inclusive ranges: 0 to 149999 and 150000 to 299999.
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), "bytes=0-149999"), ranges.end());
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), "bytes=150000-299999"), ranges.end());
}

TEST_F(DownloaderTest, FallsBackToOneStreamWhenRangesAreIgnored) {
    web.serve("/qv.zip", {.body = body, .ranges = false});
    Downloader download(options("/qv.zip"));
    ASSERT_TRUE(download_ends(download));
    EXPECT_TRUE(download.succeeded()) << download.errors().front();
    EXPECT_EQ(test_support::read_file(download.destination()), body);
    const auto requests = web.requests();
    // With Range ignored by the server, the last request carries no range header, which marks the
    // single-stream fetch.
    EXPECT_TRUE(requests.back().range.empty());
}

TEST_F(DownloaderTest, FollowsARedirectOnTheSameHost) {
    web.serve("/releases/qv.zip", {.body = body});
    web.redirect("/qv.zip", "/releases/qv.zip");
    Downloader download(options("/qv.zip"));
    ASSERT_TRUE(download_ends(download));
    EXPECT_TRUE(download.succeeded());
    EXPECT_EQ(test_support::read_file(download.destination()), body);
}

TEST_F(DownloaderTest, FailuresLeaveNothingBehind) {
    const std::string port = std::to_string(web.port());
    web.serve("/truncated", {.body = body, .truncate_after = 1000});
    web.serve("/stalled", {.body = body, .stall_after = 1000});
    web.serve("/broken", {.status = 500, .body = "oops"});
    web.redirect("/elsewhere", "http://127.0.0.2:" + port + "/qv.zip");
    struct Case {
        const char* path;
        const char* error;
    };
    // Each message is matched as a substring of the first error. The empty text for /truncated
    // matches anything, so that case only needs a failure with some error. "300 ms" follows the
    // stall timeout set below.
    const Case cases[] = {{"/missing", "HTTP status 404"},
                          {"/broken", "HTTP status 500"},
                          {"/truncated", ""},
                          {"/stalled", "no data for 300 ms"},
                          {"/elsewhere", "refused redirect"}};
    for (const auto& c : cases) {
        auto settings = options(c.path);
        settings.stall_timeout_ms = 300;
        // One retry is allowed, and every case must still end in failure with nothing left in the
        // folder.
        settings.retries = 1;
        Downloader download(settings);
        ASSERT_TRUE(download_ends(download)) << c.path;
        EXPECT_FALSE(download.succeeded()) << c.path;
        const auto errors = download.errors();
        ASSERT_FALSE(errors.empty()) << c.path;
        EXPECT_NE(errors.front().find(c.error), std::string::npos) << c.path << ": " << errors.front();
        EXPECT_EQ(files_in_dir(), 0u) << c.path;
    }
}

TEST_F(DownloaderTest, RefusesAFileLargerThanTheCap) {
    web.serve("/qv.zip", {.body = body});
    auto settings = options("/qv.zip");
    settings.max_bytes = 1000;
    Downloader download(settings);
    ASSERT_TRUE(download_ends(download));
    EXPECT_FALSE(download.succeeded());
    // One request means the download stopped once the reported size exceeded max_bytes.
    EXPECT_EQ(web.count("/qv.zip"), 1u);  // the size was enough; no body was asked for
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(DownloaderTest, PauseHoldsTheTransferUntilResumed) {
    // The server stalls each response after 50000 bytes. With two ranges that makes 100000 bytes
    // received, a third of 300000, which is the progress checked below.
    web.serve("/qv.zip", {.body = body, .stall_after = 50000});
    Downloader download(options("/qv.zip"));
    download.start();
    ASSERT_TRUE(eventually([&] { return download.received_bytes() >= 100000; }));
    EXPECT_NEAR(download.progress(), 1.0 / 3.0, 0.01);
    EXPECT_EQ(download.total_size(), body.size());

    download.pause();
    EXPECT_EQ(download.status(), Status::paused);
    download.stop();  // stop acts only on a running transfer
    web.release_stalls();
    // release_stalls lets the server send the rest. The 300 ms wait shows a paused transfer does
    // not take it up, and its speed reads zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(download.status(), Status::paused);
    EXPECT_FALSE(download.finished());
    EXPECT_EQ(download.speed(), 0.0);

    download.resume();
    // After resume the held transfer runs on to a complete, correct file.
    ASSERT_TRUE(eventually([&] { return download.finished(); }));
    EXPECT_TRUE(download.succeeded());
    EXPECT_EQ(test_support::read_file(download.destination()), body);
}

TEST_F(DownloaderTest, StopEndsTheTransferUnsuccessfully) {
    // The stall after 1000 bytes keeps the transfer running, so stop() lands mid-transfer.
    web.serve("/qv.zip", {.body = body, .stall_after = 1000});
    Downloader download(options("/qv.zip"));
    download.start();
    ASSERT_TRUE(eventually([&] { return download.received_bytes() > 0; }));
    download.stop();
    ASSERT_TRUE(eventually([&] { return download.finished(); }));
    EXPECT_FALSE(download.succeeded());
    EXPECT_EQ(download.errors().back(), "stopped");
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(DownloaderTest, DestroyingARunningOrPausedTransferJoinsItsThreads) {
    web.serve("/qv.zip", {.body = body, .stall_after = 1000});
    // Each Downloader goes out of scope still running or paused. The test only ends if the
    // destructor joins its threads, and no partial file may remain after either case.
    for (bool paused : {false, true}) {
        Downloader download(options("/qv.zip"));
        download.start();
        ASSERT_TRUE(eventually([&] { return download.received_bytes() > 0; }));
        if (paused) download.pause();
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(DownloaderTest, DefaultDestinationIsAPrivateFolderNamedAfterTheUrl) {
    web.serve("/qv.zip", {.body = body});
    std::filesystem::path folder;
    {
        // Only a URL is given, so the Downloader picks the destination itself; the query string is
        // left out of the file name. The folder's 0700 mode gives access to its owner alone.
        Downloader download({.url = web.base_url() + "/qv.zip?x=1"});
        folder = download.destination().parent_path();
        EXPECT_EQ(download.destination().filename(), "qv.zip");
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // Never used, so its folder went with it.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DownloaderTest, RefusedAddressesCannotBeMade) {
    // A non-local host, a non-HTTP scheme and a file URL each make the constructor throw, so no
    // transfer can start.
    for (const char* url : {"http://quorvane.net/qv.zip", "ftp://127.0.0.1/qv.zip", "file:///etc/passwd"})
        EXPECT_THROW(Downloader({.url = url, .destination = dir.path() / "qv.zip"}), std::invalid_argument) << url;
}

TEST(DownloaderText, ReadableSpeed) {
    // Units step by 1024. 1536 is 1.5 kB and shows as "2 kB/s", while 1024000 stays below 1048576
    // and shows as "1,000 kB/s" with a separator. 2000 TiB is about 1.953 PiB, shown as "1.95
    // PB/s". Under 1024 a rate reads in bytes, with "byte" singular at exactly 1.
    const std::pair<double, const char*> cases[] = {
        {0, "0 bytes/s"},          {1, "1 byte/s"},           {512, "512 B/s"},
        {1536, "2 kB/s"},          {1024000, "1,000 kB/s"},   {1572864, "1.5 MB/s"},
        {1073741824.0 * 3.25, "3.25 GB/s"}, {1099511627776.0 * 2000, "1.95 PB/s"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(downloader::readable_speed(rate), text) << rate;
}

TEST(DownloaderText, ReadableDuration) {
    // 3725 s is 3600 + 120 + 5. Units with a zero count are left out, and a count of one takes the
    // singular word.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "1 second"},
        {59, "59 seconds"},
        {3725, "1 hour, 2 minutes, 5 seconds"},
        {86400 * 8, "1 week, 1 day"},
        {86400ull * 28 * 13 + 60, "1 year, 1 month, 1 minute"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(downloader::readable_duration(seconds), text) << seconds;
}

}  // namespace
