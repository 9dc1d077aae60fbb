// A game server driven by hand or by a script, for trying the client as a player would. It
// listens on 127.0.0.1, prints every message it receives, and reads commands from standard
// input (one per line; a FIFO lets several shells drive it):
//
//     send <channel> <event> <data as JSON>     e.g.  send 0 speak {"text": "hello"}
//     raw <channel> <bytes>
//     file <path>                               runs the commands of a file
//     sleep <ms>
//     disconnect
//     quit
//
// With --auto-login NAME it answers "login" and "create_account" with "connected".
#include "platform/json.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Server {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::mutex mutex;  // guards every ENet call and `peer`
    std::string auto_login;
    std::atomic<bool> quit{false};

    void write(int channel, const std::string& bytes) {
        std::lock_guard lock(mutex);
        if (!peer) {
            std::printf("! no client connected\n");
            return;
        }
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
        enet_host_flush(host);
    }

    void send_event(int channel, const std::string& event, const Json& data) {
        Json message = Json::object();
        message["event"] = event;
        message["data"] = data;
        write(channel, json_text::dump(message));
    }

    void received(int channel, const std::string& bytes) {
        if (channel >= 20) {
            std::printf("< %d voice %zu bytes\n", channel, bytes.size());
        } else {
            std::printf("< %d %s\n", channel, bytes.c_str());
        }
        std::fflush(stdout);
        if (auto_login.empty() || channel >= 20) return;
        auto message = json_text::parse(bytes);
        if (!message || !message->is_object()) return;
        auto event = message->value("event", std::string());
        if (event == "login" || event == "create_account") {
            Json data = Json::object();
            data["username"] = auto_login;
            send_event(0, "connected", data);
        }
    }

    void service() {
        while (!quit) {
            ENetEvent event{};
            int got = 0;
            {
                std::lock_guard lock(mutex);
                got = enet_host_service(host, &event, 0);
                if (got > 0) {
                    if (event.type == ENET_EVENT_TYPE_CONNECT) {
                        peer = event.peer;
                        std::printf("* connected\n");
                    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                        if (event.peer == peer) peer = nullptr;
                        std::printf("* disconnected\n");
                    }
                    std::fflush(stdout);
                }
            }
            if (got > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                std::string bytes(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength);
                enet_packet_destroy(event.packet);
                received(event.channelID, bytes);
            }
            if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void run_command(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word.empty() || word[0] == '#') return;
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
            send_event(channel, event, *data);
        } else if (word == "raw") {
            int channel = 0;
            in >> channel;
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            write(channel, rest);
        } else if (word == "file") {
            std::string path;
            in >> path;
            std::ifstream file(path);
            if (!file) std::printf("! cannot read %s\n", path.c_str());
            for (std::string command; std::getline(file, command);) run_command(command);
        } else if (word == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (word == "disconnect") {
            std::lock_guard lock(mutex);
            if (peer) enet_peer_disconnect(peer, 0);
        } else if (word == "quit") {
            quit = true;
        } else {
            std::printf("! unknown command %s\n", word.c_str());
        }
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int port = 13000;
    Server server;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) port = std::stoi(args[++i]);
        else if (args[i] == "--auto-login" && i + 1 < args.size()) server.auto_login = args[++i];
    }
    if (enet_initialize() != 0) return 1;
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(port);
    server.host = enet_host_create(&address, 4, 256, 0, 0);
    if (!server.host) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("* listening on 127.0.0.1:%d\n", port);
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
