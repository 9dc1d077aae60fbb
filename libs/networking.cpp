#include "networking.h"

#include "clock.h"
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "log.h"
#include "log_limits.h"
#include "values.h"

#include <chrono>
#include <cstdlib>
#include <exception>

namespace {

constexpr std::size_t kChannels = 256;
// While polling, the thread wakes at least this often when nothing arrives, so ENet's own
// timers (acknowledgements, resends, pings) keep running. Data and commands wake it at once.
constexpr int kServiceIntervalMs = 50;
// Events that arrived together are dispatched in one hold of the game lock for at most this
// long; then the frame has its turn.
constexpr auto kDispatchBatch = std::chrono::milliseconds(4);
// While received events wait for their handling, the wire is still read and written at least
// this often, so acknowledgements and pings keep going out.
constexpr auto kServiceInterval = std::chrono::milliseconds(1);

std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void initialize_enet() {
    static const bool ready = [] {
        if (enet_initialize() != 0) return false;
        std::atexit(enet_deinitialize);
        return true;
    }();
    if (!ready) throw ConnectError("the network library cannot start");
}

std::string channel_text(int channel) { return "channel " + std::to_string(channel); }

struct PacketDeleter {
    void operator()(ENetPacket* packet) const { enet_packet_destroy(packet); }
};
using PacketPtr = std::unique_ptr<ENetPacket, PacketDeleter>;

}  // namespace

void EnetHostDeleter::operator()(ENetHost* host) const { enet_host_destroy(host); }

Client::Client(Game& game_, std::string host_, int port_)
    : game(game_), serial(next_serial()), timeout_clock(game_.new_clock()), host(std::move(host_)), port(port_) {
    // The handler (and the game screen it builds) exists before anything touches the network.
    event_handeler = std::make_unique<EventHandeler>(*this, game);
    initialize_enet();
    if (port < 1 || port > 65535) throw ConnectError("the port " + std::to_string(port) + " is not a valid port");
    if (host.empty() || enet_address_set_host(&address, host.c_str()) != 0)
        throw ConnectError("the server name " + logging::quoted(host) + " cannot be resolved");
    address.port = static_cast<enet_uint16>(port);
    net_.reset(enet_host_create(nullptr, 1, kChannels, 0, 0));
    if (!net_) throw ConnectError("the network host cannot be created");
    net_->maximumPacketSize = kMaxPacketBytes;
    net_->maximumWaitingData = kMaxWaitingBytes;
    peer_ = enet_host_connect(net_.get(), &address, kChannels, 0);
    if (!peer_) throw ConnectError("the connection to " + logging::quoted(host) + " cannot be started");
    held_game_ = std::unique_lock(game.lock, std::defer_lock);
    thread_ = std::thread([this] { run(); });
}

Client::~Client() {
    // The owner keeps the last reference off the network thread (see Gameplay::exit), so this
    // always joins.
    stop();
}

// ---- commands ---------------------------------------------------------------------------------

void Client::put(ClientCommand command) {
    if (std::holds_alternative<ClientStop>(command)) {
        if (stop_requested_.exchange(true)) return;
    } else if (stop_requested_) {
        return;  // behind the stop command it would never be served
    }
    queue_.put(std::move(command));
    wake_.signal();
}

void Client::send(int channel, const std::string& event, Json data, bool reliable) {
    put(std::function<void()>([this, channel, event, data = std::move(data), reliable] {
        send2(channel, event, data, reliable);
    }));
}

void Client::send_bytes(int channel, std::string bytes, bool reliable) {
    put(std::function<void()>(
        [this, channel, bytes = std::move(bytes), reliable] { write_packet(channel, bytes, reliable); }));
}

void Client::stop() {
    put(ClientStop{});
    if (!on_network_thread()) join();
}

