#include "gameplay.h"

#include <string>

void Gameplay::buffer_move_l(Uint16) {}
void Gameplay::buffer_move_r(Uint16) {}
void Gameplay::buffer_cycle_l(Uint16) {}
void Gameplay::buffer_cycle_r(Uint16) {}
void Gameplay::chat(Uint16) {}
void Gameplay::chat2(const std::string&) {}
void Gameplay::map_chat(Uint16) {}
void Gameplay::map_chat2(const std::string&) {}
void Gameplay::buffer_options(Uint16) {}
void Gameplay::buffer_find(const std::string&) {}
void Gameplay::ping(Uint16) {}
void Gameplay::who_online(Uint16) {}
void Gameplay::speak_location(Uint16) {}
void Gameplay::speak_zone(Uint16) {}
void Gameplay::speak_fps(Uint16) {}
void Gameplay::server_message(Uint16) {}
void Gameplay::online_server_list(Uint16) {}
void Gameplay::open_inventory(Uint16) {}
void Gameplay::get_hp(Uint16) {}
void Gameplay::player_radar(Uint16) {}
void Gameplay::interact(Uint16) {}
