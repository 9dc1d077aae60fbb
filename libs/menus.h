#pragma once
// The application's own menus. Each builder makes one screen, fills it and installs it: in
// place of the top of the stack (`Game::replace`) unless the caller gives an installer.
class Game;
class Menu;

namespace menus {

// The standard interface sounds: move, select, open and close; no sound at the ends of the
// list and none on wrapping.
void set_default_sounds(Menu& m);
// "Main menu.": the hub that start-up and every ended connection lead back to.
void main_menu(Game& game);
// The account menu offered by the login when no account is stored.
void no_account(Game& game);

}  // namespace menus
