/*
 * Tests the options module, which keeps settings as a Fernet token in settings.json inside a
 * folder under XDG_CONFIG_HOME. Each test points that variable at a fresh temporary directory and
 * resets the module's state both before and after. The tests check the five defaults and their
 * order, the merging of stored keys, the exact JSON text written back, and failed saves, which are
 * simulated with a file size limit. They also cover refusing non-finite numbers, the "local"
 * command-line override, setting unreadable files aside, and taking the key from an environment
 * variable or a generated key file. Plaintext is read back by decrypting with the test key.
 */
#include "options.h"

#include "game.h"
#include "menu.h"
#include "platform/fernet.h"
#include "speech.h"
#include "support/game_driver.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

namespace fs = std::filesystem;

namespace {

// The exact plaintext expected for the defaults: five keys in this order, with ", " and ": " as
// separators.
const std::string kDefaultsText =
    "{\"beacons\": true, \"buffer_timing\": 2, \"host\": \"quorvane.net\", \"port\": 13000, \"stream_ambience\": true}";

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    // A nullopt value unsets the variable for the object's lifetime instead of setting it.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string, because the pointer getenv returns may not
        // survive a later setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// While it lives, no file of this process may grow past `bytes`: writes fail as on a full
// disk (even for root, whom a read-only folder would not stop).
class FullDisk {
public:
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of killing the
    // test process. Only the soft limit is lowered.
    explicit FullDisk(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // Copying is disabled so that the old limit and handler are restored exactly once.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

const std::string kSaveFailed = "The settings could not be saved.";

// Counts how many entries in the speech history are exactly `text`, so a message spoken twice can
// be detected.
long times_said(const std::string& text) {
    const auto history = speech::history();
    return std::count_if(history.begin(), history.end(), [&](const auto& entry) { return entry.text == text; });
}

class Options : public ::testing::Test {
protected:
    // Members are built in declaration order, so the temporary directory exists before the
    // environment variable is pointed at it.
    Options() : config_home_("XDG_CONFIG_HOME", home_.str()) { options::reset_for_tests(); }
    ~Options() override { options::reset_for_tests(); }

    fs::path folder() const { return home_.path() / "quorvane"; }
    fs::path settings_file() const { return folder() / "settings.json"; }

    std::string plaintext_on_disk() const {
        return fernet::Fernet(test_support::kTestSettingsKey).decrypt(test_support::read_file(settings_file()));
    }
    void write_settings_file(const std::string& content) const {
        fs::create_directories(folder());
        std::ofstream(settings_file(), std::ios::binary) << content;
    }
    void write_settings_plaintext(const std::string& plaintext) const {
        write_settings_file(fernet::Fernet(test_support::kTestSettingsKey).encrypt(plaintext));
    }
    // The rfind call starting at position 0 tests whether the name begins with
    // "settings.json.bad-", the prefix that set-aside copies carry.
    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().rfind("settings.json.bad-", 0) == 0) found.push_back(entry.path());
        return found;
    }

