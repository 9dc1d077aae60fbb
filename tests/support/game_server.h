#pragma once
// A scripted game server for tests: an ENet host on 127.0.0.1 with a port the system picks.
// It accepts the client, records every message it receives with its channel, and sends any
// event or raw packet the test asks for. One thread of its own does every ENet call; the
// destructor stops and joins it.
//
//     test_support::GameServer server;
//     options::set("port", server.port(), false);
//     ...
//     auto login = server.wait_for("login");          // the message, once it arrived
//     server.send("connected", {{"username", "tester"}});
//     server.disconnect();
#include "platform/json.h"
#include "platform/wakeup.h"

#include <enet/enet.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class Client;
class Game;

namespace test_support {

class GameServer {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kWait{5000};

    struct Message {
        int channel = 0;
        std::string bytes;
        // The decoded message on channels below 20 (null when it is not JSON).
        Json json;
        std::string event() const;
        Json data() const;
    };

    GameServer();
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    int port() const { return port_; }

    // Queued for the server thread; sent reliably to the connected client.
    void send(const std::string& event, const Json& data = Json::object(), int channel = 0);
    void send_raw(int channel, std::string bytes);
    // Ends the connection from the server's side.
    void disconnect();
    // Ends it gracefully, as a server does after its last words: once the client has
    // acknowledged everything sent before.
    void disconnect_later();
    // The server drops the client once a reliable message or ping has gone unacknowledged for
    // `maximum` (ENet's default is 30 s), as a real server does with a client that went quiet.
    void set_peer_timeout(Duration maximum);
    bool connected() const;

    bool wait_connected(Duration timeout = kWait);
    bool wait_disconnected(Duration timeout = kWait);
    // The first message named `event` that arrived, waiting for it when it has not yet.
    std::optional<Message> wait_for(const std::string& event, Duration timeout = kWait);
    // Waits until at least `count` messages have arrived.
    bool wait_count(std::size_t count, Duration timeout = kWait);

    std::vector<Message> messages() const;
    std::vector<std::string> events() const;

private:
    void run();
    void post(std::function<void()> command);
    void write(int channel, const std::string& bytes);
    template <typename Pred>
    bool wait_until(Duration timeout, Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, pred);
    }

    struct HostDeleter {
        void operator()(ENetHost* host) const { enet_host_destroy(host); }
    };

    std::unique_ptr<ENetHost, HostDeleter> host_;
    int port_ = 0;
    wakeup::Wakeup wake_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<std::function<void()>> commands_;
    std::vector<Message> messages_;
    bool connected_ = false;
    bool stopping_ = false;
    ENetPeer* peer_ = nullptr;  // touched only on the server thread
    std::thread thread_;
};

// The events a client dispatched, in order, with their channels (the event is empty for a
// voice packet). Installs itself as the client's dispatch observer.
class DispatchLog {
public:
    explicit DispatchLog(Client& client);
    ~DispatchLog();
    bool wait_count(std::size_t count, GameServer::Duration timeout = GameServer::kWait);
    std::vector<std::pair<std::string, int>> entries() const;

private:
    Client& client_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, int>> entries_;
};

// A client of `game` connected to `server` as the login leaves it: the transport serviced on
// this thread until it connects, then the `connected` and `should_poll` commands, so the
// network thread polls. Stored in game.network. Fails the test when no connect comes.
std::shared_ptr<Client> connect_polling_client(Game& game, GameServer& server);
// Waits until `condition` holds, checking every millisecond; false at the deadline.
bool eventually(const std::function<bool()>& condition, GameServer::Duration timeout = GameServer::kWait);

}  // namespace test_support
