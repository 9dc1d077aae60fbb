#include "gameplay.h"

void Gameplay::strafe_left(Uint16) {}
void Gameplay::strafe_right(Uint16) {}
void Gameplay::move_forward(Uint16, bool) {}
void Gameplay::move_back(Uint16, bool) {}
void Gameplay::move_up(Uint16) {}
void Gameplay::move_down(Uint16) {}
void Gameplay::run_start(Uint16) {}
void Gameplay::run_stop(Uint16) {}
void Gameplay::run_check(Uint16) {}
void Gameplay::move_left(Uint16, bool) {}
void Gameplay::move_right(Uint16, bool) {}
void Gameplay::pitch_down(Uint16, bool) {}
void Gameplay::pitch_up(Uint16, bool) {}
void Gameplay::turn_start(Uint16) {}
void Gameplay::turn_stop(Uint16) {}
void Gameplay::pitch_stop(Uint16) {}
void Gameplay::reset_pitch(Uint16) {}
void Gameplay::reset_bank(Uint16) {}
void Gameplay::ammo_check(Uint16) {}
void Gameplay::reserved_check(Uint16) {}
void Gameplay::fire_weapon_automatic(Uint16) {}
void Gameplay::fire_weapon_non_automatic(Uint16) {}
void Gameplay::number_row(Uint16, int) {}
void Gameplay::toggle_beacons(Uint16) {}
