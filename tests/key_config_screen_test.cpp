/*
 * Drives a Key_config_screen pushed onto a fresh Game and reads what it speaks from captured
 * standard output. The fixture resets options and the speech history, and creates the per-user
 * config folder before building the Game so the key table can be saved. The single test checks
 * that a key release left over from choosing the menu item is ignored, that the first press is
 * bound, spoken and written to the file at once, and that later presses in the same batch are not
 * bound.
 */
#include "key_config_screen.h"

#include "game.h"
#include "keyconfig.h"
#include "options.h"
#include "platform/window.h"
#include "speech.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class KeyConfigScreen : public ::testing::Test {
protected:
    KeyConfigScreen() {
        options::reset_for_tests();
        speech::clear_history_for_tests();
        // The program's entry makes the per-user folder before it builds the game.
        std::filesystem::create_directories(options::config_dirs().user_config_dir);
        game = std::make_unique<Game>();
    }

    template <typename F>
    std::string spoken(F&& calls) {
        testing::internal::CaptureStdout();
        calls();
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<Game> game;
};

TEST_F(KeyConfigScreen, BindsTheFirstKeyPressedAndStoresItAtOnce) {
    int callbacks = 0;
    // The callback pops the screen, so an empty stack afterwards shows it ran exactly once.
    auto screen = std::make_shared<Key_config_screen>(*game, "move_forward", [&] {
        ++callbacks;
        game->pop();
    });
    std::string said = spoken([&] { game->append(screen); });
    EXPECT_EQ(said, "Please press the key you want for move_forward.\n");

    // The release of the key that chose the menu item, then two presses in one frame.
    const Events events = {InputEvent::key_up(SDLK_RETURN), InputEvent::key_down(SDLK_F9),
                           InputEvent::key_down(SDLK_b, KMOD_NONE, "b")};
    said = spoken([&] { screen->update(events); });
    EXPECT_EQ(said, "F9\nDone.\n");
    EXPECT_EQ(callbacks, 1);
    // The second argument is the fallback; getting SDLK_w back would mean no binding was stored.
    EXPECT_EQ(game->keyconfig->get("move_forward", SDLK_w), SDLK_F9);
    const std::string stored = test_support::read_file(game->keyconfig->file);
    EXPECT_NE(stored.find("\"F9\": \"move_forward\""), std::string::npos) << stored;
    EXPECT_TRUE(game->stack.empty());
}

}  // namespace
