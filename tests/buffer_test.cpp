/*
 * Tests the message buffers: how links in an item are found, completed into full URLs and
 * shortened for speech. It also covers how items added by name reach their buffer and the main one
 * with speech and sound, the commands that move between buffers and items, and the export of
 * unexported items to one log file per buffer. One Game serves the whole suite. Each test pins the
 * clock to now_, which it may change mid-test, and starts from reset buffers and an empty speech
 * history. The export fixture points HOME and the working directory at temporary folders so every
 * file lands inside them.
 */
#include "buffer.h"

#include "audio/soundgroup.h"
#include "game.h"
#include "options.h"
#include "platform/clipboard.h"
#include "platform/documents_dir.h"
#include "platform/window.h"
#include "speech.h"
#include "support/test_env.h"
#include "time_utils.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using test_support::read_file;

namespace {

// 2024-05-01 13:45:10 UTC.
constexpr double kNow = 1714571110.0;
// 310 seconds before kNow; items stamped with it show 01:40 PM in exported logs, five minutes
// before the export's own time.
constexpr double kAt1340 = 1714570800.0;

class BufferTest : public testing::Test {
protected:
    // UTC makes every local-time string in the expectations follow from the fixed epoch values;
    // the config directory exists before the Game is made.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        fs::create_directories(options::config_dirs().user_config_dir);
        game_ = std::make_unique<Game>();
    }
    static void TearDownTestSuite() { game_.reset(); }

    // The clock reads now_ through this lambda, so a test moves time by assigning now_; each test
    // starts in timing mode 2 unless it sets another.
    void SetUp() override {
        now_ = kNow;
        time_utils::set_now_for_tests([this] { return now_; });
        buffer::reset_for_tests();
        speech::clear_history_for_tests();
        options::set("buffer_timing", 2, false);
    }
    // Puts back the real clock and drops the preview stub so no later test sees them.
    void TearDown() override {
        time_utils::set_now_for_tests(nullptr);
        buffer::set_preview_fetcher_for_tests(nullptr);
        buffer::reset_for_tests();
    }

    // Returns the first buffer with that name, which is also the one add_item fills when names
    // repeat.
    static buffer::buffer& named(const std::string& name) {
        for (auto& b : buffer::buffers())
            if (b->name == name) return *b;
        throw std::runtime_error("no buffer " + name);
    }
    static std::string last_spoken() {
        auto texts = speech::last_texts(1);
        return texts.empty() ? std::string() : texts.back();
    }
    static std::size_t history_size() { return speech::history().size(); }
    // Used as a before-and-after count of sounds started by add_item.
    static std::size_t sounds_started() { return game_->direct_soundgroup->unlabeled_sources.size(); }
    void add(const std::string& name, const std::string& text, bool speak = true, const std::string& sound = "") {
        buffer::add_item(*game_, name, text, speak, sound);
    }

    static std::unique_ptr<Game> game_;
    double now_ = kNow;
};

std::unique_ptr<Game> BufferTest::game_;

// ---- links and the spoken form ------------------------------------------------------------------

