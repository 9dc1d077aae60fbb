/*
 * Runs a loopback ENet host on one thread started by the constructor. Test threads never call ENet
 * themselves: sends, disconnects and timeouts become commands queued under mutex_ and announced
 * through wake_, and run() executes them between service passes. run() records connects,
 * disconnects and received packets in state guarded by the same mutex and notifies changed_, which
 * every wait_* method blocks on with a timeout. DispatchLog watches a Client's dispatches through
 * its on_dispatched callback, and eventually() and connect_polling_client() poll from the calling
 * thread.
 */
#include "support/game_server.h"

#include "game.h"
#include "networking.h"
#include "values.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace test_support {

std::string GameServer::Message::event() const {
    // A message without an "event" string gives an empty name.
    return values::get_string(json, "event").value_or("");
}

Json GameServer::Message::data() const {
    const Json* data = values::get_member(json, "data");
    // A null Json when the message has no "data" member.
    return data ? *data : Json();
}

GameServer::GameServer() {
    // Each server initializes ENet and the destructor deinitializes it.
    if (enet_initialize() != 0) throw std::runtime_error("enet_initialize failed");
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    // Port 0 lets the system choose; up to 4 peers and 256 channels, with no bandwidth limits.
    host_.reset(enet_host_create(&address, 4, 256, 0, 0));
    if (!host_) throw std::runtime_error("the test game server cannot open its host");
    ENetAddress bound{};
    // Reads back the port the system actually bound.
    if (enet_socket_get_address(host_->socket, &bound) != 0) throw std::runtime_error("no bound address");
    port_ = bound.port;
    // The thread starts last, once host_ and port_ are ready.
    thread_ = std::thread([this] { run(); });
}

GameServer::~GameServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Ends run()'s idle wait so it sees stopping_ without waiting out its timeout.
    wake_.signal();
    thread_.join();
    // The host is destroyed only after the thread that uses it has been joined.
    host_.reset();
    enet_deinitialize();
}

void GameServer::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    wake_.signal();
}

void GameServer::send(const std::string& event, const Json& data, int channel) {
    Json message = Json::object();
    message["event"] = event;
    message["data"] = data;
    send_raw(channel, json_text::dump(message));
}

void GameServer::send_raw(int channel, std::string bytes) {
    post([this, channel, bytes = std::move(bytes)] { write(channel, bytes); });
}

void GameServer::disconnect() {
    post([this] {
        if (peer_) enet_peer_disconnect(peer_, 0);
    });
}

void GameServer::disconnect_later() {
    post([this] {
        if (peer_) enet_peer_disconnect_later(peer_, 0);
    });
}

void GameServer::set_peer_timeout(Duration maximum) {
    // For example, 1000 ms gives a minimum of 500 ms and a maximum of 1000 ms; the timeout limit
    // argument 0 leaves ENet's own.
    const auto limit = static_cast<enet_uint32>(maximum.count());
    post([this, limit] {
        if (peer_) enet_peer_timeout(peer_, 0, limit / 2, limit);
    });
}

bool GameServer::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void GameServer::write(int channel, const std::string& bytes) {
    if (!peer_) return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    // ENet owns the packet only when the send succeeds, so a refused one is freed here; the flush
    // puts it on the wire without waiting for the next service pass.
    if (enet_peer_send(peer_, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
    enet_host_flush(host_.get());
}

void GameServer::run() {
    while (true) {
        std::deque<std::function<void()>> commands;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Taking the whole queue lets the commands run without the lock, so posting threads
            // are not held up by them.
            commands.swap(commands_);
        }
        for (auto& command : commands) command();
        ENetEvent event{};
        bool any = false;
        // A zero timeout drains every pending event without blocking.
        while (enet_host_service(host_.get(), &event, 0) > 0) {
            any = true;
            std::lock_guard lock(mutex_);
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                peer_ = event.peer;
                connected_ = true;
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                // The peer is cleared only when it is the one recorded, but connected_ turns false
                // for any disconnect.
                if (event.peer == peer_) peer_ = nullptr;
                connected_ = false;
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                Message message;
                message.channel = event.channelID;
                message.bytes.assign(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength);
                // Channels 20 and above keep only their raw bytes; text that does not parse gives
                // null json.
                if (message.channel < 20) message.json = json_text::parse(message.bytes).value_or(Json());
                messages_.push_back(std::move(message));
                enet_packet_destroy(event.packet);
            }
            changed_.notify_all();
        }
        // Only an idle pass waits, at most 10 ms, so commands and stopping_ are checked again at
        // least that often.
        if (!any) wake_.wait(static_cast<int>(host_->socket), 10);
    }
}

bool GameServer::wait_connected(Duration timeout) {
    // wait_until evaluates the predicate with mutex_ held, so connected_ and messages_ are read
    // safely.
    return wait_until(timeout, [this] { return connected_; });
}

bool GameServer::wait_disconnected(Duration timeout) {
    return wait_until(timeout, [this] { return !connected_; });
}

std::optional<GameServer::Message> GameServer::wait_for(const std::string& event, Duration timeout) {
    std::optional<Message> found;
    // Scans from the oldest message, so the first match is returned; at the timeout the result
    // stays empty.
    wait_until(timeout, [&] {
        for (const auto& message : messages_) {
            if (message.event() == event) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool GameServer::wait_count(std::size_t count, Duration timeout) {
    // Counts messages on every channel, not only JSON ones.
    return wait_until(timeout, [&] { return messages_.size() >= count; });
}

std::vector<GameServer::Message> GameServer::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> GameServer::events() const {
    std::vector<std::string> names;
    // event() runs on the copy, outside the lock.
    for (const auto& message : messages()) names.push_back(message.event());
    return names;
}

DispatchLog::DispatchLog(Client& client) : client_(client) {
    // The callback is installed under the game's lock, the same lock the destructor takes to
    // remove it.
    std::lock_guard game_lock(client.game.lock);
    // The callback may run on another thread, hence the log's own mutex and condition variable.
    client.on_dispatched = [this](const std::string& event, int channel) {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(event, channel);
        changed_.notify_all();
    };
}

DispatchLog::~DispatchLog() {
    std::lock_guard game_lock(client_.game.lock);
    client_.on_dispatched = nullptr;
}

bool DispatchLog::wait_count(std::size_t count, GameServer::Duration timeout) {
    std::unique_lock lock(mutex_);
    // False when the timeout passes before `count` entries arrive.
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
}

std::vector<std::pair<std::string, int>> DispatchLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool eventually(const std::function<bool()>& condition, GameServer::Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns true even with a
    // zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::shared_ptr<Client> connect_polling_client(Game& game, GameServer& server) {
    auto client = std::make_shared<Client>(game, "127.0.0.1", server.port());
    game.network = client;
    // The transport is serviced on this thread until it reports a connect.
    const bool connected = eventually([&] { return client->service() == TransportEvent::connect; });
    EXPECT_TRUE(connected) << "the client never connected to the test server";
    client->put(ClientField{"connected", true});
    client->put(ClientField{"should_poll", true});
    // Waits for the should_poll flag to read true after both commands were queued.
    EXPECT_TRUE(eventually([&] { return client->should_poll.load(); }));
    // The server side must have seen the connect as well.
    EXPECT_TRUE(server.wait_connected());
    return client;
}

}  // namespace test_support
