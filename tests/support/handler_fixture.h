#pragma once
// A game with a network client connected to a scripted server, and its event handler, whose
// handlers the tests call directly as the dispatch does: with the game lock held.
#include "event_handeler.h"
#include "gameplay.h"
#include "networking.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <memory>
#include <mutex>

namespace test_support {

class HandlerTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        client = connect_polling_client(game(), server);
        handler = client->event_handeler.get();
    }
    void TearDown() override {
        client.reset();
        GameTest::TearDown();
    }

    void call(void (EventHandeler::*method)(const Json&), const Json& data) {
        std::lock_guard lock(game().lock);
        (handler->*method)(data);
    }
    Gameplay& gameplay() { return *handler->gameplay; }

    GameServer server;
    std::shared_ptr<Client> client;
    EventHandeler* handler = nullptr;
};

}  // namespace test_support