void Client::join() {
    if (on_network_thread()) return;
    std::lock_guard guard(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

// ---- the network thread ---------------------------------------------------------------------

void Client::run() {
    // Each pass serves at most one command and runs at most one transport step. A pass that
    // did something is followed at once by the next; an idle one sleeps until a command is
    // put, data arrives or ENet's timers are due.
    network_thread_id_ = std::this_thread::get_id();
    struct ReleaseAtEnd {
        Client& client;
        ~ReleaseAtEnd() { client.release_game(); }
    } release_at_end{*this};
    bool busy = true;
    while (true) {
        // Kept only while events follow one another.
        release_game(busy);
        if (!busy) {
            const bool polling = should_poll && !disconnected;
            wake_.wait(polling ? static_cast<int>(net_->socket) : -1, polling ? kServiceIntervalMs : -1);
        }
        busy = false;
        if (auto command = queue_.try_get()) {
            if (std::holds_alternative<ClientStop>(*command)) {
                release_game();
                std::lock_guard guard(host_mutex_);
                enet_host_flush(net_.get());
                return;
            }
            serve(*command);
            busy = true;
        }
        if (should_poll && !disconnected) {
            try {
                if (step(false)) busy = true;
            } catch (const std::exception& error) {
                logging::line(std::string("network: a transport step failed: ") + error.what());
            }
        }
    }
}

void Client::serve(ClientCommand& command) {
    if (auto* function = std::get_if<std::function<void()>>(&command)) {
        try {
            if (*function) (*function)();
        } catch (const std::exception& error) {
            logging::line(std::string("network: a queued command failed: ") + error.what());
        }
    } else if (auto* field = std::get_if<ClientField>(&command)) {
        set_flag(field->first, field->second);
    }
}

void Client::set_flag(const std::string& name, bool value) {
    if (name == "connected") connected = value;
    else if (name == "should_poll") should_poll = value;
    else if (name == "disconnected") disconnected = value;
    else logging::line("network: no client flag is named " + logging::quoted(name));
}

void Client::send2(int channel, const std::string& event, const Json& data, bool reliable) {
    if (channel < consts::CHANNEL_VOICECHAT) {
        Json message = Json::object();
        message["event"] = event;
        message["data"] = data.is_null() ? Json::object() : data;
        write_packet(channel, json_text::dump(message), reliable);
    } else if (data.is_string()) {
        write_packet(channel, data.get_ref<const std::string&>(), reliable);
    } else {
        logging::line("network: a voice packet that is not bytes was not sent on " + channel_text(channel));
    }
}

void Client::write_packet(int channel, const std::string& payload, bool reliable) {
    if (channel < 0 || channel >= static_cast<int>(kChannels)) {
        logging::line("network: no message is sent on " + channel_text(channel));
        return;
    }
    const enet_uint32 flags = reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    std::lock_guard guard(host_mutex_);
    PacketPtr packet(enet_packet_create(payload.data(), payload.size(), flags));
    if (!packet) {
        logging::line("network: no memory for a packet of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    // ENet owns a packet it accepted; one it refused (a peer that is gone) is ours to free.
    // The result is not otherwise examined: a send after a disconnect is simply lost.
    ENetPacket* raw = packet.get();
    if (enet_peer_send(peer_, static_cast<enet_uint8>(channel), raw) == 0 || raw->referenceCount > 0)
        (void)packet.release();
    // Out at once: during login nobody else services the host until the next frame.
    enet_host_flush(net_.get());
}

// ---- the transport step ---------------------------------------------------------------------

TransportEvent Client::service() {
    const auto arrival = next_arrival();
    return arrival ? arrival->type : TransportEvent::none;
}

void Client::loop(bool ignore_timeout) { step(ignore_timeout); }

void Client::service_transport() {
    std::lock_guard guard(host_mutex_);
    pull_arrivals();
}

std::optional<Client::Arrival> Client::next_arrival() {
    std::lock_guard guard(host_mutex_);
    if (inbox_.empty() || std::chrono::steady_clock::now() - last_service_ >= kServiceInterval) pull_arrivals();
    if (inbox_.empty()) return std::nullopt;
    Arrival arrival = std::move(inbox_.front());
    inbox_.pop_front();
    inbox_bytes_ -= sizeof(Arrival) + arrival.payload.size();
    return arrival;
}

void Client::pull_arrivals() {
    last_service_ = std::chrono::steady_clock::now();
    // A service with an event first hands out what ENet already holds and reads the wire only
    // when it holds nothing, so no received packet is inside ENet when the close is read.
    ENetEvent event{};
    while (inbox_bytes_ < kMaxWaitingBytes && enet_host_service(net_.get(), &event, 0) > 0) keep(event);
    // Over the limit, what arrived stays in ENet, which refuses more beyond its own limit (the
    // server sends that again later); only the acknowledgements and pings due go out meanwhile.
    if (inbox_bytes_ >= kMaxWaitingBytes) enet_host_flush(net_.get());
}

void Client::keep(const ENetEvent& event) {
    PacketPtr packet(event.type == ENET_EVENT_TYPE_RECEIVE ? event.packet : nullptr);
    // Only the server this client connected to is listened to.
    if (event.peer != peer_) {
        logging::line("network: an event from another peer was dropped");
        return;
    }
    Arrival arrival;
    switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: arrival.type = TransportEvent::connect; break;
        case ENET_EVENT_TYPE_DISCONNECT: arrival.type = TransportEvent::disconnect; break;
        case ENET_EVENT_TYPE_RECEIVE: arrival.type = TransportEvent::receive; break;
        default: return;
    }
    arrival.channel = static_cast<int>(event.channelID);
    if (packet && packet->dataLength > kMaxPacketBytes) arrival.oversized = true;
    else if (packet) arrival.payload.assign(reinterpret_cast<const char*>(packet->data), packet->dataLength);
    inbox_bytes_ += sizeof(Arrival) + arrival.payload.size();
    inbox_.push_back(std::move(arrival));
}

bool Client::step(bool ignore_timeout) {
    const auto arrival = next_arrival();
    const TransportEvent type = arrival ? arrival->type : TransportEvent::none;

    // The notices below are for the game's current client only: one that arrives after this
    // client was replaced must not end the new connection.
    if (!ignore_timeout && !connected && timed_out()) {
        game.put(std::function<void()>([&game = game, serial = serial] {
            if (game.network && game.network->serial == serial) game.connection_error();
        }));
        disconnected = true;
        return true;
    }
    if (!connected && type == TransportEvent::connect) {
        connected = true;
    } else if (type == TransportEvent::disconnect) {
        // Taken in order: every event that came before the close has been handled.
        connected = false;
        disconnected = true;
        game.put(std::function<void()>([&game = game, serial = serial] {
            if (game.network && game.network->serial == serial) game.disconnected();
        }));
    } else if (type == TransportEvent::receive) {
        if (arrival->oversized) logging::line("network: a packet over the size limit was dropped");
        else handle_packet(arrival->channel, arrival->payload);
    }
    return arrival.has_value();
}

bool Client::timed_out() {
    // The frame advances the clock under the game lock; the network thread reads it under
    // the same lock.
    if (!on_network_thread()) return timeout_clock->elapsed() >= consts::TIMEOUT;
    std::unique_lock held(game.lock, std::defer_lock);
    if (!lock_game(held)) return false;
    return timeout_clock->elapsed() >= consts::TIMEOUT;
}

// ---- decoding and dispatch ------------------------------------------------------------------

void Client::handle_packet(int channel, std::string_view bytes) {
    if (bytes.size() > kMaxPacketBytes) {
        logging::line("network: a packet over the size limit was dropped on " + channel_text(channel));
        return;
    }
    if (channel >= consts::CHANNEL_VOICECHAT) {
        dispatch_voice(bytes, channel);
        return;
    }
    std::string error;
    auto message = json_text::parse(bytes, &error);
    if (!message) {
        logging::line("network: a message that is not JSON text was dropped on " + channel_text(channel) + ": " +
                      error);
        return;
    }
    if (!message->is_object()) {
        logging::line("network: a message that is not a JSON object was dropped on " + channel_text(channel));
        return;
    }
    auto event = values::get_string(*message, "event");
    if (!event) {
        logging::line("network: a message without an event name was dropped on " + channel_text(channel));
        return;
    }
    // Events this client has no handler for are passed over quietly, before the lock.
    if (!EventHandeler::find(*event)) return;
    const Json* data = values::get_member(*message, "data");
    if (!data) {
        logging::line("network: the event " + logging::quoted(*event) + " came without data and was dropped");
        return;
    }
    dispatch(*event, *data, channel);
}

bool Client::lock_game(std::unique_lock<std::recursive_mutex>& held) {
    // Not a plain lock(): an owner stopping this client may hold the game lock while it
    // waits for this thread to end.
    const auto give_up = [this] { return stop_requested_.load(); };
    if (!on_network_thread()) return game.lock_turns.take(held, {}, give_up);
    if (held_game_.owns_lock()) return true;
    // ENet is not for two threads: only this thread services it, and it must go on doing so
    // however long the frame keeps the lock, or the server stops hearing from this client.
    // What arrives meanwhile waits in the inbox, behind the event being dispatched.
    if (!game.lock_turns.take(held_game_, [this] { service_transport(); }, give_up)) return false;
    held_since_ = std::chrono::steady_clock::now();
    return true;
}

void Client::release_game(bool only_when_spent) {
    if (!held_game_.owns_lock()) return;
    if (only_when_spent && !stop_requested_ && std::chrono::steady_clock::now() - held_since_ < kDispatchBatch)
        return;
    held_game_.unlock();
}

void Client::dispatch(const std::string& event, const Json& data, int channel) {
    auto handler = EventHandeler::find(event);
    if (!handler) return;
    std::unique_lock held(game.lock, std::defer_lock);
    if (!lock_game(held)) return;
    try {
        (event_handeler.get()->*(*handler))(data);
    } catch (const BadEventData& error) {
        logging::line("network: the event " + logging::quoted(event) + " was dropped: " + error.what());
    } catch (const std::exception& error) {
        logging::line("network: the handler of " + logging::quoted(event) + " failed: " + error.what());
    }
    notify_dispatched(event, channel);
}

void Client::notify_dispatched(const std::string& event, int channel) {
    if (!on_dispatched) return;
    try {
        on_dispatched(event, channel);
    } catch (const std::exception& error) {
        logging::line(std::string("network: the dispatch observer failed: ") + error.what());
    }
}

void Client::dispatch_voice(std::string_view bytes, int channel) {
    std::unique_lock held(game.lock, std::defer_lock);
    if (!lock_game(held)) return;
    try {
        event_handeler->process_voice_data(bytes, channel);
    } catch (const std::exception& error) {
        logging::line("network: a voice packet on " + channel_text(channel) + " failed: " + error.what());
    }
    notify_dispatched(std::string(), channel);
}
