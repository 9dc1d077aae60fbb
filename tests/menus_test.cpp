/*
 * Tests the main-menu and no-account menu builders: their labels, sounds and music, how they
 * replace the top of the game stack, and what Escape, the arrows and Enter do. Each test installs
 * a menu, drives key frames through the fixture, and checks the top entry, the stack size and the
 * spoken text.
 */
#include "menus.h"

#include "game.h"
#include "menu.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

using test_support::GameTest;
using test_support::press;

namespace {

std::vector<std::string> labels(const Menu& menu) {
    std::vector<std::string> texts;
    for (const auto& item : menu.items) texts.push_back(label_text(item.label));
    return texts;
}

// Null when the top entry is not a Menu, or when the stack is empty.
std::shared_ptr<Menu> top_menu(Game& game) { return std::dynamic_pointer_cast<Menu>(game.top()); }

class MenusTest : public GameTest {};

}  // namespace

// The main menu replaces the existing State, leaving one entry on the stack, and starts its music
// at volume 50.
TEST_F(MenusTest, MainMenuReplacesTheTopWithItsFiveItemsAndMusic) {
    game().append(std::make_shared<State>(game()));
    menus::main_menu(game());
    ASSERT_EQ(game().stack.size(), 1u);
    auto menu = top_menu(game());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "Main menu.");
    EXPECT_EQ(last_spoken(), "Main menu.");
    EXPECT_EQ(labels(*menu), (std::vector<std::string>{"Login", "Set account", "Create account", "options", "Exit"}));
    EXPECT_EQ(menu->music, "music/10.ogg");
    ASSERT_NE(menu->mus, nullptr);
    EXPECT_EQ(menu->music_volume, 50);
    EXPECT_EQ(menu->click, "menu/move.ogg");
    EXPECT_EQ(menu->enter_sound, "menu/select.ogg");
    EXPECT_EQ(menu->open, "menu/open.ogg");
    EXPECT_EQ(menu->close, "menu/close.ogg");
    EXPECT_TRUE(menu->edge.empty() && menu->wrap.empty());
}

TEST_F(MenusTest, MainMenuOnAnEmptyStackStillInstallsAndEscapeEndsTheProgram) {
    menus::main_menu(game());
    ASSERT_NE(top_menu(game()), nullptr);
    // Escape pops the only entry and that frame still reports running; the next frame sees the
    // empty stack and ends the program.
    EXPECT_EQ(frame({press(SDLK_ESCAPE)}), FrameEnd::running);
    EXPECT_TRUE(game().stack.empty());
    EXPECT_EQ(frame(), FrameEnd::program_ended);
}

TEST_F(MenusTest, ArrowsAndEnterOnExitEndTheProgram) {
    menus::main_menu(game());
    // Down from the start lands on the first item. Up on the first item stays there, and End jumps
    // to the last item.
    frame({press(SDLK_DOWN)});
    EXPECT_EQ(last_spoken(), "Login");
    frame({press(SDLK_UP)});
    EXPECT_EQ(last_spoken(), "Login");
    frame({press(SDLK_END)});
    EXPECT_EQ(last_spoken(), "Exit");
    frame({press(SDLK_RETURN)});
    EXPECT_EQ(frame(), FrameEnd::program_ended);
}

// The account menu has no music. Escape replaces it with a newly built main menu, so the stack
// still holds one entry.
TEST_F(MenusTest, AccountMenuHasNoMusicAndGoBackBuildsAMainMenu) {
    menus::main_menu(game());
    menus::no_account(game());
    auto menu = top_menu(game());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "you have no account set, would you like to set an account or create a new one? ");
    EXPECT_EQ(labels(*menu), (std::vector<std::string>{"Set an account with existing credentials",
                                                       "Create a new account from scratch", "go back"}));
    EXPECT_EQ(menu->mus, nullptr);
    EXPECT_EQ(menu->click, "menu/move.ogg");
    frame({press(SDLK_ESCAPE)});
    auto back = top_menu(game());
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, menu);
    EXPECT_EQ(back->title, "Main menu.");
    EXPECT_EQ(game().stack.size(), 1u);
}
