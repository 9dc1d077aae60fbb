/*
 * Tests how Keyconfig reads, repairs and writes its JSON table of key-to-action members. Each test
 * switches the process working folder to a fresh temporary folder, so the relative
 * "default_keyconfig.json" is whatever the test wrote there. `keys` holds action/key pairs in file
 * order, and `get` returns its second argument when an action has no binding. `set` changes the
 * table and, judging by these tests, writes the file unless passed false, while `save` writes
 * `file_text`. Speech is captured from standard output and diagnostics from standard error.
 */
#include "keyconfig.h"

#include "speech.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Written in binary mode so every byte, including the invalid UTF-8 cases, reaches the file
// unchanged.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs in a fresh working folder, where "default_keyconfig.json" is whatever a test puts there.
class KeyconfigFile : public ::testing::Test {
protected:
    // The old working folder is saved before switching, and the destructor restores it so later
    // tests do not run inside a deleted temporary folder.
    KeyconfigFile() : previous(fs::current_path()) {
        fs::current_path(folder.path());
        speech::clear_history_for_tests();
    }
    ~KeyconfigFile() override { fs::current_path(previous); }

    std::string user_file() const { return (folder.path() / "keyconfig.json").string(); }

    template <typename F>
    std::string spoken(F&& calls) {
        testing::internal::CaptureStdout();
        calls();
        return testing::internal::GetCapturedStdout();
    }

    test_support::TempDir folder;
    fs::path previous;
};

TEST_F(KeyconfigFile, ShippedDefaultsBindTheInGameKeysAndRoundTrip) {
    const std::string shipped = test_support::read_file(fs::path(QUORVANE_SOURCE_DIR) / "default_keyconfig.json");
    // The shipped defaults are copied in as the default file while no user file exists, so the
    // table must come from the defaults without any speech.
    write("default_keyconfig.json", shipped);
    std::string said;
    std::unique_ptr<Keyconfig> config;
    said = spoken([&] { config = std::make_unique<Keyconfig>(user_file()); });
    EXPECT_EQ(said, "");

    const std::vector<std::pair<std::string, SDL_Keycode>> expected = {
        {"strafe_left", SDLK_q}, {"strafe_right", SDLK_e}, {"move_forward", SDLK_w}, {"move_left", SDLK_a},
        {"move_backward", SDLK_s}, {"move_right", SDLK_d}, {"move_up", SDLK_PAGEUP}, {"move_down", SDLK_PAGEDOWN},
        {"pitch_down", SDLK_k}, {"pitch_up", SDLK_j}, {"fire_weapon", SDLK_SPACE}, {"run", SDLK_LSHIFT},
        {"voice_chat", SDLK_g}, {"open_volume_mixer", SDLK_F7}, {"map_chat", SDLK_SLASH}, {"chat", SDLK_QUOTE},
        {"move_left_in_buffer", SDLK_COMMA}, {"move_right_in_buffer", SDLK_PERIOD},
        {"cycle_buffer_left", SDLK_LEFTBRACKET}, {"cycle_buffer_right", SDLK_RIGHTBRACKET}, {"reset_pitch", SDLK_l},
        {"reset_bank", SDLK_SEMICOLON}, {"quit", SDLK_ESCAPE}, {"ping", SDLK_F3}, {"who_online", SDLK_F1},
        {"speak_location", SDLK_c}, {"speak_zone", SDLK_v}, {"speak_fps", SDLK_F11},
        {"speak_server_message", SDLK_F2}, {"online_server_list", SDLK_F5}, {"snap_modifier", SDLK_LCTRL},
        {"open_inventory", SDLK_i}, {"check_health", SDLK_h}, {"player_radar", SDLK_y}, {"reload_weapon", SDLK_r},
        {"check_ammo", SDLK_z}, {"check_reserves", SDLK_x}, {"mute_current_buffer", SDLK_BACKSLASH},
        {"interact", SDLK_f}, {"open_main_menu", SDLK_BACKSPACE}, {"check_stats", SDLK_p},
        {"export_buffers", SDLK_BACKQUOTE}, {"toggle_beacons", SDLK_F6}};
    EXPECT_EQ(config->keys, expected);
    // Writing the table back must reproduce the shipped file byte for byte, so the writer's layout
    // and order must match it.
    EXPECT_EQ(config->file_text(), shipped);
}