TEST(BufferLinks, ConvertToValidUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com/page?q=1#top", "https://example.com/page?q=1#top"},
        {"www.example.com/a/b;p?q", "https://www.example.com/a/b;p?q"},
        {"//example.com/x", "https://example.com/x"},
        {"example.com:8080/x", "https://example.com:8080/x"},
        {"http://example.com/x", "http://example.com/x"},
        {"ftp://files.example.net", "ftp://files.example.net"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(buffer::convert_to_valid_url(in), out) << in;
}

TEST(BufferLinks, TruncateStringCountsCodePoints) {
    std::string e_acute = "\xc3\xa9";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    EXPECT_EQ(buffer::truncate_string(repeat("a", 75), 75), repeat("a", 75));
    // Counting code points, not bytes: 76 exceed 75, so 72 are kept and "..." brings the result
    // back to 75; the two-byte e-acute rows show a character is never split.
    EXPECT_EQ(buffer::truncate_string(repeat("a", 76), 75), repeat("a", 72) + "...");
    EXPECT_EQ(buffer::truncate_string(repeat(e_acute, 75), 75), repeat(e_acute, 75));
    EXPECT_EQ(buffer::truncate_string(repeat(e_acute, 76), 75), repeat(e_acute, 72) + "...");
    EXPECT_EQ(buffer::truncate_string("", 75), "");
}

TEST(BufferLinks, FormatUrlForms) {
    buffer::UrlRecord record{"", "", "https://example.com/" + std::string(80, 'x'), "example.com/" + std::string(80, 'x')};
    // With false the whole url is kept, followed by one space.
    EXPECT_EQ(buffer::format_url(record, false), record.url + " ");  // the link menu's label
    // With these flags origin_str, 92 characters here, is cut to 72 plus "..." and a trailing
    // space.
    EXPECT_EQ(buffer::format_url(record, true, true, true), record.origin_str.substr(0, 72) + "... ");
    record.title = "T";
    record.description = "D";
    // Title and description lead the url, each followed by " , ".
    EXPECT_EQ(buffer::format_url(record, false), "T , D , " + record.url + " ");
    // The third argument false drops the description.
    EXPECT_EQ(buffer::format_url(record, false, false), "T , " + record.url + " ");
}

TEST_F(BufferTest, ItemKeepsOneRecordPerLinkAndReplacesEveryOccurrence) {
    buffer::buffer_item item("see example.com/x and example.com/x again, http://a.org");
    // The repeated example.com/x gives one record, kept in order of first appearance; a bare
    // localhost below is not taken as a link.
    ASSERT_EQ(item.urls.size(), 2u);
    EXPECT_EQ(item.urls[0].origin_str, "example.com/x");
    EXPECT_EQ(item.urls[0].url, "https://example.com/x");
    EXPECT_EQ(item.urls[1].origin_str, "http://a.org");
    EXPECT_EQ(item.urls[1].url, "http://a.org");
    EXPECT_EQ(item.time, kNow);
    // Each occurrence is replaced by its spoken form, which ends in a space, so a link followed by
    // a space in the text reads with two.
    EXPECT_EQ(item.format_text(), "see example.com/x  and example.com/x  again, http://a.org ");
    EXPECT_EQ(buffer::buffer_item("localhost is home").urls.size(), 0u);
}

TEST_F(BufferTest, OverlappingLinksAreReplacedInOnePass) {
    // The longer link must not be rewritten through the shorter one inside it, whichever comes
    // first in the text.
    EXPECT_EQ(buffer::buffer_item("example.com/page or example.com").format_text(),
              "example.com/page  or example.com ");
    EXPECT_EQ(buffer::buffer_item("example.com or example.com/page").format_text(),
              "example.com  or example.com/page ");
}

TEST_F(BufferTest, SpokenLinksAreCutAfter75CodePoints) {
    std::string base = "https://example.com/";
    std::string path75, path76;
    // The base is 20 characters, so 55 e-acutes make a 75 code point link, spoken whole; one more
    // cuts it to 72 code points plus "...".
    for (std::size_t i = 0; i < 75 - base.size(); ++i) path75 += "\xc3\xa9";
    path76 = path75 + "\xc3\xa9";
    std::string link75 = base + path75, link76 = base + path76;
    EXPECT_EQ(buffer::buffer_item("a " + link75 + " b").format_text(), "a " + link75 + "  b");
    std::string cut = base;
    for (std::size_t i = 0; i < 72 - base.size(); ++i) cut += "\xc3\xa9";
    EXPECT_EQ(buffer::buffer_item("a " + link76 + " b").format_text(), "a " + cut + "...  b");
}

TEST_F(BufferTest, PreviewsAreFetchedOnlyWhenAskedAndCached) {
    int fetches = 0;
    buffer::set_preview_fetcher_for_tests([&](const std::string& url) {
        ++fetches;
        if (url.find("broken") != std::string::npos) throw std::runtime_error("unreachable");
        return buffer::LinkPreview{"Title", "About"};
    });
    add("chat", "look at example.com and https://broken.example.org");
    buffer::current_buffer().speak_item();
    // Speaking an item fetches no previews; only preview_link does.
    EXPECT_EQ(fetches, 0);

    buffer::buffer_item& item = *named("chat").items.back();
    item.preview_link(item.urls[0]);
    item.preview_link(item.urls[0]);
    // The second call is served from the cache.
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(item.urls[0].title, "Title");
    // Once fetched, the title is spoken before the link; the description is not.
    EXPECT_EQ(item.format_text(), "look at Title , example.com  and https://broken.example.org ");
    EXPECT_THROW(item.preview_link(item.urls[1]), std::runtime_error);
    // A fetch that throws passes the exception on and is not cached, so only the first link's
    // preview is kept.
    EXPECT_EQ(buffer::url_previews().size(), 1u);
}

TEST_F(BufferTest, CurrentLinksAreTheCurrentItemsOwnList) {
    EXPECT_TRUE(buffer::get_current_links().empty());
    add("main", "a.com and b.org");
    auto links = buffer::get_current_links();
    ASSERT_EQ(links.size(), 2u);
    // Equal data pointers: the returned list shares storage with the current item's urls.
    EXPECT_EQ(links.data(), named("main").items[0]->urls.data());
}

// ---- adding and speaking --------------------------------------------------------------------------

TEST_F(BufferTest, ChatMessageLandsInChatAndInMainItemsOnly) {
    add("chat", "hi");
    EXPECT_EQ(named("chat").items.size(), 1u);
    EXPECT_EQ(named("chat").unexported_items.size(), 1u);
    ASSERT_EQ(named("main").items.size(), 1u);
    // Main holds the very same item, but only chat records it as unexported, so an export writes
    // it once.
    EXPECT_EQ(named("main").items[0], named("chat").items[0]);
    EXPECT_TRUE(named("main").unexported_items.empty());

    add("main", "server");
    EXPECT_EQ(named("main").items.size(), 2u);
    EXPECT_EQ(named("main").unexported_items.size(), 1u);

    auto history = speech::history();
    // One entry per buffer id, chat's and main's.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].text, "hi");
    EXPECT_EQ(history[0].id, "buffer_chat");
}

TEST_F(BufferTest, UnknownNameAppendsABufferAndKeepsPositions) {
    // In this file cycle and cycle_item take 1 for previous, 2 for next, 3 for first and 4 for
    // last, as the expectations bear out; here chat, second of four, becomes current.
    buffer::cycle(2);
    std::size_t before = sounds_started();
    add("guild", "welcome", true, "ui/online.ogg");
    auto& list = buffer::buffers();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.back()->name, "guild");
    EXPECT_FALSE(list.back()->permanent);
    // Appending at the end leaves the current position on chat, and the new buffer's item position
    // is 0 after its first add.
    EXPECT_EQ(buffer::bufferindex(), 1);
    EXPECT_EQ(list.back()->index, 0);
    EXPECT_EQ(sounds_started(), before + 1);
    EXPECT_EQ(last_spoken(), "welcome");
}

