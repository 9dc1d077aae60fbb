#include "gameplay.h"

#include "audio_manager.h"
#include "buffer.h"
#include "camera.h"
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "log.h"
#include "map.h"
#include "networking.h"
#include "objects/player.h"
#include "weapons/weaponmanager.h"
#include "world_map.h"

#include <chrono>
#include <functional>
#include <memory>

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void KeyTable::add(SDL_Keycode key, KeyAction action) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
        rows_[found->second].second = std::move(action);
        return;
    }
    index_.emplace(key, rows_.size());
    rows_.emplace_back(key, std::move(action));
}

const KeyAction* KeyTable::find(SDL_Keycode key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &rows_[found->second].second;
}

Gameplay::Gameplay(Game& game_, std::optional<std::uint64_t> connection_)
    : State(game_),
      connection(connection_),
      map(std::make_shared<Map>(game_)),
      player(std::make_shared<Player>(game_, map.get(), 0, 0, 0)),
      camera(std::make_shared<Camera>(game_)),
      parser(std::make_unique<Map_parser>(game_, *map)),
      wmanager(std::make_shared<weaponManager>(game_, player)),
      last_ping_time(wall_clock_seconds()) {
    map->player = player;
    camera->set_focus_object(player);
}

Gameplay::~Gameplay() = default;

std::shared_ptr<Client> Gameplay::own_client() const {
    if (!game.network || !connection || game.network->serial != *connection) return nullptr;
    return game.network;
}

std::shared_ptr<Entity> Gameplay::voice_entity(std::int64_t channel) const {
    const auto found = voice_channels.find(channel);
    if (found == voice_channels.end()) return nullptr;
    std::shared_ptr<Entity> entity = found->second.lock();
    if (!entity || entity->destroyed) return nullptr;
    return entity;
}

void Gameplay::enter() {
    State::enter();
    voice_channels.clear();
    if (auto client = own_client()) client->put(ClientField{"should_poll", true});
}

void Gameplay::exit() {
    // Leaving the world while dead takes the revival path, before the connection stops.
    if (player->locked) EventHandeler::death_sequence(*this, Json{{"dead", false}});
    State::exit();
    camera->cancel_pending();
    map->destroy();
    // The character's sounds, voice sources and radio chain go with its screen.
    player->destroy();
    std::shared_ptr<Client> client = own_client();
    if (!client) return;
    game.network.reset();
    client->stop();
    // On the network thread (a server event ended this screen) the thread cannot wait for
    // itself, and it must not free its own client: the main thread joins and releases it.
    if (client->on_network_thread()) game.put(std::function<void()>([client] { client->stop(); }));
}

ScreenResult Gameplay::update(const Events& events) {
    // The world goes on while a menu or prompt is open over it.
    player->loop();
    map->loop();
    map->loop_sound_sources(player->x, player->y, player->z);
    ScreenResult result = State::update(events);
    if (result_is_true(result)) return true;
    return false;
}

void Gameplay::quit(Uint16 /*mods*/) {
    if (game.audio_mngr) game.audio_mngr->apply_filter(nullptr);
    if (auto client = own_client()) client->send(consts::CHANNEL_MISC, "logout", Json{{"message", true}});
    buffer::export_buffers();
}

void Gameplay::ask_to_exit(Uint16) {}
void Gameplay::open_options(Uint16) {}
void Gameplay::toggle_sonar_and_force_quit(Uint16) {}
void Gameplay::music_down(Uint16) {}
void Gameplay::music_up(Uint16) {}
void Gameplay::voice_chat_start(Uint16) {}
void Gameplay::voice_chat_stop(Uint16) {}
