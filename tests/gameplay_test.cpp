/*
 * Tests how the gameplay screen holds the network client. Entering it starts polling on the
 * network thread, and leaving it stops the client and clears game().network. When a server event
 * ends the game, the client stays queued until the main thread joins it on the next frame. A
 * substate that takes the keys makes gameplay's update report them handled.
 */
#include "gameplay.h"

#include "event_handeler.h"
#include "menu.h"
#include "networking.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <gtest/gtest.h>

using test_support::eventually;
using test_support::GameServer;

namespace {

class GameplayTest : public test_support::GameTest {
protected:
    GameServer server;
};

// should_poll is set on another thread only after the screen is appended, so the test waits for it
// rather than reading it once.
TEST_F(GameplayTest, EnteringHandsTheTransportToTheNetworkThread) {
    auto client = std::make_shared<Client>(game(), "127.0.0.1", server.port());
    game().network = client;
    EXPECT_FALSE(client->should_poll);
    game().append(client->event_handeler->gameplay);
    EXPECT_TRUE(eventually([&] { return client->should_poll.load(); }));
}

// After the pop, a send before or after a second stop reaches the server with nothing; the server
// waits 100 ms for the first one.
TEST_F(GameplayTest, LeavingStopsAndForgetsTheClient) {
    auto client = test_support::connect_polling_client(game(), server);
    game().append(client->event_handeler->gameplay);
    game().pop();
    EXPECT_EQ(game().network, nullptr);
    EXPECT_TRUE(client->stop_requested());
    client->send(0, "after the end");
    client->stop();  // already stopped and joined: nothing waits
    client->send(0, "marker");
    EXPECT_FALSE(server.wait_for("after the end", std::chrono::milliseconds(100)));
}

// Only the weak pointer outlives the block, so the client's lifetime then depends on game state
// alone.
TEST_F(GameplayTest, EndedByAServerEventTheNetworkThreadLeavesItsJoinToTheMainThread) {
    std::weak_ptr<Client> watched;
    {
        auto client = test_support::connect_polling_client(game(), server);
        watched = client;
        game().append(client->event_handeler->gameplay);
        game().queue.clear();
    }
    // The server's answer to an account creation, out of place: it shows the main menu over
    // the game screen, on the network thread.
    server.send("create_done");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(game().lock);
        auto menu = std::dynamic_pointer_cast<Menu>(game().top());
        return menu && menu->title == "Main menu.";
    }));
    EXPECT_EQ(game().network, nullptr);
    EXPECT_FALSE(watched.expired()) << "the game queue holds the client until the main thread joins it";
    // One main-thread frame joins the client and drops the queue's last reference.
    frame();
    EXPECT_TRUE(watched.expired());
}

// With no substate, update leaves the frame unhandled. A Menu substate takes it, and update
// returns true.
TEST_F(GameplayTest, ASubstateThatTakesTheKeysStopsTheGamesOwnHandling) {
    Gameplay gameplay(game());
    EXPECT_FALSE(result_is_true(gameplay.update({})));
    gameplay.add_substate(std::make_shared<Menu>(game(), "menu"));
    EXPECT_TRUE(result_is_true(gameplay.update({})));
}

}  // namespace