TEST_F(BufferTest, MutedBufferStoresAndCopiesSilently) {
    named("chat").muted = true;
    named("main").muted = true;
    std::size_t sounds = sounds_started();
    add("chat", "quiet", true, "ui/online.ogg");
    EXPECT_EQ(named("chat").items.size(), 1u);
    EXPECT_EQ(named("main").items.size(), 1u);
    EXPECT_EQ(history_size(), 0u);
    // A muted buffer keeps the item in both lists but neither speaks nor plays its sound.
    EXPECT_EQ(sounds_started(), sounds);

    add("tell", "loud", true, "ui/online.ogg");  // a muted first buffer does not silence others
    EXPECT_EQ(last_spoken(), "loud");
    EXPECT_EQ(sounds_started(), sounds + 1);
}

TEST_F(BufferTest, SpeakFalseStillPlaysTheSound) {
    std::size_t sounds = sounds_started();
    add("players", "bob came online.", false, "ui/online.ogg");
    EXPECT_EQ(history_size(), 0u);
    EXPECT_EQ(sounds_started(), sounds + 1);
    add("players", "no sound", false, "");
    // speak false silences speech only; an empty sound name plays nothing.
    EXPECT_EQ(sounds_started(), sounds + 1);
}

TEST_F(BufferTest, TwoMessagesLeaveOneHistoryEntryPerBuffer) {
    add("chat", "one");
    add("chat", "two");
    auto history = speech::history();
    // History keeps one entry per buffer id, replaced by the newest message.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "two");
}

