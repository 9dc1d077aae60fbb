// A game server driven by hand or by a script, for trying the client as a player would. It
// listens on 127.0.0.1, prints every message it receives, and reads commands from standard
// input (one per line; a FIFO lets several shells drive it):
//
//     send <channel> <event> <data as JSON>     e.g.  send 0 speak {"text": "hello"}
//     raw <channel> <bytes>
//     file <path>                               runs the commands of a file
//     sleep <ms>
//     disconnect                                closes once the messages sent before it are out
//     quit
//
// Clients are numbered 1, 2, ... in the order they connect. "send", "raw", "file" and
// "disconnect" go to every client, or to one when the line starts with its number:
// @2 send 0 speak {...}   (a command of the file that names a client of its own keeps it).
//
// As the game's server does, it answers "ping" with "ping" on the same channel, and closes the
// connection at once when a client sends "logout".
// With --auto-login NAME it answers "login" and "create_account" with "connected", naming the
// client by the user name it logged in with (NAME when it gave none).
// With --relay-voice each client's voice (channel 20) goes to every other client on channel 20
// plus the sender's number: client 1 is heard on 21, client 2 on 22. Bind those channels to
// player entities with "spawn_entity" and "voice_channel".
// With --web-port PORT it also serves the version file "/latest_version.txt" over HTTP on
// 127.0.0.1, holding the client's own version, so a client whose QUORVANE_WEB_URL points
// there finds itself current and is offered no update.
// Port 0 (for either) lets the system pick a free port; the lines "* listening on" and
// "* web host on" name the ports in use.
#include "platform/json.h"
#include "support/http_server.h"
#include "version.h"

#include <enet/enet.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Server {
    ENetHost* host = nullptr;
    std::mutex mutex;  // guards every ENet call and `peers`
    // Connected clients by number; a number is not given again while the server runs.
    std::map<int, ENetPeer*> peers;
    int next_number = 1;
    std::string auto_login;
    bool relay_voice = false;
    std::atomic<bool> quit{false};

    static int number_of(const ENetPeer* peer) {
        return static_cast<int>(reinterpret_cast<std::intptr_t>(peer->data));
    }

    // Sends to client `to`, or to every client when `to` is 0. The caller holds `mutex`.
    void write_locked(int to, int channel, const std::string& bytes) {
        if (peers.empty()) {
            std::printf("! no client connected\n");
            return;
        }
        bool sent = false;
        for (const auto& [number, peer] : peers) {
            if (to != 0 && number != to) continue;
            ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
            sent = true;
        }
        if (!sent) std::printf("! no client %d\n", to);
        enet_host_flush(host);
    }

    void write(int to, int channel, const std::string& bytes) {
        std::lock_guard lock(mutex);
        write_locked(to, channel, bytes);
    }

    void send_event(int to, int channel, const std::string& event, const Json& data) {
        Json message = Json::object();
        message["event"] = event;
        message["data"] = data;
        write(to, channel, json_text::dump(message));
    }

    void relay(int from, const std::string& bytes) {
        std::lock_guard lock(mutex);
        for (const auto& [number, peer] : peers) {
            if (number == from) continue;
            ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(peer, static_cast<enet_uint8>(20 + from), packet) != 0) enet_packet_destroy(packet);
        }
        enet_host_flush(host);
    }

    // Closes the connection of client `to`, or of every client when `to` is 0: `at_once`
    // drops what is still queued for it, otherwise it goes out first. The caller holds `mutex`.
    void close_locked(int to, bool at_once) {
        for (const auto& [number, peer] : peers) {
            if (to != 0 && number != to) continue;
            if (at_once) enet_peer_disconnect(peer, 0);
            else enet_peer_disconnect_later(peer, 0);
        }
        enet_host_flush(host);
    }

    void received(int from, int channel, const std::string& bytes) {
        if (channel >= 20) {
            std::printf("<%d %d voice %zu bytes\n", from, channel, bytes.size());
            std::fflush(stdout);
            if (relay_voice && channel == 20) relay(from, bytes);
            return;
        }
        std::printf("<%d %d %s\n", from, channel, bytes.c_str());
        std::fflush(stdout);
        auto message = json_text::parse(bytes);
        if (!message || !message->is_object()) return;
        const auto found_event = message->find("event");
        if (found_event == message->end() || !found_event->is_string()) return;
        const std::string event = found_event->get<std::string>();
        if (event == "ping") {
            send_event(from, channel, "ping", Json::object());
            return;
        }
        if (event == "logout") {
            // The client waits for the server to close after its logout; it never closes itself.
            std::lock_guard lock(mutex);
            close_locked(from, true);
            std::printf("* client %d logged out: closing its connection\n", from);
            std::fflush(stdout);
            return;
        }
        if (auto_login.empty()) return;
        if (event == "login" || event == "create_account") {
            std::string name = auto_login;
            if (const auto found = message->find("data"); found != message->end() && found->is_object()) {
                const auto given = found->find("username");
                if (given != found->end() && given->is_string() && !given->get<std::string>().empty())
                    name = given->get<std::string>();
            }
            Json data = Json::object();
            data["username"] = name;
            send_event(from, 0, "connected", data);
        }
    }

    void service() {
        while (!quit) {
            ENetEvent event{};
            int got = 0;
            int from = 0;
            {
                std::lock_guard lock(mutex);
                got = enet_host_service(host, &event, 0);
                if (got > 0) {
                    if (event.type == ENET_EVENT_TYPE_CONNECT) {
                        from = next_number++;
                        event.peer->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(from));
                        peers[from] = event.peer;
                        std::printf("* client %d connected\n", from);
                    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                        from = number_of(event.peer);
                        peers.erase(from);
                        std::printf("* client %d disconnected\n", from);
                    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                        from = number_of(event.peer);
                    }
                    std::fflush(stdout);
                }
            }
            if (got > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                std::string bytes(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength);
                enet_packet_destroy(event.packet);
                received(from, event.channelID, bytes);
            }
            if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // `to` is the client a surrounding "@N file" line named, 0 for every client.
    void run_command(const std::string& line, int to = 0) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word.empty() || word[0] == '#') return;
        if (word[0] == '@') {
            to = std::atoi(word.c_str() + 1);
            in >> word;
        }
        if (word == "send") {
            int channel = 0;
            std::string event;
            in >> channel >> event;
            std::string rest;
            std::getline(in, rest);
            auto data = json_text::parse(rest.empty() ? "{}" : rest);
            if (!data) {
                std::printf("! data is not JSON: %s\n", rest.c_str());
                return;
            }
            send_event(to, channel, event, *data);
        } else if (word == "raw") {
            int channel = 0;
            in >> channel;
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            write(to, channel, rest);
        } else if (word == "file") {
            std::string path;
            in >> path;
            std::ifstream file(path);
            if (!file) std::printf("! cannot read %s\n", path.c_str());
            for (std::string command; std::getline(file, command);) run_command(command, to);
        } else if (word == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (word == "disconnect") {
            std::lock_guard lock(mutex);
            close_locked(to, false);
        } else if (word == "quit") {
            quit = true;
        } else {
            std::printf("! unknown command %s\n", word.c_str());
        }
        std::fflush(stdout);
    }
};