    test_support::TempDir home_;
    ScopedEnv config_home_;
};

// On an empty directory, initialize and load must write the defaults. The token must sit on a
// single line with no CR or LF, and the file must be readable and writable by the owner only.
TEST_F(Options, FirstRunWritesTheFiveDefaultsInOrder) {
    options::initialize();
    options::load();
    EXPECT_EQ(plaintext_on_disk(), kDefaultsText);
    const std::string token = test_support::read_file(settings_file());
    EXPECT_EQ(token.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(fs::status(settings_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Known keys keep their default places, new ones follow in the file's order, and the text
// written back escapes non-ASCII, keeps integers and floats apart and keeps a stored null.
TEST_F(Options, LoadMergesAndWritesTheExactText) {
    // The stored file mixes a known key, non-ASCII text, a float, a null and a changed default, so
    // the merge order and the serialisation rules can all be checked in one round trip.
    write_settings_plaintext(
        "{\"port\": 14000, \"username\": \"Zo\u00eb \U0001F600\", \"ratio\": 2.0, \"nothing\": null, \"beacons\": false}");
    options::load();
    options::save();
    EXPECT_EQ(plaintext_on_disk(),
              "{\"beacons\": false, \"buffer_timing\": 2, \"host\": \"quorvane.net\", \"port\": 14000, "
              "\"stream_ambience\": true, \"username\": \"Zo\\u00eb \\ud83d\\ude00\", \"ratio\": 2.0, \"nothing\": null}");
    EXPECT_TRUE(options::get("port").is_number_integer());
    EXPECT_TRUE(options::get("ratio").is_number_float());
    EXPECT_EQ(options::get("username"), "Zo\u00eb \U0001F600");
    // A stored null is returned in place of the default. A missing key yields null, or the given
    // default, and is not added to the store.
    EXPECT_TRUE(options::get("nothing", 5).is_null());
    EXPECT_TRUE(options::get("absent").is_null());
    EXPECT_EQ(options::get("absent", 5), 5);
    EXPECT_FALSE(options::snapshot().contains("absent"));
}

// A token made by another implementation, dated 1970, reads: no age limit.
TEST_F(Options, ForeignTokenOfAnyAgeIsRead) {
    // A token produced elsewhere with an old timestamp must load without being set aside, and it
    // leaves the store equal to the defaults.
    write_settings_file(
        "gAAAAAAAAAAAAAECAwQFBgcICQoLDA0ODworKycRL7MMhynm5ClE98zAAkVXbce9viRWB8m8lIgKof_sUvSXagtmqHRBLv3eMA==");
    options::load();
    EXPECT_TRUE(set_aside_files().empty());
    EXPECT_EQ(options::snapshot().dump(), Json::parse(kDefaultsText).dump());
}

TEST_F(Options, SetKeepsThePlaceAndSavesOnlyWhenAsked) {
    options::initialize();
    options::load();
    options::set("beacons", false);
    // set saves by default, so the file on disk must begin with the changed value, still in the
    // first position.
    EXPECT_EQ(plaintext_on_disk().rfind("{\"beacons\": false, \"buffer_timing\"", 0), 0u);
    // Passing false keeps the change in memory only, until the next save.
    options::set("volume", 40, false);
    EXPECT_EQ(plaintext_on_disk().find("volume"), std::string::npos);
    const std::string before = test_support::read_file(settings_file());
    options::save();
    EXPECT_NE(plaintext_on_disk().find("\"volume\": 40}"), std::string::npos);
    options::save();
    EXPECT_NE(test_support::read_file(settings_file()), before);  // fresh time and IV each save
}

// A save that cannot be written keeps the old file whole, tells the player once, and keeps the
// change in memory for the next save that works.
TEST_F(Options, FailedSaveKeepsTheOldFileAndIsSpokenOnce) {
    options::initialize();
    options::load();
    options::set("beacons", false);
    const std::string before = test_support::read_file(settings_file());
    speech::clear_history_for_tests();
    {
        // A 16-byte limit is too small for any token, so every write fails.
        FullDisk full(16);
        // set still tries to save and fails here, but it must not throw.
        EXPECT_NO_THROW(options::set("volume", 40));
        EXPECT_FALSE(options::save());
    }
    EXPECT_EQ(test_support::read_file(settings_file()), before);
    EXPECT_EQ(times_said(kSaveFailed), 1);
    EXPECT_EQ(options::get("volume"), 40);
    // A failed save must leave behind nothing but the settings file and the key file, with no
    // partial or temporary files.
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_TRUE(entry.path().filename() == "settings.json" || entry.path().filename() == "settings.key")
            << "left behind: " << entry.path();

    // Once the limit is lifted, the change kept in memory must reach the disk.
    EXPECT_TRUE(options::save());
    EXPECT_NE(plaintext_on_disk().find("\"volume\": 40}"), std::string::npos);
    {
        FullDisk full(16);
        EXPECT_FALSE(options::save());  // a new run of failures is spoken again
    }
    EXPECT_EQ(times_said(kSaveFailed), 2);
}

// A value the file could not give back is refused, and the value before it stays, on disk
// and in the store, so the next start reads the file whole.
TEST_F(Options, NonFiniteNumbersAreNotStored) {
    options::initialize();
    options::load();
    options::set("volume", 40);
    for (const Json& value : {Json(std::nan("")), Json(-std::numeric_limits<double>::infinity()),
                              Json::array({1.0, std::numeric_limits<double>::infinity()})}) {
        // NaN, negative infinity and an array containing infinity are all refused, and the earlier
        // value of 40 must remain.
        options::set("volume", value);
        EXPECT_EQ(options::get("volume"), 40) << value.dump();
    }
    // Reloading from disk proves the file still parses whole: nothing is set aside and the value
    // of 40 is back.
    options::reset_for_tests();
    options::load();
    EXPECT_TRUE(set_aside_files().empty());
    EXPECT_EQ(options::get("volume"), 40);
}

// A file of many keys merges in one pass: new keys in the file's order after the known ones.
TEST_F(Options, LoadMergesAFileOfManyKeysInOrder) {
    // 100000 generated keys plus a port value. The store ends with 100005 entries: the five
    // defaults, whose port takes the stored value, followed by the new keys in file order.
    std::string text = "{";
    for (int i = 0; i < 100000; ++i) text += "\"key" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    write_settings_plaintext(text + "\"port\": 14000}");
    options::load();
    const Json store = options::snapshot();
    ASSERT_EQ(store.size(), 100005u);
    auto item = store.items().begin();
    for (const char* known : {"beacons", "buffer_timing", "host", "port", "stream_ambience"}) {
        EXPECT_EQ(item.key(), known);
        ++item;
    }
    EXPECT_EQ(store["port"], 14000);
    EXPECT_EQ(item.key(), "key0");
    EXPECT_EQ(store.back(), 99999);
}

TEST_F(Options, LocalOnTheCommandLineForcesOnlyTheHost) {
    options::initialize();
    options::set_command_line({"quorvane", "--x", "local"});
    EXPECT_EQ(options::get("host"), "127.0.0.1");
    EXPECT_EQ(options::get("port"), 13000);
    EXPECT_EQ(options::snapshot()["host"], "quorvane.net");
    options::save();
    EXPECT_EQ(plaintext_on_disk(), kDefaultsText);

    options::set_command_line({"local"});  // the program path counts too
    EXPECT_EQ(options::get("host"), "127.0.0.1");
    // The match is exact and case-sensitive, so "localhost" and "LOCAL" leave the host alone.
    options::set_command_line({"quorvane", "localhost", "LOCAL"});
    EXPECT_EQ(options::get("host"), "quorvane.net");
}

// An unreadable settings file must not lock the player out: it is kept, byte for byte, under
// another name, and the defaults go on.
TEST_F(Options, UnreadableFileIsMovedAsideAndDefaultsGoOn) {
    const fernet::Fernet own_key(test_support::kTestSettingsKey);
    std::string good = own_key.encrypt("{\"port\": 14000}");
    std::string tampered = good;
    // Swapping the character at offset 40 between 'A' and 'B' changes the token's bytes, so
    // decryption must fail.
    tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
    const struct {
        const char* desc;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"tampered", tampered},
        {"another key", fernet::Fernet(fernet::generate_key()).encrypt("{\"port\": 14000}")},
        {"not JSON", own_key.encrypt("port=14000")},
        {"not UTF-8", own_key.encrypt("{\"name\": \"\xff\"}")},
        {"not an object", own_key.encrypt("[1, 2]")},
        {"not a token", "{\"port\": 14000}"},
    };
    // Every case must set aside exactly one file holding the original bytes, and write one stderr
    // line naming it. The defaults must go on and be written back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        // The folder and the module state are cleared so that each case starts from nothing.
        fs::remove_all(folder());
        options::reset_for_tests();
        write_settings_file(c.content);
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(options::load());
        const std::string log = testing::internal::GetCapturedStderr();
        auto aside = set_aside_files();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test_support::read_file(aside[0]), c.content);
        EXPECT_NE(log.find(aside[0].string()), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_EQ(options::get("port"), 13000);
        EXPECT_EQ(plaintext_on_disk(), kDefaultsText);
    }
}

// Two bad files loaded in quick succession must end up as two separate set-aside files rather than
// one overwriting the other.
TEST_F(Options, SecondBadFileOnTheSameSecondGetsItsOwnName) {
    write_settings_file("damaged");
    testing::internal::CaptureStderr();
    options::load();
    write_settings_file("damaged again");
    options::load();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(set_aside_files().size(), 2u);
}

// Without initialize the folder is never created, and load must throw.
TEST_F(Options, LoadWithoutTheFolderFails) {
    EXPECT_ANY_THROW(options::load());
}

// With the environment key unset, initialize creates an owner-only key file. Its first 44
// characters must form a valid Fernet key. A second run must reuse that file unchanged and read
// back the value saved under it.
TEST_F(Options, FirstRunMakesAPrivateKeyFileThatLaterRunsUse) {
    ScopedEnv no_key("QUORVANE_SETTINGS_KEY", std::nullopt);
    options::initialize();
    const fs::path key_file = folder() / "settings.key";
    ASSERT_TRUE(fs::exists(key_file));
    EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string key = test_support::read_file(key_file);
    EXPECT_NO_THROW(fernet::Fernet(key.substr(0, 44)));
    options::load();
    options::set("username", "zoe");

    options::reset_for_tests();
    options::initialize();
    options::load();
    EXPECT_EQ(test_support::read_file(key_file), key);
    EXPECT_EQ(options::get("username"), "zoe");
    EXPECT_TRUE(set_aside_files().empty());
}

// A bad key must raise SettingsKeyError naming where the key came from: the environment variable
// in the first case, the key file's path in the second. No settings file may be written.
TEST_F(Options, BadKeyStopsStartUpNamingItsSource) {
    {
        ScopedEnv bad_key("QUORVANE_SETTINGS_KEY", "not-a-key");
        try {
            options::initialize();
            FAIL() << "a bad key was accepted";
        } catch (const options::SettingsKeyError& error) {
            EXPECT_NE(std::string(error.what()).find("QUORVANE_SETTINGS_KEY"), std::string::npos) << error.what();
        }
    }
    options::reset_for_tests();
    ScopedEnv no_key("QUORVANE_SETTINGS_KEY", std::nullopt);
    fs::create_directories(folder());
    std::ofstream(folder() / "settings.key") << "short\n";
    try {
        options::initialize();
        FAIL() << "a bad key file was accepted";
    } catch (const options::SettingsKeyError& error) {
        EXPECT_NE(std::string(error.what()).find((folder() / "settings.key").string()), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(settings_file()));
}

}  // namespace

namespace {
// Uses the full game driver, so menus and frames run as they would in play.
class OptionsInGame : public test_support::GameTest {};
}  // namespace

// Pressing Escape on the top menu pops back to the menu below. The test expects the save made at
// that point to fail once with the spoken message, leave the file unchanged and let the next frame
// keep running.
TEST_F(OptionsInGame, LeavingAMenuOnAFullDiskGoesOn) {
    auto below = std::make_shared<Menu>(game(), "Below");
    below->add_items({{"Stay", [] {}}});
    game().append(below);
    auto menu = std::make_shared<Menu>(game(), "Leaving");
    menu->add_items({{"Back", [this] { game().pop(); }}});
    game().append(menu);
    const std::string before = test_support::read_file(options::settings_path());
    {
        FullDisk full(16);
        EXPECT_EQ(frame({test_support::press(SDLK_ESCAPE)}), FrameEnd::running);
    }
    EXPECT_EQ(game().top(), below);
    EXPECT_EQ(test_support::read_file(options::settings_path()), before);
    EXPECT_EQ(times_said(kSaveFailed), 1);
    EXPECT_EQ(frame(), FrameEnd::running);
}