TEST_F(BufferTest, DuplicateNamesAddToTheFirst) {
    // The duplicate goes to the end, at index 4; items still go to the chat at index 1.
    buffer::add_buffer("chat");
    add("chat", "x");
    EXPECT_EQ(buffer::buffers()[1]->items.size(), 1u);
    EXPECT_TRUE(buffer::buffers()[4]->items.empty());
}

TEST_F(BufferTest, SpeakItemTimestampForms) {
    buffer::buffer& main = named("main");
    main.speak_item();
    EXPECT_EQ(last_spoken(), "No events.");

    now_ = 1714599660.0;  // 2024-05-01 21:41:00
    add("main", "tonight");
    now_ = 1714513260.0;  // a day earlier
    add("main", "yesterday");
    now_ = 1714599660.005;
    struct Case {
        // Mode 1 gives the clock time and adds the date for an item from another day; mode 2 gives
        // an age, "now" for an item 5 ms old; modes 3 and 7 give the text alone.
        int timing;
        std::int64_t index;
        const char* spoken;
    } cases[] = {
        {1, 0, "tonight , 09:41 PM. "},
        {1, 1, "yesterday , 04/30/2024, 09:41 PM. "},
        {2, 0, "tonight , now"},
        {3, 0, "tonight"},
        {7, 0, "tonight"},
    };
    for (const Case& c : cases) {
        options::set("buffer_timing", c.timing, false);
        main.index = c.index;
        main.speak_item();
        EXPECT_EQ(last_spoken(), c.spoken) << c.timing;
        EXPECT_EQ(speech::history().back().id, "buffer_main");
    }
}

// ---- navigation and commands ------------------------------------------------------------------------

TEST_F(BufferTest, CycleStopsAtBothEndsAndAnnounces) {
    // Past the first or last buffer the position holds and the current one is announced again.
    buffer::cycle(1);
    EXPECT_EQ(last_spoken(), "main. 0. 1 of 4");
    buffer::cycle(4);
    EXPECT_EQ(last_spoken(), "players. 0. 4 of 4");
    buffer::cycle(2);
    EXPECT_EQ(last_spoken(), "players. 0. 4 of 4");
    named("chat").muted = true;
    add("chat", "x");
    buffer::cycle(3);
    buffer::cycle(2);
    // A muted buffer is named with "(muted)", followed by its item position and its place in the
    // list.
    EXPECT_EQ(last_spoken(), "chat (muted). 1. 2 of 4");
    auto history = speech::history();
    // Each announcement replaces the single buffer_name history entry.
    EXPECT_EQ(std::count_if(history.begin(), history.end(), [](auto& e) { return e.id == "buffer_name"; }), 1);
}

TEST_F(BufferTest, CycleItemOnAnEmptyBuffer) {
    buffer::buffer& main = named("main");
    buffer::cycle_item(2);
    // On an empty buffer stepping forward stays at -1 in silence, and jumping to the last says "No
    // events.".
    EXPECT_EQ(main.index, -1);
    EXPECT_EQ(history_size(), 0u);
    buffer::cycle_item(4);
    EXPECT_EQ(main.index, -1);
    EXPECT_EQ(last_spoken(), "No events.");
    speech::clear_history_for_tests();
    buffer::cycle_item(1);
    EXPECT_EQ(main.index, 0);
    EXPECT_EQ(history_size(), 0u);
    buffer::cycle_item(3);
    EXPECT_EQ(last_spoken(), "No events.");

    // Position -1 follows the newest message; the next step goes to the oldest.
    options::set("buffer_timing", 3, false);
    buffer::cycle_item(4);
    add("main", "old");
    add("main", "new");
    buffer::current_buffer().speak_item();
    EXPECT_EQ(last_spoken(), "new");
    buffer::cycle_item(2);
    EXPECT_EQ(main.index, 0);
    EXPECT_EQ(last_spoken(), "old");
}

