#pragma once
// The network client: the one ENet connection to the game server, and the network thread
// that writes every message and, once the game screen is entered, services the transport
// and hands each received event to the EventHandeler under the game lock.
//
// Threads: the ENet host is not thread-safe. Every use of it (service, send, flush) goes
// through `host_mutex_`, because during login the main thread services the host in its frame
// while the network thread writes the login message. The same lock guards the client's own
// queue of received events (see `inbox_`). Everything else crosses into the network thread
// through the command queue.
#include "blocking_queue.h"
#include "platform/json.h"
#include "platform/wakeup.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

class Clock;
class EventHandeler;
class Game;

// The transport could not be set up: the host name does not resolve, the port is not a
// port, or ENet refuses the host or the connect. No thread was started.
class ConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Commands of the network thread's queue: the stop value, a callable run on the network
// thread, or a pair naming a flag of the client and its new value.
struct ClientStop {};
using ClientField = std::pair<std::string, bool>;
using ClientCommand = std::variant<ClientStop, std::function<void()>, ClientField>;

// What one service of the transport brought.
enum class TransportEvent { none, connect, disconnect, receive };

struct EnetHostDeleter {
    void operator()(ENetHost* host) const;
};
using EnetHostPtr = std::unique_ptr<ENetHost, EnetHostDeleter>;

class Client {
public:
    // The largest packet accepted from the server. A map record is the biggest thing it sends.
    static constexpr std::size_t kMaxPacketBytes = 8u * 1024u * 1024u;
    // The most that received events waiting for their handling may hold, once in ENet and
    // once more in the client's own queue: two of the largest packets.
    static constexpr std::size_t kMaxWaitingBytes = 2 * kMaxPacketBytes;

    // Builds the EventHandeler (and with it the game screen of this connection), then opens
    // the transport and starts connecting, then starts the network thread. Throws ConnectError.
    Client(Game& game, std::string host, int port);
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Fields, in the order the constructor sets them.
    Game& game;
    // Tells this client from every other of the run. Screens and notices that belong to one
    // connection compare it with the game's current client: unlike an address, it is never
    // given to a later client.
    const std::uint64_t serial;
    std::shared_ptr<Clock> timeout_clock;  // frame time since construction
    std::string host;
    int port;
    std::unique_ptr<EventHandeler> event_handeler;
    ENetAddress address{};
    std::atomic<bool> connected{false};
    std::atomic<bool> should_poll{false};
    std::atomic<bool> disconnected{false};

    // Adds a command for the network thread; returns at once, from any thread. Nothing put
    // after the stop command is kept: it would never be served.
    void put(ClientCommand command);

    // Queues one message, written by the network thread in queue order. From any thread.
    // A null `data` is written as an empty object.
    void send(int channel, const std::string& event, Json data = nullptr, bool reliable = true);
    // Queues one raw packet (a voice packet on a channel from CHANNEL_VOICECHAT up).
    void send_bytes(int channel, std::string bytes, bool reliable = true);

    // One service of the transport without waiting, for the login's waiting screens: takes the
    // oldest received event, as `loop` does. Only the connect event of the server's peer
    // counts; a packet received meanwhile is dropped.
    TransportEvent service();

    // One transport step: take the oldest received event, test the connection time-out,
    // follow a connect or a disconnect, dispatch a received packet. The login's polling entry
    // on the main thread, then the network thread, run it.
    void loop(bool ignore_timeout = false);

    // Decodes one received packet and hands it to its handler under the game lock. An event
    // without a handler is dropped before the lock is taken; a malformed message is dropped
    // with one log line. Nothing the server sends escapes from here.
    void handle_packet(int channel, std::string_view bytes);

    // Puts the stop command and waits for the thread to end. Idempotent. Called on the
    // network thread itself (a handler ending the game screen) it only asks the thread to
    // end; the owner joins it later. Safe while holding the game lock: a network thread
    // waiting for that lock to hand over an event gives up once a stop was asked for.
    virtual void stop();
    // Waits until the thread has ended (never from the thread itself).
    void join();

    bool on_network_thread() const { return std::this_thread::get_id() == network_thread_id_.load(); }
    bool stop_requested() const { return stop_requested_; }

    // Test and benchmark seam: called after each dispatch, with the game lock held, with the
    // event name (empty for a voice packet) and the channel. Set it only while holding the
    // game lock.
    std::function<void(const std::string& event, int channel)> on_dispatched;

private:
    // One event taken out of ENet, waiting for its handling.
    struct Arrival {
        TransportEvent type = TransportEvent::none;
        int channel = 0;
        bool oversized = false;  // the packet's bytes were not kept
        std::string payload;
    };

    void run();
    // The transport step; true when it brought an event or acted on the time-out.
    bool step(bool ignore_timeout);
    void notify_dispatched(const std::string& event, int channel);
    void serve(ClientCommand& command);
    void set_flag(const std::string& name, bool value);
    void send2(int channel, const std::string& event, const Json& data, bool reliable);
    void write_packet(int channel, const std::string& payload, bool reliable);
    // Takes the game lock for one dispatch; gives up (false) once a stop was asked for. On
    // the network thread the lock goes into `held_game_` instead of `held` and stays there
    // for the events that follow (see release_game), and the transport is serviced while the
    // lock is busy.
    bool lock_game(std::unique_lock<std::recursive_mutex>& held);
    // The network thread lets go of the game lock; with `only_when_spent`, only after it
    // has dispatched for kDispatchBatch.
    void release_game(bool only_when_spent = false);
    // Receives and sends what is due on the wire without handling an event: what arrives
    // waits in order in `inbox_`, and acknowledgements and pings go out.
    void service_transport();
    // The oldest received event, servicing the wire first when none waits or the wire is due.
    std::optional<Arrival> next_arrival();
    // With host_mutex_ held: moves every event ENet has for the client into `inbox_`, reading
    // the wire only once ENet holds none, up to kMaxWaitingBytes.
    void pull_arrivals();
    // One event ENet handed out, into `inbox_`; another peer's is dropped.
    void keep(const ENetEvent& event);
    void dispatch(const std::string& event, const Json& data, int channel);
    void dispatch_voice(std::string_view bytes, int channel);
    bool timed_out();

    std::mutex host_mutex_;  // guards net_, peer_, last_service_, inbox_ and inbox_bytes_
    std::chrono::steady_clock::time_point last_service_{};
    // Received events not yet handled, oldest first. When ENet reads the server's close it
    // throws away every packet of that peer that it has not handed out yet, so each service of
    // the host takes everything out of ENet into here before it reads the wire again; the
    // close is then handled only after every event that came before it.
    std::deque<Arrival> inbox_;
    std::size_t inbox_bytes_ = 0;  // payloads plus a fixed charge per event
    EnetHostPtr net_;
    ENetPeer* peer_ = nullptr;  // owned by net_
    BlockingQueue<ClientCommand> queue_;
    wakeup::Wakeup wake_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<std::thread::id> network_thread_id_{};
    // The network thread's hold on the game lock, kept across events that are already
    // waiting, so a burst of them costs the frame one turn, not one each. Network thread only.
    std::unique_lock<std::recursive_mutex> held_game_;
    std::chrono::steady_clock::time_point held_since_{};
    std::mutex join_mutex_;  // guards the join of thread_
    std::thread thread_;
};
