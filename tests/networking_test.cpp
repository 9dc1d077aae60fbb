#include "networking.h"

#include "clock.h"
#include "consts.h"
#include "event_handeler.h"
#include "gameplay.h"
#include "speech.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

using test_support::connect_polling_client;
using test_support::DispatchLog;
using test_support::eventually;
using test_support::GameServer;
using namespace std::chrono_literals;

namespace {

class NetworkingTest : public test_support::GameTest {
protected:
    GameServer server;
};

TEST_F(NetworkingTest, WritesTheExactJsonTextAndRawVoiceBytes) {
    struct Case {
        int channel;
        std::string event;
        Json data;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {5, "ping", nullptr, R"({"event": "ping", "data": {}})"},
        {0, "login", Json{{"username", "Zoë"}, {"password", " a b "}},
         R"({"event": "login", "data": {"username": "Zo\u00eb", "password": " a b "}})"},
        {4, "move", Json{{"x", 10.0}, {"y", 2}, {"z", 0.5}, {"play_sound", true}, {"mode", "walk"}},
         R"({"event": "move", "data": {"x": 10.0, "y": 2, "z": 0.5, "play_sound": true, "mode": "walk"}})"},
        {1, "chat", Json{{"message", "\xF0\x9F\x98\x80 \"q\" \\ /"}},
         R"({"event": "chat", "data": {"message": "\ud83d\ude00 \"q\" \\ /"}})"},
        {19, "any answer", Json{{"value", Json::array({1, nullptr})}},
         R"({"event": "any answer", "data": {"value": [1, null]}})"},
    };
    auto client = connect_polling_client(game(), server);
    for (const auto& c : cases) client->send(c.channel, c.event, c.data);
    const std::string voice("\x00\xff\x10voice", 8);
    client->send_bytes(20, voice);

    ASSERT_TRUE(server.wait_count(cases.size() + 1));
    auto got = server.messages();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].channel, cases[i].channel);
        EXPECT_EQ(got[i].bytes, cases[i].expected);
    }
    EXPECT_EQ(got.back().channel, 20);
    EXPECT_EQ(got.back().bytes, voice);
}

TEST_F(NetworkingTest, StopCommandEndsTheThreadAndNothingQueuedBehindItIsWritten) {
    auto client = connect_polling_client(game(), server);
    client->send(0, "before");
    client->put(ClientStop{});
    client->send(0, "after");
    client->send_bytes(20, "voice");
    client->join();
    ASSERT_TRUE(server.wait_for("before"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.events(), std::vector<std::string>{"before"});
    // Stopping again (the game screen's exit after the disconnect handling) is harmless.
    client->stop();
    client->stop();
}

TEST_F(NetworkingTest, TimesOutAtFiveThousandFrameMillisecondsAndNotBefore) {
    for (double elapsed : {4999.0, 5000.0}) {
        auto client = std::make_shared<Client>(game(), "127.0.0.1", server.port());
        game().queue.clear();
        client->timeout_clock->set_elapsed(elapsed);
        client->loop();
        const bool timed_out = elapsed >= 5000;
        EXPECT_EQ(client->disconnected.load(), timed_out) << elapsed;
        EXPECT_EQ(game().queue.size(), timed_out ? 1u : 0u) << elapsed;
        if (timed_out) {
            EXPECT_FALSE(client->connected.load()) << "an event of that step is dropped";
        }
        client->stop();
    }
}

TEST_F(NetworkingTest, MalformedOrUnknownMessagesAreDroppedWithoutTakingTheLock) {
    auto client = connect_polling_client(game(), server);
    DispatchLog dispatched(*client);
    const std::vector<std::string> dropped = {
        "not json",
        "",
        "[1, 2]",
        R"("speak")",
        R"({"data": {}})",
        R"({"event": 7, "data": {}})",
        R"({"event": "no_such_event", "data": {}})",
        R"({"event": "Parse_map", "data": {}})",
        R"({"event": "speak"})",
        std::string(10000, '[') + std::string(10000, ']'),
        "{\"event\": \"speak\", \"data\": {\"buffer\": \"\xff\xfe\"}}",
    };
    // Another thread holds the game lock: a message that tried to take it would never return.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        std::lock_guard lock(game().lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    for (const auto& bytes : dropped) {
        auto handled = std::async(std::launch::async, [&] { client->handle_packet(3, bytes); });
        EXPECT_EQ(handled.wait_for(5s), std::future_status::ready) << bytes.substr(0, 40);
    }
    release.set_value();
    holder.join();
    EXPECT_TRUE(dispatched.entries().empty());

    // The client goes on: the next good message is handled.
    server.send("typing", {{"message", "x"}}, 2);
    ASSERT_TRUE(dispatched.wait_count(1));
    EXPECT_EQ(dispatched.entries()[0], (std::pair<std::string, int>{"typing", 2}));
}

