/*
 * Tests how a State keeps its list of sub-states. It enters a sub-state before listing it and
 * removes one before exiting it, enter and exit walk the whole list in order, update runs only the
 * last entry, and cancel speaks even when the list is empty. `make` builds recording states that
 * write into the shared `log`, and ListedCheck notes whether its holder lists it during enter and
 * exit.
 */
#include "state.h"

#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using test_support::GameTest;
using test_support::RecordingState;

namespace {

class StateTest : public GameTest {
protected:
    std::vector<std::string> log;
    std::shared_ptr<RecordingState> make(const std::string& name) {
        return std::make_shared<RecordingState>(game(), name, log);
    }
};

// A sub-state that checks, while it enters and exits, whether its holder lists it.
class ListedCheck : public State {
public:
    ListedCheck(Game& game, State& holder) : State(game), holder(holder) {}
    void enter() override { listed_on_enter = listed(); }
    void exit() override { listed_on_exit = listed(); }
    bool listed() const {
        for (const auto& entry : holder.substates)
            if (entry.get() == this) return true;
        return false;
    }
    State& holder;
    bool listed_on_enter = true;
    bool listed_on_exit = true;
};

}  // namespace

// Both flags end up false: add enters before pushing, and pop removes before exiting. Each call
// returns the state it handled.
TEST_F(StateTest, AddEntersBeforeListingAndPopExitsAfterRemoving) {
    State owner(game());
    auto a = std::make_shared<ListedCheck>(game(), owner);
    EXPECT_EQ(owner.add_substate(a), a);
    EXPECT_FALSE(a->listed_on_enter);
    EXPECT_EQ(owner.pop_last_substate(), a);
    EXPECT_FALSE(a->listed_on_exit);
    EXPECT_TRUE(owner.substates.empty());
}

// Replacing exits B and then enters C in B's slot, leaving A untouched, and popping C does not
// enter A again.
TEST_F(StateTest, PopAndReplaceTouchOnlyTheLastEntry) {
    State owner(game());
    auto a = make("A"), b = make("B"), c = make("C");
    owner.add_substate(a);
    owner.add_substate(b);
    owner.replace_last_substate(c);
    EXPECT_EQ(log, (std::vector<std::string>{"A enter", "B enter", "B exit", "C enter"}));
    ASSERT_EQ(owner.substates.size(), 2u);
    EXPECT_EQ(owner.substates[0], a);
    EXPECT_EQ(owner.substates[1], c);

    log.clear();
    EXPECT_EQ(owner.pop_last_substate(), c);
    EXPECT_EQ(log, (std::vector<std::string>{"C exit"}));  // A is not entered again
}

// The entry from `make_entry` writes nothing to the log, so only A and B appear, first all the
// enters and then all the exits.
TEST_F(StateTest, OwnerEnterAndExitWalkEverySubstateInOrder) {
    State owner(game());
    owner.add_substate(make("A"));
    owner.add_substate(make("B"));
    owner.add_substate(make_entry(game(), [] { return true; }));
    log.clear();
    owner.enter();
    owner.exit();
    EXPECT_EQ(log, (std::vector<std::string>{"A enter", "B enter", "A exit", "B exit"}));
    EXPECT_EQ(owner.substates.size(), 3u);  // exiting the owner removes nothing
}

// An owner with no sub-states updates to false. Otherwise only the last sub-state updates and its
// result comes back unchanged, here the handed-back key release.
TEST_F(StateTest, UpdateRunsOnlyTheLastEntryAndPassesItsResultBack) {
    State owner(game());
    EXPECT_TRUE(test_support::is_false(owner.update({})));

    auto a = make("A");
    auto b = make("B");
    Events handed_back{test_support::release(SDLK_a)};
    b->result = ScreenResult(handed_back);
    owner.add_substate(a);
    owner.add_substate(b);
    log.clear();
    ScreenResult result = owner.update({test_support::press(SDLK_DOWN)});
    EXPECT_EQ(log, (std::vector<std::string>{"B update"}));
    ASSERT_NE(result_events(result), nullptr);
    EXPECT_EQ(result_events(result)->front().key(), SDLK_a);

    int calls = 0;
    owner.add_substate(make_entry(game(), [&calls] {
        ++calls;
        return true;
    }));
    // With the callback entry last, its true becomes the owner's result, and it runs exactly once.
    EXPECT_TRUE(result_is_true(owner.update({})));
    EXPECT_EQ(calls, 1);
}

// Popping an empty list gives nullptr, and cancel still speaks the default `Canceled.`. With one
// entry, cancel removes it and speaks the given text.
TEST_F(StateTest, EmptyListPopsNothingAndCancelStillSpeaks) {
    State owner(game());
    EXPECT_EQ(owner.pop_last_substate(), nullptr);
    owner.cancel();
    EXPECT_EQ(last_spoken(), "Canceled.");
    owner.add_substate(make("A"));
    owner.cancel("Closed.");
    EXPECT_TRUE(owner.substates.empty());
    EXPECT_EQ(last_spoken(), "Closed.");
}

// An out_of_range thrown by exit makes pop return nullptr, yet the entry is already gone from the
// list.
TEST_F(StateTest, OutOfRangeFailureWhileExitingIsSwallowed) {
    class FailingExit : public State {
    public:
        using State::State;
        void exit() override { throw std::out_of_range("index"); }
    };
    State owner(game());
    owner.add_substate(std::make_shared<FailingExit>(game()));
    EXPECT_EQ(owner.pop_last_substate(), nullptr);
    EXPECT_TRUE(owner.substates.empty());
}