TEST_F(KeyconfigFile, ReadsTolerantly) {
    // Traced: "  W  " and "  run " are trimmed to W and run. "NoSuchKey" is spoken about and
    // skipped, while the number value and the array value are dropped silently. The repeated X
    // keeps its last action, "shoot". Three bindings remain, in file order.
    write(user_file(),
          "{\"  W  \": \"  run \", \"NoSuchKey\": \"run\", \"E\": 5, \"Q\": [\"strafe_left\"], \"X\": \"fire\", "
          "\"X\": \"shoot\", \"F7\": \"open_volume_mixer\"}");
    std::unique_ptr<Keyconfig> config;
    const std::string said = spoken([&] { config = std::make_unique<Keyconfig>(user_file()); });
    EXPECT_EQ(said, "Invalid key string for run: NoSuchKey. Using default.\n");
    const std::vector<std::pair<std::string, SDL_Keycode>> expected = {
        {"run", SDLK_w}, {"shoot", SDLK_x}, {"open_volume_mixer", SDLK_F7}};
    EXPECT_EQ(config->keys, expected);
    EXPECT_EQ(config->get("run", SDLK_LSHIFT), SDLK_w);
    // strafe_left was only in the dropped array member, so the fallback comes back.
    EXPECT_EQ(config->get("strafe_left", SDLK_q), SDLK_q);
}

TEST_F(KeyconfigFile, DamagedOrMissingFilesLeaveTheTableEmpty) {
    // A cut-off object, a top-level array, an empty file and invalid bytes all fail to load; with
    // no default file in this folder nothing takes their place.
    for (const char* text : {"{\"W\": \"run\"", "[\"W\", \"run\"]", "", "\xff\xfe"}) {
        write(user_file(), text);
        Keyconfig config(user_file());
        EXPECT_TRUE(config.keys.empty()) << text;
    }
    fs::remove(user_file());
    Keyconfig none(user_file());
    EXPECT_TRUE(none.keys.empty());
    // A missing file gives an empty table, and `get` falls back to the given key.
    EXPECT_EQ(none.get("run", SDLK_LSHIFT), SDLK_LSHIFT);
}

TEST_F(KeyconfigFile, DamagedFileIsSetAsideAndTheDefaultsStayInForce) {
    write("default_keyconfig.json", "{\"W\": \"move_forward\", \"Q\": \"strafe_left\"}");
    for (const std::string damaged : {"{\"W\": \"run\"", "[\"W\", \"run\"]", "", "\xff\xfe"}) {
        SCOPED_TRACE(damaged);
        // Set-aside copies from the previous round are removed so that exactly one can be counted
        // for this one.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("keyconfig.json.bad-")) fs::remove(entry.path());
        write(user_file(), damaged);
        // Standard error is captured to check that the damage produces exactly one log line,
        // naming the set-aside copy.
        testing::internal::CaptureStderr();
        Keyconfig config(user_file());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.get("move_forward", SDLK_UP), SDLK_w);
        EXPECT_EQ(config.get("strafe_left", SDLK_UP), SDLK_q);

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("keyconfig.json.bad-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test_support::read_file(aside[0]), damaged);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(aside[0].string()), std::string::npos) << log;

        // What the exit writes is the bindings in force, never an empty table.
        config.save();
        // Saving after a damaged read writes the defaults in force, so the next read finds the
        // bindings again.
        EXPECT_EQ(test_support::read_file(user_file()), config.file_text());
        EXPECT_EQ(Keyconfig(user_file()).get("move_forward", SDLK_UP), SDLK_w);
    }
}

TEST_F(KeyconfigFile, WritesExactBytesAtomically) {
    Keyconfig config(user_file());
    config.save();
    // With no user file and no defaults, saving writes an empty object.
    EXPECT_EQ(test_support::read_file(user_file()), "{}");

    config.set(SDLK_w, "move_forward", false);
    config.set(SDLK_F7, "open_volume_mixer", false);
    config.set(SDLK_w, "run", false);
    config.set(0xE9, "accent", false);  // a key that types é
    // Two bindings on one key: one member, at the first binding's place, naming the last.
    config.set(SDLK_F7, "move_forward");
    EXPECT_EQ(test_support::read_file(user_file()),
              "{\n    \"F7\": \"open_volume_mixer\",\n    \"W\": \"run\",\n    \"\\u00e9\": \"accent\"\n}");
    // No ".tmp" file may be left next to the target after the write.
    EXPECT_FALSE(fs::exists(user_file() + ".tmp"));

    Keyconfig reread(user_file());
    const std::vector<std::pair<std::string, SDL_Keycode>> expected = {
        {"open_volume_mixer", SDLK_F7}, {"run", SDLK_w}, {"accent", 0xE9}};
    EXPECT_EQ(reread.keys, expected);

    // A folder that cannot be written to is logged; the bindings stay in memory.
    Keyconfig nowhere((folder.path() / "missing" / "keyconfig.json").string());
    nowhere.set(SDLK_g, "voice_chat");
    EXPECT_EQ(nowhere.get("voice_chat", 0), SDLK_g);
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

}  // namespace