TEST_F(BufferTest, CycleItemIsSilentPastTheEnds) {
    options::set("buffer_timing", 3, false);
    add("main", "a");
    add("main", "b");
    speech::clear_history_for_tests();
    buffer::cycle_item(1);
    EXPECT_EQ(named("main").index, 0);
    buffer::cycle_item(4);
    EXPECT_EQ(last_spoken(), "b");
    speech::clear_history_for_tests();
    // Stepping past the last item keeps the position and says nothing.
    buffer::cycle_item(2);
    EXPECT_EQ(named("main").index, 1);
    EXPECT_EQ(history_size(), 0u);
}

TEST_F(BufferTest, MoveSwapsWithTheNeighbourAndRefusesAtTheEnds) {
    // Moving the first buffer up is refused with "Top"; moving down swaps with the next buffer and
    // keeps the moved one current.
    buffer::move(1);
    EXPECT_EQ(last_spoken(), "Top");
    buffer::cycle(2);
    buffer::move(2);
    EXPECT_EQ(last_spoken(), "chat moved to 3");
    std::vector<std::string> order;
    for (auto& b : buffer::buffers()) order.push_back(b->name);
    EXPECT_EQ(order, (std::vector<std::string>{"main", "tell", "chat", "players"}));
    EXPECT_EQ(buffer::current_buffer().name, "chat");
    buffer::cycle(4);
    buffer::move(2);
    EXPECT_EQ(last_spoken(), "Bottom");
}

TEST_F(BufferTest, RemoveBufferSelectsThePreviousAndKeepsTheLastOne) {
    buffer::cycle(2);
    buffer::cycle(2);
    // Removing selects the previous buffer; removing the first leaves the index at -1, which
    // current_buffer resolves to the last buffer.
    buffer::remove_buffer();
    EXPECT_EQ(last_spoken(), "tell removed.");
    EXPECT_EQ(buffer::current_buffer().name, "chat");

    buffer::cycle(3);
    buffer::remove_buffer();
    EXPECT_EQ(buffer::bufferindex(), -1);
    EXPECT_EQ(buffer::current_buffer().name, "players");

    buffer::remove_buffer();  // players; chat is left
    EXPECT_EQ(buffer::buffers().size(), 1u);
    // The one remaining buffer cannot be removed, and alone it is both Top and Bottom.
    buffer::remove_buffer();
    EXPECT_EQ(last_spoken(), "This buffer is permanent.");
    EXPECT_EQ(buffer::buffers().size(), 1u);
    buffer::move(1);
    EXPECT_EQ(last_spoken(), "Top");
    buffer::move(2);
    EXPECT_EQ(last_spoken(), "Bottom");
}

