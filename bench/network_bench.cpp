// The network client's costs: decoding and dispatching small events, the delay from a
// packet's arrival to its handler, and the CPU an idle connection takes.
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "gameplay.h"
#include "networking.h"
#include "options.h"
#include "platform/json.h"
#include "platform/wakeup.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark sets its home up again, since other benchmarks of the binary move the folder too.

std::string event_text(const std::string& event, const std::string& data) {
    return R"({"event": ")" + event + R"(", "data": )" + data + "}";
}

// A game server on 127.0.0.1 serviced by a thread of its own; `send` may be called from any
// thread (one lock for every ENet call).
class BenchServer {
public:
    BenchServer() {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        host_ = enet_host_create(&address, 1, 256, 0, 0);
        ENetAddress bound{};
        enet_socket_get_address(host_->socket, &bound);
        port = bound.port;
        thread_ = std::thread([this] { run(); });
    }
    ~BenchServer() {
        stopping_ = true;
        wake_.signal();
        thread_.join();
        enet_host_destroy(host_);
    }
    bool connected() {
        std::lock_guard lock(mutex_);
        return peer_ != nullptr;
    }
    void send(const std::string& bytes, int channel = 0) {
        std::lock_guard lock(mutex_);
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer_, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
        enet_host_flush(host_);
    }
    int port = 0;

private:
    void run() {
        while (!stopping_) {
            {
                std::lock_guard lock(mutex_);
                ENetEvent event{};
                while (enet_host_service(host_, &event, 0) > 0) {
                    if (event.type == ENET_EVENT_TYPE_CONNECT) peer_ = event.peer;
                    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
                }
            }
            wake_.wait(static_cast<int>(host_->socket), 50);
        }
    }
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    std::mutex mutex_;  // guards every ENet call
    wakeup::Wakeup wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void wait_for(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A client in the state the login leaves it: connected, its game screen on top, polling.
std::shared_ptr<Client> connect(Game& game, BenchServer& server) {
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    game.network = client;
    wait_for([&] { return client->service() == TransportEvent::connect; });
    client->put(ClientField{"connected", true});
    game.append(client->event_handeler->gameplay);
    wait_for([&] { return server.connected() && client->should_poll.load(); });
    return client;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Decoding, the handler-name test, the lock and the call of a handler that does nothing
// (typing notices with the setting off), on the calling thread.
void BM_DecodeAndDispatchSmallEvent(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    const std::string packet = event_text("typing", R"({"message": "ann is typing"})");
    for (auto _ : state) client->handle_packet(0, packet);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_DecodeAndDispatchSmallEvent);

// An event without a handler: decoded and dropped before the lock.
void BM_DecodeAndDropUnknownEvent(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    const std::string packet = event_text("move", R"({"name": "zomby1", "x": 10.5, "y": 3, "z": 0})");
    for (auto _ : state) client->handle_packet(4, packet);
}
BENCHMARK(BM_DecodeAndDropUnknownEvent);

// A message as large as the network lets one be, its data one object of as many keys as fit
// (about 440,000), sent as a direct speech event whose handler reads four of them.
std::string largest_many_keys_message() {
    std::string data = R"({"buffer": "", "interupt": false, "sound": "", "text": "many keys")";
    const std::string end = "}}";
    std::string message = R"({"event": "speak", "data": )" + data;
    for (int i = 0;; ++i) {
        std::string member = R"(, "key)" + std::to_string(i) + R"(": )" + std::to_string(i);
        if (message.size() + member.size() + end.size() > Client::kMaxPacketBytes) break;
        message += member;
    }
    return message + end;
}

// The JSON text of that message read into a value, keys in order.
void BM_ParseLargestMessageOfManyKeys(benchmark::State& state) {
    const std::string text = largest_many_keys_message();
    for (auto _ : state) benchmark::DoNotOptimize(json_text::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["keys"] = static_cast<double>(json_text::parse(text)->at("data").size());
}
BENCHMARK(BM_ParseLargestMessageOfManyKeys)->Unit(benchmark::kMillisecond);

// The network thread's whole cost of such a message: decoding, the event's lookup and its
// handler (the text spoken), under the game lock.
void BM_DecodeAndDispatchLargestMessageOfManyKeys(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    const std::string packet = largest_many_keys_message();
    for (auto _ : state) client->handle_packet(0, packet);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_DecodeAndDispatchLargestMessageOfManyKeys)->Unit(benchmark::kMillisecond);

// The largest server menu the client shows: as many options as it allows, with labels long
// enough to fill the network's size cap. Decoded, built and entered; taken away untimed.
void BM_DecodeAndShowLargestServerMenu(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    const std::size_t count = consts::MAX_SERVER_MENU_ITEMS;
    std::string options;
    const std::size_t label_bytes = Client::kMaxPacketBytes / count - 64;
    for (std::size_t i = 0; i < count; ++i)
        options += (i ? ", " : "") + json_text::dump(Json{{"title", std::string(label_bytes, 'o')}, {"value", i}, {"close", true}});
    const std::string packet = event_text("make_menu", R"({"title": "shop", "event": "buy", "options": [)" + options + "]}");
    Gameplay& gameplay = *client->event_handeler->gameplay;
    for (auto _ : state) {
        client->handle_packet(consts::CHANNEL_MENUS, packet);
        state.PauseTiming();
        {
            std::lock_guard lock(game.lock);
            while (!gameplay.substates.empty()) gameplay.pop_last_substate();
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
    state.counters["message_bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_DecodeAndShowLargestServerMenu)->Unit(benchmark::kMillisecond);

// `range(0)` entities spawned by the server, each binding a voice channel of its own, and with
// `range(1)` 1 each speaker's radio event after its spawn: the whole run through decoding, the
// game lock and the handlers, as the network thread takes them.
void BM_SpawnEntitiesBindingVoice(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    const int count = static_cast<int>(state.range(0));
    const bool radio = state.range(1) != 0;
    std::vector<std::string> packets;
    for (int i = 0; i < count; ++i) {
        const std::string channel = std::to_string(consts::CHANNEL_VOICECHAT + 1 + i);
        const std::string name = "p" + std::to_string(i);
        packets.push_back(event_text(
            "spawn_entity", R"({"name": ")" + name + R"(", "x": 1, "y": 2, "z": 0, "voice_channel": )" + channel + "}"));
        if (radio) packets.push_back(event_text("has_radio", R"({"channel": )" + channel + R"(, "enable": true})"));
    }
    for (auto _ : state) {
        for (const std::string& packet : packets) client->handle_packet(consts::CHANNEL_MAP, packet);
    }
    state.counters["bindings"] = static_cast<double>(client->event_handeler->gameplay->voice_channels.size());
}
BENCHMARK(BM_SpawnEntitiesBindingVoice)
    ->ArgNames({"bindings", "radio"})
    ->Args({10000, 0})
    ->Args({20000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A player entity spawned again under its own name, bound to the same voice channel: the old
// entity's voice decoder is stopped and a new one started. The time is the handler's, which
// holds the game lock throughout.
void BM_RespawnPlayerUnderItsName(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port);
    const std::string packet =
        event_text("spawn_entity", R"({"name": "bob", "x": 1, "y": 2, "z": 0, "voice_channel": 21, "player": true})");
    client->handle_packet(consts::CHANNEL_MAP, packet);
    for (auto _ : state) client->handle_packet(consts::CHANNEL_MAP, packet);
}
BENCHMARK(BM_RespawnPlayerUnderItsName)->Unit(benchmark::kMicrosecond);

// From the server writing a packet to the handler running on the client's network thread.
void BM_ArrivalToHandler(benchmark::State& state) {
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = connect(game, server);
    std::mutex mutex;
    std::condition_variable handled;
    bool done = false;
    Clock::time_point handled_at;
    {
        std::lock_guard lock(game.lock);
        client->on_dispatched = [&](const std::string&, int) {
            std::lock_guard guard(mutex);
            handled_at = Clock::now();
            done = true;
            handled.notify_one();
        };
    }
    const std::string packet = event_text("typing", R"({"message": "x"})");
    std::vector<double> delays_us;
    for (auto _ : state) {
        {
            std::lock_guard guard(mutex);
            done = false;
        }
        const auto sent_at = Clock::now();
        server.send(packet);
        std::unique_lock guard(mutex);
        handled.wait(guard, [&] { return done; });
        const double seconds = std::chrono::duration<double>(handled_at - sent_at).count();
        delays_us.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
    }
    std::sort(delays_us.begin(), delays_us.end());
    auto percentile = [&](double p) { return delays_us[static_cast<std::size_t>(p * (delays_us.size() - 1))]; };
    state.counters["p50_us"] = percentile(0.5);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["worst_us"] = delays_us.back();
    std::lock_guard lock(game.lock);
    client->on_dispatched = nullptr;
}
BENCHMARK(BM_ArrivalToHandler)->UseManualTime()->Iterations(2000);

// The same delay while every frame takes 30 ms (a world too crowded for the frame rate), so
// the frame takes the game lock again as soon as it let go of it. Also in frames: how many
// frames ended between the sending and the handler; the lock's fair hand-over keeps
// `worst_frames` at 2 at most on a quiet machine (the tests only check against starvation).
void BM_ArrivalToHandlerUnderSlowFrames(benchmark::State& state) {
    constexpr int kMostFrames = 100;  // gives up on a packet after about three seconds
    class SlowScreen : public State {
    public:
        using State::State;
        ScreenResult update(const Events& events) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++frames;
            return State::update(events);
        }
        int frames = 0;
    };
    BenchHome home;
    Game game;
    BenchServer server;
    auto client = connect(game, server);
    auto slow = std::make_shared<SlowScreen>(game);
    game.append(slow);
    // Written under the game lock by the handler's thread, read after it by this one.
    std::atomic<bool> done{false};
    Clock::time_point handled_at;
    int frames_at_handling = 0;
    {
        std::lock_guard lock(game.lock);
        client->on_dispatched = [&](const std::string&, int) {
            handled_at = Clock::now();
            frames_at_handling = slow->frames;
            done = true;
        };
    }
    const std::string packet = event_text("typing", R"({"message": "x"})");
    std::vector<double> delays_ms;
    int worst_frames = 0;
    for (auto _ : state) {
        done = false;
        const int frames_before = slow->frames;
        const auto sent_at = Clock::now();
        server.send(packet);
        while (!done && slow->frames - frames_before < kMostFrames) game.loop_function();
        const bool handled = done;
        const double seconds = std::chrono::duration<double>((handled ? handled_at : Clock::now()) - sent_at).count();
        delays_ms.push_back(seconds * 1e3);
        worst_frames = std::max(worst_frames, (handled ? frames_at_handling : slow->frames) - frames_before);
        state.SetIterationTime(seconds);
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    state.counters["p50_ms"] = delays_ms[delays_ms.size() / 2];
    state.counters["worst_ms"] = delays_ms.back();
    state.counters["worst_frames"] = worst_frames;
    std::lock_guard lock(game.lock);
    client->on_dispatched = nullptr;
}
BENCHMARK(BM_ArrivalToHandlerUnderSlowFrames)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The whole process for two seconds, idle: with or without the frame loop at 60 frames a
// second (the game screen on top), and with or without a connection (the network thread and
// the test server's thread). The difference between the connected and unconnected figures
// is what an idle connection costs; the rest is the frame loop and the audio mixer.
void BM_IdleCpuShare(benchmark::State& state) {
    const bool frames = state.range(0) != 0;
    const bool connected = state.range(1) != 0;
    BenchHome home;
    Game game;
    BenchServer server;
    std::shared_ptr<Client> client;
    if (connected) client = connect(game, server);
    else game.append(std::make_shared<Gameplay>(game));
    double share = 0;
    for (auto _ : state) {
        const auto wall_start = Clock::now();
        const double cpu_start = cpu_seconds();
        if (frames) {
            while (Clock::now() - wall_start < std::chrono::seconds(2)) game.loop_function();
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        share = (cpu_seconds() - cpu_start) / wall * 100;
    }
    state.counters["cpu_percent_of_one_core"] = share;
    if (client) state.counters["still_connected"] = client->connected && !client->disconnected ? 1 : 0;
}
BENCHMARK(BM_IdleCpuShare)
    ->ArgNames({"frames", "connected"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