TEST_F(NetworkingTest, JsonOnEveryChannelBelowTwentyAndVoiceFromTwentyUp) {
    auto client = connect_polling_client(game(), server);
    DispatchLog dispatched(*client);
    server.send("typing", {{"message", "x"}}, 7);
    server.send("typing", {{"message", "x"}}, 19);
    server.send_raw(25, R"({"event": "typing", "data": {}})");
    server.send_raw(20, std::string("\x01\x02", 2));
    ASSERT_TRUE(dispatched.wait_count(4));
    const std::vector<std::pair<std::string, int>> expected = {{"typing", 7}, {"typing", 19}, {"", 25}, {"", 20}};
    EXPECT_EQ(dispatched.entries(), expected);
}

TEST_F(NetworkingTest, HandlerFaultsAreContainedAndTheThreadGoesOn) {
    auto client = connect_polling_client(game(), server);
    DispatchLog dispatched(*client);
    // A text where an object belongs, a list where text belongs, a missing required key.
    server.send("quit", "bye");
    server.send("online", {{"username", Json::array({1})}});
    server.send("copy", Json::object());
    server.send("kick", {{"username", 1e308}});
    ASSERT_TRUE(dispatched.wait_count(4));
    client->send(0, "still_alive");
    EXPECT_TRUE(server.wait_for("still_alive"));
}