TEST_F(BufferTest, SwitchesCountAndCopy) {
    buffer::cycle(2);
    buffer::toggle_mute();
    EXPECT_EQ(last_spoken(), "chat muted");
    buffer::toggle_mute();
    EXPECT_EQ(last_spoken(), "chat unmuted");
    buffer::toggle_interrupt();
    EXPECT_EQ(last_spoken(), "chat interrupting");
    buffer::toggle_interrupt();
    EXPECT_EQ(last_spoken(), "chat polite");

    buffer::speak_total_item_count();
    EXPECT_EQ(last_spoken(), "0 items across 4 buffers.");
    add("chat", "see example.com");
    buffer::speak_total_item_count();
    // 2, not 1: the chat item is also counted in main.
    EXPECT_EQ(last_spoken(), "2 items across 4 buffers.");

    // The clipboard goes through SDL, so video is started for copy_item and stopped at the end of
    // the test.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    buffer::copy_item();
    EXPECT_EQ(last_spoken(), "Copied");
    // The original text is copied, not the spoken form with its added spaces.
    EXPECT_EQ(clipboard::get(), "see example.com");
    buffer::cycle(3);
    buffer::cycle_item(4);
    named("main").items.clear();
    buffer::copy_item();  // nothing to copy: must not fail
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- export ------------------------------------------------------------------------------------------

class BufferExportTest : public BufferTest {
protected:
    void SetUp() override {
        BufferTest::SetUp();
        // With HOME and the working directory inside temporary folders, both the Documents lookup
        // and the ./logs fallback write only there.
        old_home_ = std::getenv("HOME");
        setenv("HOME", home_.str().c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(work_.path());
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        setenv("HOME", old_home_.c_str(), 1);
        BufferTest::TearDown();
    }
    fs::path logs() const { return work_.path() / "logs"; }

    test_support::TempDir home_;
    test_support::TempDir work_;
    std::string old_home_;
    fs::path old_cwd_;
};

TEST_F(BufferExportTest, WritesExactBytesAndThenOnlyHeaders) {
    now_ = kAt1340;
    add("chat", "hello");
    add("main", "caf\xc3\xa9\nline two");
    now_ = kNow;
    buffer::export_buffers();
    // The spoken time is the moment of the export, kNow.
    EXPECT_EQ(last_spoken(), "Successfully exported buffers at 05/01/2024, 01:45 PM");

    // Every buffer's log gets this header, even with no items; each unexported item follows as its
    // text, a colon, its own time and a newline, with line breaks in the text kept.
    const std::string header = "\r\nexported at [2024-05-01 13:45:10] \n";
    EXPECT_EQ(read_file(logs() / "chat.log"), header + "hello: 05/01/2024, 01:40 PM\n");
    EXPECT_EQ(read_file(logs() / "main.log"), header + "caf\xc3\xa9\nline two: 05/01/2024, 01:40 PM\n");
    EXPECT_EQ(read_file(logs() / "tell.log"), header);
    EXPECT_EQ(read_file(logs() / "players.log"), header);
    // Exporting empties the unexported list but keeps the items.
    EXPECT_TRUE(named("chat").unexported_items.empty());
    EXPECT_EQ(named("chat").items.size(), 1u);

    now_ = kNow + 60;
    buffer::export_buffers();
    // A second export appends only a new header, since nothing is left unexported.
    EXPECT_EQ(read_file(logs() / "tell.log"), header + "\r\nexported at [2024-05-01 13:46:10] \n");
    EXPECT_EQ(read_file(logs() / "chat.log"),
              header + "hello: 05/01/2024, 01:40 PM\n\r\nexported at [2024-05-01 13:46:10] \n");
}

TEST_F(BufferExportTest, ExportFolderRules) {
    // Neither spelling of Documents: ./logs.
    EXPECT_EQ(documents_dir::export_folder(), fs::path("logs"));

    // Only the lower-case spelling, on a file system that tells case apart: making
    // ~/Documents/quorvane fails, so the logs still go to ./logs.
    fs::create_directory(home_.path() / "documents");
    buffer::export_buffers();
    EXPECT_TRUE(fs::exists(logs() / "main.log"));
    EXPECT_EQ(last_spoken().rfind("Successfully exported buffers at ", 0), 0u);

    fs::create_directory(home_.path() / "Documents");
    add("chat", "into documents");
    buffer::export_buffers();
    // Once the capitalised folder exists, the logs go into a folder made inside it.
    fs::path ours = home_.path() / "Documents" / "quorvane";
    EXPECT_NE(read_file(ours / "chat.log").find("into documents: "), std::string::npos);
    EXPECT_TRUE(fs::exists(ours / "players.log"));
    EXPECT_EQ(documents_dir::export_folder(), ours);
}

TEST_F(BufferExportTest, HostileNamesStayInsideTheFolder) {
    const std::vector<std::string> names = {"../evil", "/etc/passwd", "a/b", "a%2Fb", "a_b", "..", ".", "CON", "", "x\\y"};
    for (const auto& name : names) add(name, "m");
    // Two 300-character names differing only in the last character must still get two files.
    add(std::string(300, 'n'), "long");
    add(std::string(299, 'n') + "m", "long too");
    buffer::export_buffers();

    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(logs())) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    // 4 default buffers plus one file per added name, 16 in all.
    EXPECT_EQ(files, 4 + names.size() + 2);  // no two names share a file
    std::size_t outside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work_.path())) ++outside;
    // The working directory holds only logs, so no name wrote beside it.
    EXPECT_EQ(outside, 1u);
    // "../evil" must not have climbed out of the temporary folders.
    EXPECT_FALSE(fs::exists(home_.path().parent_path() / "evil.log"));
    // Ordinary names pass through safe_file_name unchanged.
    for (const char* plain : {"main", "chat", "tell", "players", "guild-1"})
        EXPECT_EQ(documents_dir::safe_file_name(plain), plain);
}