// A port number from the command line, or nullopt when it is not one.
std::optional<int> port_number(const std::string& text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> port = 13000;
    std::optional<int> web_port;
    Server server;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) port = port_number(args[++i]);
        else if (args[i] == "--web-port" && i + 1 < args.size()) web_port = port_number(args[++i]).value_or(-1);
        else if (args[i] == "--auto-login" && i + 1 < args.size()) server.auto_login = args[++i];
        else if (args[i] == "--relay-voice") server.relay_voice = true;
    }
    if (!port || (web_port && *web_port < 0)) {
        std::fprintf(stderr, "a port is a number from 0 to 65535\n");
        return 1;
    }
    std::unique_ptr<test_support::HttpServer> web;
    if (web_port) {
        try {
            web = std::make_unique<test_support::HttpServer>(*web_port);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        web->serve("/latest_version.txt", {.body = version::number_text() + "\n"});
    }
    if (enet_initialize() != 0) return 1;
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(*port);
    server.host = enet_host_create(&address, 8, 256, 0, 0);
    if (!server.host) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", *port);
        return 1;
    }
    enet_socket_get_address(server.host->socket, &address);
    std::printf("* listening on 127.0.0.1:%u\n", static_cast<unsigned>(address.port));
    if (web) std::printf("* web host on %s\n", web->base_url().c_str());
    std::fflush(stdout);
    std::thread network([&] { server.service(); });
    for (std::string line; !server.quit && std::getline(std::cin, line);) server.run_command(line);
    // Standard input closed: keep serving until killed, so a FIFO writer may come and go.
    while (!server.quit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    network.join();
    enet_host_destroy(server.host);
    enet_deinitialize();
    return 0;
}