TEST_F(NetworkingTest, StoppingWhileHoldingTheGameLockDoesNotWaitForAPendingEvent) {
    auto client = connect_polling_client(game(), server);
    DispatchLog dispatched(*client);
    std::unique_lock lock(game().lock);
    server.send("typing", {{"message", "x"}});
    std::this_thread::sleep_for(50ms);  // the event arrives and waits for the lock
    auto stopped = std::async(std::launch::async, [&] { client->stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    lock.unlock();
    stopped.wait();
    EXPECT_TRUE(dispatched.entries().empty());
}

// A top screen whose every update takes 30 ms, as in a world too crowded for the frame rate:
// each frame takes the game lock again a moment after it released it.
class SlowScreen : public State {
public:
    using State::State;
    ScreenResult update(const Events& events) override {
        std::this_thread::sleep_for(30ms);
        ++frames;
        return State::update(events);
    }
    int frames = 0;
};

Json direct_speech(const std::string& text) {
    return {{"buffer", ""}, {"text", text}, {"interupt", false}, {"sound", ""}};
}

// The lock's hand-over lets each event in within two frames (BM_ArrivalToHandlerUnderSlowFrames
// measures it). The bound here is far above that, so a machine too busy to run the network
// thread at once still passes; a network thread starved of the lock by frames that take it
// back at once waits a hundred frames and more, and fails.
TEST_F(NetworkingTest, ServerEventsRunBetweenSlowFramesAndTheServerKeepsHearingTheClient) {
    constexpr int kStarved = 30;
    auto client = connect_polling_client(game(), server);
    server.set_peer_timeout(2000ms);
    auto slow = std::make_shared<SlowScreen>(game());
    game().append(slow);
    for (int i = 0; i < 40; ++i) {
        const std::string text = "line " + std::to_string(i);
        server.send("speak", direct_speech(text));
        const int sent_at = slow->frames;
        while (last_spoken() != text && slow->frames - sent_at < kStarved) frame();
        ASSERT_EQ(last_spoken(), text) << "not handled within " << kStarved << " frames";
    }
    EXPECT_TRUE(server.connected());
    EXPECT_FALSE(client->disconnected.load());
}

TEST_F(NetworkingTest, TheTransportIsServicedWhileTheGameLockIsHeldLong) {
    auto client = connect_polling_client(game(), server);
    server.set_peer_timeout(2000ms);
    DispatchLog dispatched(*client);
    {
        // Far longer than the server waits for an acknowledgement.
        std::lock_guard lock(game().lock);
        for (int i = 0; i < 25; ++i) {
            server.send("speak", direct_speech("held " + std::to_string(i)));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(server.connected());
    }
    ASSERT_TRUE(dispatched.wait_count(25));
    const auto said = spoken();
    ASSERT_GE(said.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(said[said.size() - 25 + i], "held " + std::to_string(i));
    EXPECT_FALSE(client->disconnected.load());
}

TEST_F(NetworkingTest, ServerDisconnectQueuesTheDisconnectHandling) {
    auto client = connect_polling_client(game(), server);
    game().queue.clear();
    server.disconnect();
    ASSERT_TRUE(eventually([&] { return client->disconnected.load(); }));
    EXPECT_FALSE(client->connected.load());
    EXPECT_EQ(game().queue.size(), 1u);
    // Commands are still served, and a send to the closed peer is simply lost.
    client->send(0, "lost");
    client->stop();
}

// The server's last words before a graceful close arrive while the frame holds the game lock
// (the client keeps servicing the transport meanwhile, so it reads the close too): every one
// is handled, in order, before the disconnect, and a `quit` among them still speaks its
// message and queues its leaving ahead of the disconnect handling.
TEST_F(NetworkingTest, EventsBeforeAGracefulCloseAreAllHandledBeforeTheDisconnect) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json>> events;
        std::vector<std::string> said;
        std::size_t queued;  // game-queue items at the end: the quit's leaving, the disconnect
    };
    std::vector<Case> cases(2);
    cases[0].name = "a burst of two thousand lines";
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "burst " + std::to_string(i);
        cases[0].events.emplace_back("speak", direct_speech(text));
        cases[0].said.push_back(text);
    }
    cases[0].queued = 1;
    cases[1] = {"two lines and a quit with its reason",
                {{"speak", direct_speech("first line")},
                 {"speak", direct_speech("second line")},
                 {"quit", {{"message", "You were kicked for spamming."}}}},
                {"first line", "second line", "You were kicked for spamming."},
                2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameServer closing;
        speech::clear_history_for_tests();
        auto client = connect_polling_client(game(), closing);
        game().queue.clear();
        // Under the game lock, as the dispatch observer runs: was the disconnect already taken?
        std::vector<bool> after_disconnect;
        {
            std::lock_guard lock(game().lock);
            client->on_dispatched = [&](const std::string&, int) {
                after_disconnect.push_back(client->disconnected.load());
            };
            for (const auto& [event, data] : c.events) closing.send(event, data);
            closing.disconnect_later();
            ASSERT_TRUE(closing.wait_disconnected()) << "the server never closed";
        }
        // Generous: two thousand handlers run first, on a machine that may be busy.
        ASSERT_TRUE(eventually([&] { return client->disconnected.load(); }, 30s));
        client->stop();
        EXPECT_EQ(spoken(), c.said);
        EXPECT_EQ(after_disconnect, std::vector<bool>(c.events.size(), false));
        EXPECT_EQ(game().queue.size(), c.queued);
        game().queue.clear();
        game().network.reset();
    }
}

// Text of one server message; `data` is JSON text.
std::string message_text(const std::string& event, const std::string& data) {
    return R"({"event": ")" + event + R"(", "data": )" + data + "}";
}

// A server menu of `count` options whose titles are `title_bytes` long.
std::string menu_text(std::size_t count, std::size_t title_bytes = 10, std::size_t menu_title_bytes = 4) {
    std::string options;
    for (std::size_t i = 0; i < count; ++i) {
        std::string title = std::to_string(i);
        title.resize(std::max(title_bytes, title.size()), '.');
        options += (i ? ", " : "") + json_text::dump(Json{{"title", title}, {"value", i}, {"close", false}});
    }
    return message_text("make_menu", R"({"title": ")" + std::string(menu_title_bytes, 't') +
                                          R"(", "event": "pick", "options": [)" + options + "]}");
}

