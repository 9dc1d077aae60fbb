#include "gameplay.h"

#include "audio_manager.h"
#include "buffer.h"
#include "camera.h"
#include "consts.h"
#include "game.h"
#include "log.h"
#include "map.h"
#include "networking.h"
#include "objects/player.h"
#include "world_map.h"

#include <chrono>
#include <functional>
#include <memory>

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Gameplay::Gameplay(Game& game_)
    : State(game_),
      map(std::make_shared<Map>(game_)),
      player(std::make_shared<Player>(game_, map.get(), 0, 0, 0)),
      camera(std::make_shared<Camera>(game_)),
      parser(std::make_unique<Map_parser>(game_, *map)),
      last_ping_time(wall_clock_seconds()) {
    map->player = player;
    camera->set_focus_object(player);
}

Gameplay::~Gameplay() = default;

void Gameplay::enter() {
    State::enter();
    if (game.network) game.network->put(ClientField{"should_poll", true});
}

void Gameplay::exit() {
    State::exit();
    if (std::shared_ptr<Client> client = std::move(game.network)) {
        client->stop();
        // On the network thread (a server event ended this screen) the thread cannot wait for
        // itself, and it must not free its own client: the main thread joins and releases it.
        if (client->on_network_thread()) game.put(std::function<void()>([client] { client->stop(); }));
    }
    camera->cancel_pending();
    map->destroy();
}

ScreenResult Gameplay::update(const Events& events) {
    ScreenResult result = State::update(events);
    if (result_is_true(result)) return true;
    return false;
}

void Gameplay::quit(Uint16 /*mods*/) {
    if (game.audio_mngr) game.audio_mngr->apply_filter(nullptr);
    if (game.network) game.network->send(consts::CHANNEL_MISC, "logout", Json{{"message", true}});
    buffer::export_buffers();
}
