/*
 * Tests Menu's key handling, speech and sounds by calling update directly with crafted key events,
 * or by driving frames through the game. A new menu's position is -1 until Down reaches the first
 * item, and each move speaks the label it lands on. The fixture's items record their labels in
 * chosen, so tests can see which action ran. Parameterised suites cover arrow, Home and End
 * movement with and without wrapping, and first-letter search with Unicode case folding. Other
 * tests cover autoclosing, key releases that end a frame's handling, the sound setters, and menu
 * music whose volume follows the stored option and fades out when the menu is popped.
 */
#include "menu.h"

#include "audio_manager.h"
#include "game.h"
#include "options.h"
#include "speech.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using test_support::GameTest;
using test_support::press;
using test_support::release;

namespace {

class MenuTest : public GameTest {
protected:
    std::vector<std::string> chosen;
    // Each item's action appends its label to chosen. The menu is pushed onto the game, which also
    // speaks its title.
    std::shared_ptr<Menu> build(std::vector<std::string> labels, bool wrapping = false) {
        auto menu = std::make_shared<Menu>(game(), "Title", wrapping);
        for (const auto& label : labels)
            menu->add_items({{label, [this, label] { chosen.push_back(label); }}});
        game().append(menu);
        return menu;
    }
    // Calls update directly, so one event list is handled by the menu without the rest of a game
    // frame.
    ScreenResult keys(Menu& menu, Events events) { return menu.update(events); }
    // Counts sources in the direct sound group that carry no label; tests use it as the number of
    // UI sounds started so far.
    std::size_t ui_sounds_played() const { return game_->direct_soundgroup->unlabeled_sources.size(); }
};

}  // namespace

TEST_F(MenuTest, EnteringSpeaksTheTitleAndPlaysTheOpenSound) {
    auto menu = std::make_shared<Menu>(game(), "Title");
    // The fifth sound is the one played on opening; the others are left empty.
    menu->set_sounds("", "", "", "", "menu/open.ogg");
    game().append(menu);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Title"}));
    EXPECT_EQ(ui_sounds_played(), 1u);
}

// Enter and space do nothing while the position is still -1. The first Down lands on item 0,
// speaks "One", and then Enter runs it.
TEST_F(MenuTest, NewMenuIgnoresEnterAndDownReachesTheFirstItem) {
    auto menu = build({"One", "Two"});
    keys(*menu, {press(SDLK_RETURN), press(SDLK_SPACE, " ")});
    EXPECT_TRUE(chosen.empty());
    keys(*menu, {press(SDLK_DOWN)});
    EXPECT_EQ(menu->pos, 0);
    EXPECT_EQ(last_spoken(), "One");
    keys(*menu, {press(SDLK_RETURN)});
    EXPECT_EQ(chosen, (std::vector<std::string>{"One"}));
}

struct MoveCase {
    const char* name;
    bool wrapping;
    std::vector<SDL_Keycode> keys;
    int expected_pos;
};