std::string tickets_text(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i ? ", " : "") + R"({"id": )" + std::to_string(i) +
                R"(, "author": "a", "status": "open", "category": "bug", "message_list": ["m"]})";
    return message_text("tickets_menu", R"({"tickets": [)" + list + "]}");
}

// A direct speech event whose data carries `count` keys of the server's own besides its four.
std::string many_keys_text(std::size_t count) {
    std::string data = R"({"buffer": "", "interupt": false, "sound": "")";
    for (std::size_t i = 0; i < count; ++i) data += R"(, "key)" + std::to_string(i) + R"(": )" + std::to_string(i);
    return message_text("speak", data + R"(, "text": "many keys"})");
}

// Whatever a server sends, up to the size cap, the client keeps no more than a small multiple
// of the message, refuses what it could not show, and goes on with the next message.
TEST_F(NetworkingTest, HostileMessagesCostMemoryInProportionToTheirSize) {
    auto client = connect_polling_client(game(), server);
    game().append(client->event_handeler->gameplay);
    const Gameplay& gameplay = *client->event_handeler->gameplay;
    struct Case {
        const char* shape;
        std::string packet;
        bool shown;  // a menu or the tickets menu opens
    };
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string long_text(1 << 20, 'x');
    const std::vector<Case> cases = {
        {"a menu of a thousand options", menu_text(1000), true},
        {"a menu at the limits of options and label size", menu_text(consts::MAX_SERVER_MENU_ITEMS, 1900), true},
        {"a menu of twenty thousand options", menu_text(20000), false},
        {"a menu with a title of a megabyte", menu_text(2, 10, 1 << 20), false},
        {"a menu with an option title of a megabyte", menu_text(1, 1 << 20), false},
        {"a prompt of a megabyte", message_text("make_input", R"({"prompt": ")" + long_text + R"(", "event": "e", "data": 1})"), false},
        {"two hundred thousand keys in one object", many_keys_text(200000), false},
        {"nesting a hundred deep", message_text("speak", deep), false},
        {"a list of the most tickets shown", tickets_text(consts::MAX_SERVER_MENU_ITEMS), true},
        {"a list of twenty thousand tickets", tickets_text(20000), false},
        {"a packet over the size cap", message_text("speak", R"({"text": ")" + std::string(Client::kMaxPacketBytes, 'x') + R"("})"), false},
    };
    for (const auto& c : cases) {
        const std::size_t stack_before = game().stack.size();
        const std::size_t menus_before = gameplay.substates.size();
        const std::size_t heap_before = test_support::heap_in_use();
        client->handle_packet(consts::CHANNEL_MENUS, c.packet);
        const std::size_t heap_after = test_support::heap_in_use();
        const std::size_t kept = heap_after > heap_before ? heap_after - heap_before : 0;
        ASSERT_LT(kept, 16 * c.packet.size() + (1u << 20)) << c.shape << ": " << c.packet.size() << " bytes";
        const std::size_t opened = game().stack.size() - stack_before + gameplay.substates.size() - menus_before;
        EXPECT_EQ(opened, c.shown ? 1u : 0u) << c.shape;
    }
    const auto said = spoken();
    EXPECT_NE(std::find(said.begin(), said.end(), "many keys"), said.end());
    // The client goes on: the next message is handled.
    DispatchLog dispatched(*client);
    server.send("typing", {{"message", "x"}}, 2);
    EXPECT_TRUE(dispatched.wait_count(1));
}

TEST_F(NetworkingTest, AnUnresolvableServerNameFailsBeforeAnyThreadStarts) {
    for (auto [host, port] : {std::pair<std::string, int>{"", 13000}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}}) {
        EXPECT_THROW(Client(game(), host, port), ConnectError) << host << ":" << port;
    }
}

}  // namespace
