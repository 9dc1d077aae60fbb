#include "game.h"

#include "audio_manager.h"
#include "gameplay.h"
#include "keyconfig.h"
#include "log.h"
#include "networking.h"
#include "options.h"
#include "platform/window.h"
#include "speech.h"
#include "values.h"
#include "virtual_input.h"

#include <algorithm>
#include <unordered_map>

Game::Game() : Game(nullptr) {}

Game::Game(std::unique_ptr<Window> screen_)
    : screen(std::move(screen_)),
      keyconfig(std::make_unique<Keyconfig>(options::config_dirs().user_config_dir + "/keyconfig.json")) {
    // The settings come before the text editor and the audio engine: both read them when built.
    options::load();
    input = std::make_unique<Virtual_input>(*this);
    options::set("discord_intergration", true);
    audio_mngr = std::make_shared<AudioManager>();
    device_clock = new_clock();
    direct_soundgroup = audio_mngr->create_soundgroup(true);
}

Game::~Game() {
    // Whatever way the program leaves, no thread of ours outlives the object it works on.
    if (network) network->stop();
    // Screens, animations and delayed calls hold sound groups and sources of the audio engine;
    // they go before the engine does.
    stack.clear();
    games_left_by_exit_.clear();
    automations.clear();
    delayed_functions.clear();
    exclude_water.clear();
    input.reset();
    direct_soundgroup.reset();
    audio_mngr.reset();
}

// ---- game queue, ids, delayed calls, clocks -------------------------------------------------

void Game::put(GameQueueItem item) { queue.put(std::move(item)); }

int Game::new_id() { return ++ids; }

int Game::call_after(double time, std::function<void()> function) {
    int id = new_id();
    delayed_functions[id] = Delayed_function{new_clock(), time, std::move(function)};
    return id;
}

void Game::cancel_before(int id) { delayed_functions.erase(id); }

std::shared_ptr<Clock> Game::new_clock() {
    auto made = std::make_shared<Clock>(frame_time_);
    std::lock_guard guard(clocks_mutex_);
    if (clocks_.size() >= prune_clocks_at_) {
        std::erase_if(clocks_, [](const std::weak_ptr<Clock>& c) { return c.expired(); });
        prune_clocks_at_ = std::max<std::size_t>(64, 2 * clocks_.size());
    }
    clocks_.push_back(made);
    return made;
}

std::size_t Game::live_clock_count() {
    std::lock_guard guard(clocks_mutex_);
    return static_cast<std::size_t>(
        std::count_if(clocks_.begin(), clocks_.end(), [](const std::weak_ptr<Clock>& c) { return !c.expired(); }));
}

namespace {

using FieldSetter = void (*)(Game&, const Json&, const std::string&);

void log_bad_field(const std::string& name, const Json& value) {
    logging::line("Game queue: value " + json_text::dump(value) + " does not suit the field " + name + "; ignored");
}

// The fields another thread may set through the game queue.
const std::unordered_map<std::string, FieldSetter>& field_setters() {
    static const std::unordered_map<std::string, FieldSetter> table = {
        {"ignore_others_water",
         [](Game& game, const Json& value, const std::string& name) {
             if (auto flag = values::as_bool(value)) game.ignore_others_water = *flag;
             else log_bad_field(name, value);
         }},
        {"last_fps",
         [](Game& game, const Json& value, const std::string& name) {
             auto number = values::as_int(value);
             if (number && *number >= 0 && *number <= 100000) game.last_fps = static_cast<int>(*number);
             else log_bad_field(name, value);
         }},
        {"framerate",
         [](Game& game, const Json& value, const std::string& name) {
             auto number = values::as_int(value);
             if (number && *number >= 1 && *number <= 1000) game.framerate = static_cast<int>(*number);
             else log_bad_field(name, value);
         }},
    };
    return table;
}

}  // namespace

void Game::set_field(const std::string& name, const Json& value) {
    const auto& table = field_setters();
    auto found = table.find(name);
    if (found == table.end()) {
        logging::line("Game queue: no settable field named " + name + "; ignored");
        return;
    }
    found->second(*this, value, name);
}

// ---- the stack ------------------------------------------------------------------------------

StackEntry Game::append(StackEntry st) {
    if (!st) return st;
    if (ending_) {
        logging::line("The program is ending: a screen that came meanwhile is not shown");
        return nullptr;
    }
    // A game screen covered by another (the ticket screens) no longer sees its keys: what a
    // held key set must not go on while the key cannot be seen let go.
    if (!stack.empty())
        if (auto* covered = dynamic_cast<Gameplay*>(stack.back().get())) covered->cover();
    stack.push_back(st);
    if (!st->is_plain_callable()) st->enter();
    return st;
}

StackEntry Game::pop() { return pop_entry(stack); }

StackEntry Game::replace(StackEntry st) {
    // Nothing is taken off either: the stack of an ending program stays as its end finds it.
    if (ending_) return append(std::move(st));
    pop();
    return append(std::move(st));
}

void Game::cancel(const std::string& message) {
    pop();
    speech::speak(message);
}

void Game::exit() {
    // Inside the frame, under the game lock, a game's exit cannot wait for its network thread:
    // the program's end runs it.
    for (StackEntry& entry : stack)
        if (dynamic_cast<Gameplay*>(entry.get())) games_left_by_exit_.push_back(std::move(entry));
    stack = {};
    exit_asked_ = true;
}

bool Game::remove(const State* entry) { return remove_entry(stack, entry); }

// ---- animations -------------------------------------------------------------------------------

std::shared_ptr<Automation_Task> Game::automate(AnimatedProperty property, double target_value, double time,
                                                std::function<void()> callback, double time_step,
                                                std::function<void(double)> step_callback,
                                                std::optional<double> start_value, bool cancelable) {
    auto task = std::make_shared<Automation_Task>(*this, std::move(property), target_value, time, std::move(callback),
                                                  time_step, std::move(step_callback), start_value, cancelable);
    automations.push_back(task);
    return task;
}

void Game::stop_automation(const std::shared_ptr<Automation_Task>& task) {
    if (!task) return;
    const auto found = std::find(automations.begin(), automations.end(), task);
    if (found == automations.end()) return;
    automations.erase(found);
    task->timer.reset();
}

// ---- settings toggles -------------------------------------------------------------------------

bool Game::toggle(const std::string& key, const std::string& on_text, const std::string& off_text,
                  const Json& default_value) {
    // The speech comes first, so the player hears the new state even if the file cannot be written.
    if (values::truthy(options::get(key, default_value))) {
        speech::speak(off_text);
        options::set(key, false);
        return false;
    }
    speech::speak(on_text);
    options::set(key, true);
    return true;
}

std::string Game::toggle_state(const std::string& text, const std::string& key, const Json& default_value) {
    return text + ". " + (values::truthy(options::get(key, default_value)) ? "on" : "off");
}

MenuItem Game::toggle_item(const std::string& text, const std::string& key, const Json& default_value) {
    return MenuItem{[this, text, key, default_value] { return toggle_state(text, key, default_value); },
                    [this, key, default_value] { toggle(key, "on", "off", default_value); }};
}
