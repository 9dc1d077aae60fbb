#include "menus.h"

#include "game.h"
#include "menu.h"
#include "speech.h"

#include <memory>

namespace menus {

void set_default_sounds(Menu& m) {
    m.set_sounds("menu/move.ogg", "menu/close.ogg", "", "menu/select.ogg", "menu/open.ogg", "");
}

void main_menu(Game& game) {
    auto menu = std::make_shared<Menu>(game, "Main menu.");
    set_default_sounds(*menu);
    menu->add_items({
        {"Login", [&game] { game.login(); }},
        {"Set account", [&game] { game.set_account(); }},
        {"Create account", [&game] { game.create_account(); }},
        // The options menu arrives with the settings screens.
        {"options", [] { speech::speak("Options are not available yet."); }},
        {"Exit", [&game] { game.exit(); }},
    });
    menu->set_music("music/10.ogg");
    game.replace(menu);
}

void no_account(Game& game) {
    auto menu = std::make_shared<Menu>(
        game, "you have no account set, would you like to set an account or create a new one? ");
    menu->add_items({
        {"Set an account with existing credentials", [&game] { game.set_account(); }},
        {"Create a new account from scratch", [&game] { game.create_account(); }},
        {"go back", [&game] { main_menu(game); }},
    });
    set_default_sounds(*menu);
    game.replace(menu);
}

}  // namespace menus
