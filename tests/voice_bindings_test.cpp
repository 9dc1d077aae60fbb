// Voice channel bindings and the routes that the decoders read of them, as the server's entity
// and radio events change them (handled as the dispatch does: under the game lock).
#include "voice_bindings.h"

#include "event_handeler.h"
#include "game.h"
#include "gameplay.h"
#include "map.h"
#include "objects/entity.h"
#include "support/handler_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

class VoiceBindingsTest : public test_support::HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        game().append(std::make_shared<State>(game()));
        call(&EventHandeler::connected, {{"username", "tester"}});
    }
    EntityPtr spawn(const std::string& name, int channel, bool player = false) {
        call(&EventHandeler::spawn_entity,
             {{"name", name}, {"x", 1}, {"y", 2}, {"z", 0}, {"voice_channel", channel}, {"player", player}});
        return gameplay().map->entities.find(name);
    }
    VoiceBindings& bindings() { return gameplay().voice_channels; }
    // The route a decoder finds for `channel` when its job runs.
    voice::VoiceRoutes::View route(int channel, const EntityPtr& speaker) {
        return bindings().routes()->view(channel, speaker ? speaker->vc_compression.get() : nullptr);
    }
};

TEST_F(VoiceBindingsTest, EachEventLeavesTheRoutesThatItsBindingsMean) {
    const EntityPtr bob = spawn("bob", 21, true);
    EXPECT_TRUE(route(21, bob).bound);
    EXPECT_FALSE(route(21, bob).speaker_radio);

    call(&EventHandeler::has_radio, {{"channel", 21}, {"enable", true}});
    EXPECT_TRUE(route(21, bob).speaker_radio);

    // Another speaker takes the channel over; bob's own routes are gone with it.
    const EntityPtr ann = spawn("ann", 21, true);
    EXPECT_FALSE(route(21, bob).bound);
    EXPECT_TRUE(route(21, ann).bound);
    EXPECT_FALSE(route(21, ann).speaker_radio);

    // A replacement under ann's name on a new channel: the old ann reaches nothing.
    const EntityPtr ann2 = spawn("ann", 22, true);
    EXPECT_FALSE(route(21, ann).bound);
    EXPECT_EQ(gameplay().voice_entity(21), nullptr);
    EXPECT_TRUE(route(22, ann2).bound);

    call(&EventHandeler::has_radio_self, {{"enable", true}});
    EXPECT_TRUE(route(22, ann2).user_radio);
    call(&EventHandeler::death, {{"dead", true}});
    EXPECT_TRUE(route(22, ann2).user_dead);
    call(&EventHandeler::death, {{"dead", false}});
    EXPECT_FALSE(route(22, ann2).user_dead);

    call(&EventHandeler::remove_entity, {{"name", "ann"}});
    EXPECT_FALSE(route(22, ann2).bound);
    EXPECT_EQ(bindings().size(), 0u);
}

TEST_F(VoiceBindingsTest, BindingsOfEntitiesThatAreGoneDoNotPileUp) {
    // One name spawned again and again, each time on a channel of its own.
    for (int i = 0; i < 2000; ++i) spawn("p", 21 + i);
    EXPECT_EQ(bindings().size(), 1u);
    EXPECT_EQ(gameplay().voice_entity(21 + 1999), gameplay().map->entities.find("p"));

    // Crowds that come and go without a removal naming them, as when the map is torn down.
    constexpr int kCrowd = 1000;
    for (int round = 0; round < 8; ++round) {
        const auto name = [round](int i) { return "r" + std::to_string(round) + "_" + std::to_string(i); };
        for (int i = 0; i < kCrowd; ++i) spawn(name(i), 10000 + round * kCrowd + i);
        std::lock_guard lock(game().lock);
        for (int i = 0; i < kCrowd; ++i) gameplay().map->remove_entity(name(i));
    }
    EXPECT_LT(bindings().size(), 4u * kCrowd) << "bindings of entities long gone are still kept";
    EXPECT_EQ(gameplay().voice_entity(21 + 1999), gameplay().map->entities.find("p")) << "a live binding went";
}

}  // namespace