TEST_F(BufferExportTest, FailedBufferIsReportedAndKeptForTheNextExport) {
    fs::create_directory(logs());
    fs::path target = work_.path() / "elsewhere.txt";
    { std::ofstream(target) << "keep"; }
    // chat.log is a symbolic link to a file outside logs; the export must not write through it.
    fs::create_symlink(target, logs() / "chat.log");
    add("chat", "pending");

    buffer::export_buffers();
    EXPECT_EQ(read_file(target), "keep");
    // The chat item stays unexported for the next try.
    EXPECT_EQ(named("chat").unexported_items.size(), 1u);
    auto texts = speech::last_texts(2);
    // First the error with its IO message, then a summary counting the failed buffers out of all
    // of them.
    EXPECT_EQ(texts[0].rfind("Error: Unable to export buffers to files. \r\nReturned IO Error: ", 0), 0u);
    EXPECT_EQ(texts[1], "Exported buffers at 05/01/2024, 01:45 PM, but 1 of 4 buffers could not be written.");
    // The other buffers are still written.
    EXPECT_TRUE(fs::exists(logs() / "players.log"));

    fs::remove(logs() / "chat.log");
    buffer::export_buffers();
    EXPECT_NE(read_file(logs() / "chat.log").find("pending: "), std::string::npos);
    EXPECT_TRUE(named("chat").unexported_items.empty());
}

TEST_F(BufferExportTest, AnExportThatFailsPartWayLeavesTheLogAsItWasForTheRetry) {
    fs::create_directory(logs());
    const std::string before = "earlier export\n";
    { std::ofstream(logs() / "chat.log", std::ios::binary) << before; }
    add("chat", std::string(4000, 'm'));

    // A file size limit lets the first bytes of the block reach the disk, then refuses the rest
    // (as a disk that fills up during the write would).
    rlimit old_limit{};
    // The new limit allows the 15 existing bytes plus 1000 more, short of the 4000-character item.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // SIGXFSZ, which by default ends the process when the limit is passed, is ignored so the write
    // fails with an error instead.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old_limit;
    tight.rlim_cur = before.size() + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    buffer::export_buffers();
    // Limits are restored before any check reads or writes files.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    // The failed export leaves chat.log byte for byte as before.
    EXPECT_EQ(read_file(logs() / "chat.log"), before);
    EXPECT_EQ(named("chat").unexported_items.size(), 1u);

    buffer::export_buffers();
    EXPECT_EQ(read_file(logs() / "chat.log"),
              before + "\r\nexported at [2024-05-01 13:45:10] \n" + std::string(4000, 'm') + ": 05/01/2024, 01:45 PM\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(logs())) ++files;
    EXPECT_EQ(files, 4u) << "no temporary file is left behind";
}

TEST_F(BufferExportTest, NoUsableFolderWritesNothingAndSaysSo) {
    { std::ofstream(logs()) << "a plain file"; }
    // A plain file named logs stands where the folder should be, so all four buffers fail and
    // nothing is marked exported.
    add("chat", "pending");
    buffer::export_buffers();
    EXPECT_EQ(last_spoken(), "Exported buffers at 05/01/2024, 01:45 PM, but 4 of 4 buffers could not be written.");
    EXPECT_EQ(named("chat").unexported_items.size(), 1u);
}

}  // namespace