class MenuMoveTest : public MenuTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MenuMoveTest, ArrowsHomeAndEnd) {
    const auto& c = GetParam();
    auto menu = build({"One", "Two", "Three"}, c.wrapping);
    // Shift is held on every key, so movement must work with that modifier down.
    for (SDL_Keycode key : c.keys) keys(*menu, {press(key, "", KMOD_LSHIFT)});
    EXPECT_EQ(menu->pos, c.expected_pos);
    // The label at the final position is what must have been spoken last.
    EXPECT_EQ(last_spoken(), std::vector<std::string>({"One", "Two", "Three"})[c.expected_pos]);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuMoveTest,
    testing::Values(MoveCase{"up_before_first_move_stays_at_top", false, {SDLK_UP}, 0},
                    MoveCase{"up_before_first_move_wraps_to_end", true, {SDLK_UP}, 2},
                    MoveCase{"down_at_end_stays", false, {SDLK_END, SDLK_DOWN}, 2},
                    MoveCase{"down_at_end_wraps", true, {SDLK_END, SDLK_DOWN}, 0},
                    MoveCase{"up_at_top_stays", false, {SDLK_HOME, SDLK_UP}, 0},
                    MoveCase{"home_on_first_item", false, {SDLK_DOWN, SDLK_HOME}, 0},
                    MoveCase{"end_then_up", false, {SDLK_END, SDLK_UP}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, EdgeAndWrapSoundsPlayAtTheEnds) {
    auto menu = build({"One"});
    // The first sound is the click, and the third is the edge sound used here.
    menu->set_sounds("click.ogg", "", "menu/move.ogg", "", "", "");
    keys(*menu, {press(SDLK_DOWN)});  // "click.ogg" does not exist: nothing starts
    std::size_t before = ui_sounds_played();
    keys(*menu, {press(SDLK_DOWN)});  // at the end: the edge sound
    EXPECT_EQ(ui_sounds_played(), before + 1);
}

// Escape with Alt held runs the last item, "Back", and leaves the position at -1.
TEST_F(MenuTest, EscapeRunsTheLastItemWhereverThePositionIs) {
    auto menu = build({"One", "Two", "Back"});
    keys(*menu, {press(SDLK_ESCAPE, "\x1b", KMOD_LALT)});
    EXPECT_EQ(chosen, (std::vector<std::string>{"Back"}));
    EXPECT_EQ(menu->pos, -1);
}

// Handling stops at the release: the second Down is dropped, so the position stays 0, and only the
// release comes back in the result. Frames without a release return true.
TEST_F(MenuTest, KeyReleaseEndsTheFramesHandlingAndIsHandedBack) {
    auto menu = build({"One", "Two", "Three"});
    ScreenResult result = keys(*menu, {press(SDLK_DOWN), release(SDLK_DOWN), press(SDLK_DOWN)});
    EXPECT_EQ(menu->pos, 0);
    const Events* handed = result_events(result);
    ASSERT_NE(handed, nullptr);
    ASSERT_EQ(handed->size(), 1u);
    EXPECT_TRUE(handed->front().is_key_up());
    EXPECT_TRUE(result_is_true(keys(*menu, {})));
    EXPECT_TRUE(result_is_true(keys(*menu, {press(SDLK_DOWN)})));
}

// Once a release has been seen, later presses in the frame are dropped, but every release is still
// collected in order. So the first Down alone moves the menu, and g, left Shift and Down come
// back.
TEST_F(MenuTest, EveryKeyReleaseOfTheFrameIsHandedBackInOrder) {
    auto menu = build({"One", "Two", "Three"});
    ScreenResult result =
        keys(*menu, {press(SDLK_DOWN), release(SDLK_g), press(SDLK_DOWN), release(SDLK_LSHIFT), release(SDLK_DOWN)});
    EXPECT_EQ(menu->pos, 0);
    const Events* handed = result_events(result);
    ASSERT_NE(handed, nullptr);
    std::vector<SDL_Keycode> released;
    for (const InputEvent& event : *handed) {
        EXPECT_TRUE(event.is_key_up());
        released.push_back(event.key());
    }
    EXPECT_EQ(released, (std::vector<SDL_Keycode>{SDLK_g, SDLK_LSHIFT, SDLK_DOWN}));
}

TEST_F(MenuTest, WithoutUpDownTheArrowsDoNothingButTheOtherKeysWork) {
    // The fourth constructor argument turns off up and down: arrows, End and Home leave the
    // position at -1, while typing "b" finds Beta and Enter runs it.
    auto menu = std::make_shared<Menu>(game(), "Title", false, false);
    menu->add_items({{"Alpha", [this] { chosen.push_back("Alpha"); }}, {"Beta", [this] { chosen.push_back("Beta"); }}});
    game().append(menu);
    keys(*menu, {press(SDLK_DOWN), press(SDLK_END), press(SDLK_HOME)});
    EXPECT_EQ(menu->pos, -1);
    keys(*menu, {press(SDLK_b, "b"), press(SDLK_RETURN)});
    EXPECT_EQ(chosen, (std::vector<std::string>{"Beta"}));
}

// With no items, no key may move the position or speak anything after the title spoken on
// entering.
TEST_F(MenuTest, EmptyMenuSurvivesEveryKey) {
    auto menu = build({});
    keys(*menu, {press(SDLK_DOWN), press(SDLK_UP), press(SDLK_HOME), press(SDLK_END), press(SDLK_RETURN),
                 press(SDLK_ESCAPE), press(SDLK_a, "a"), press(SDLK_PAGEUP)});
    EXPECT_EQ(menu->pos, -1);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Title"}));
}

// The label is a function, and each time it is spoken it is called again, so the second Down
// speaks "Asked 2".
TEST_F(MenuTest, LabelFunctionIsAskedAnewEachTimeItIsSpoken) {
    auto menu = std::make_shared<Menu>(game(), "Title");
    int asked = 0;
    menu->add_items({{[&asked] { return "Asked " + std::to_string(++asked); }, [] {}}});
    game().append(menu);
    keys(*menu, {press(SDLK_DOWN)});
    keys(*menu, {press(SDLK_DOWN)});
    EXPECT_EQ(last_spoken(), "Asked 2");
}

TEST_F(MenuTest, AutoclosingMenuClosesItselfAndKeepsWhatItsActionPushed) {
    std::vector<std::string> log;
    auto pushed = std::make_shared<test_support::RecordingState>(game(), "pushed", log);
    auto below = std::make_shared<State>(game());
    game().append(below);
    // The sixth argument is the autoclose flag used in these two tests.
    auto menu = std::make_shared<Menu>(game(), "Title", false, true, false, true);
    menu->add_items({{"Open", [&] { game().append(pushed); }}});
    game().append(menu);
    keys(*menu, {press(SDLK_DOWN), press(SDLK_RETURN)});
    // The menu removes itself, and the state its action pushed stays on top of the one below.
    ASSERT_EQ(game().stack.size(), 2u);
    EXPECT_EQ(game().stack[0], below);
    EXPECT_EQ(game().stack[1], pushed);
}

TEST_F(MenuTest, AutoclosingSubstateLeavesItsHolder) {
    auto holder = std::make_shared<State>(game());
    game().append(holder);
    // Given the holder, the autoclosing menu removes itself from the holder's substates, not from
    // the game stack.
    auto menu = std::make_shared<Menu>(game(), "Title", false, true, false, true, holder.get());
    menu->add_items({{"Close", [] {}}});
    holder->add_substate(menu);
    keys(*menu, {press(SDLK_ESCAPE)});
    EXPECT_TRUE(holder->substates.empty());
    EXPECT_EQ(game().top(), holder);
}

struct SearchCase {
    const char* name;
    std::vector<std::string> labels;
    int start_pos;
    std::string typed;
    int expected_pos;
};

class MenuSearchTest : public MenuTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(MenuSearchTest, FirstLetterSearch) {
    const auto& c = GetParam();
    auto menu = build(c.labels);
    menu->pos = c.start_pos;
    // Typed text matches label starts, searching forward from the item after the current one and
    // wrapping around.
    keys(*menu, {press(SDLK_a, c.typed)});
    EXPECT_EQ(menu->pos, c.expected_pos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuSearchTest,
    testing::Values(SearchCase{"next_match_after_current", {"apple", "banana", "avocado"}, 0, "a", 2},
                    SearchCase{"wraps_back_to_first_match", {"apple", "banana", "avocado"}, 2, "a", 0},
                    SearchCase{"only_match_is_current", {"apple", "banana"}, 0, "a", 0},
                    SearchCase{"no_match", {"apple", "banana"}, 1, "z", 1},
                    SearchCase{"nothing_reached_yet", {"banana", "apple"}, -1, "a", 1},
                    SearchCase{"capital_typed", {"banana", "apple"}, -1, "A", 1},
                    SearchCase{"capital_label", {"banana", "APPLE"}, -1, "a", 1},
                    SearchCase{"accented_capital_label", {"banana", "\xC3\x89tat"}, -1, "\xC3\xA9", 1},
                    SearchCase{"greek_final_sigma_label", {"x", "\xCE\x9F\xCE\xA3"}, -1, "\xCE\xBF\xCF\x82", 1},
                    SearchCase{"accent_not_folded", {"banana", "etat"}, -1, "\xC3\xA9", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Lower, FullMappingOfSpecialLetters) {
    EXPECT_EQ(utf8_lower("\xC4\xB0"), "i\xCC\x87");                  // capital I with dot
    EXPECT_EQ(utf8_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");  // sigma at a word's start
    EXPECT_EQ(utf8_lower("ABC \xD0\x96"), "abc \xD0\xB6");
    EXPECT_EQ(utf8_lower("A\xFF"), "a\xFF");  // not UTF-8: ASCII only
}

// A search that moves speaks the new item. A second "b" finds only the current item, so nothing is
// spoken and "other" stays last.
TEST_F(MenuTest, SearchMoveSpeaksTheItem) {
    auto menu = build({"apple", "banana"});
    keys(*menu, {press(SDLK_b, "b")});
    EXPECT_EQ(last_spoken(), "banana");
    speech::speak("other");
    keys(*menu, {press(SDLK_b, "b")});  // no move: no speech
    EXPECT_EQ(last_spoken(), "other");
}

TEST_F(MenuTest, SetSoundsClearsWhatIsNotGiven) {
    Menu menu(game(), "Title");
    menu.set_sounds("a", "b", "c", "d", "e", "f");
    // Sounds that are not passed are cleared, not kept.
    menu.set_sounds("click");
    EXPECT_EQ(menu.click, "click");
    EXPECT_TRUE(menu.close.empty() && menu.edge.empty() && menu.enter_sound.empty() && menu.open.empty() &&
                menu.wrap.empty());
}

TEST_F(MenuTest, MusicStartsAtTheStoredVolumeAndPageKeysStayInRange) {
    // The stored option gives the starting volume, and 97 becomes a gain of 0.97.
    options::set("menu_music_volume", 97);
    auto menu = build({"One"});
    menu->set_music("music/10.ogg");
    ASSERT_NE(menu->mus, nullptr);
    EXPECT_EQ(menu->music_volume, 97);
    EXPECT_DOUBLE_EQ(menu->mus->source()->gain(), 0.97);
    // Page Up at 97 leaves the volume at 97 but still announces it.
    keys(*menu, {press(SDLK_PAGEUP)});
    EXPECT_EQ(menu->music_volume, 97);
    EXPECT_EQ(last_spoken(), "music volume set to 97%");
    // Page Down lowers by 5 to 92, stores it in the option and sets the gain to 0.92.
    keys(*menu, {press(SDLK_PAGEDOWN)});
    EXPECT_EQ(menu->music_volume, 92);
    EXPECT_EQ(options::get("menu_music_volume"), 92);
    EXPECT_DOUBLE_EQ(menu->mus->source()->gain(), 0.92);
}

TEST_F(MenuTest, MusicThatCannotLoadIsSkipped) {
    auto menu = build({"One"});
    testing::internal::CaptureStderr();
    // The load failure goes to stderr, naming the file, and no music or volume is kept.
    menu->set_music("music/missing.ogg");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(menu->mus, nullptr);
    EXPECT_FALSE(menu->music_volume.has_value());
    EXPECT_NE(log.find("music/missing.ogg"), std::string::npos);
    // Without music, the page keys do nothing and speak nothing.
    keys(*menu, {press(SDLK_PAGEUP)});
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Title"}));
}

TEST_F(MenuTest, LeavingFadesTheMusicOutWithAFadeNoMapUpdateCancels) {
    auto menu = build({"One"});
    menu->set_music("music/10.ogg");
    auto music = menu->mus;
    // Popping the menu starts one fade automation, which cannot be canceled.
    game().pop();
    ASSERT_EQ(game().automations.size(), 1u);
    EXPECT_FALSE(game().automations.front()->cancelable);
    // A new state on the stack does not cancel the fade. Up to 100 frames are run until it ends
    // and the music's source is gone.
    game().append(std::make_shared<State>(game()));
    for (int i = 0; i < 100 && !game().automations.empty(); ++i) frame();
    EXPECT_TRUE(game().automations.empty());
    EXPECT_EQ(music->source(), nullptr);
}
