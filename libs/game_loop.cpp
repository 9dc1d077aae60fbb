// The frame loop: everything the main thread does after start-up happens in these frames.
#include "game.h"

#include "audio_manager.h"
#include "gameplay.h"
#include "keyconfig.h"
#include "log.h"
#include "networking.h"
#include "options.h"
#include "platform/termination.h"
#include "platform/window.h"
#include "speech.h"
#include "values.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace {

constexpr double kDeviceWatchMs = 10000;
constexpr double kSuspendStepSeconds = 0.02;

}  // namespace

// ---- frame-rate clock -------------------------------------------------------------------------

double FrameRateClock::tick(int framerate) {
    using namespace std::chrono;
    double elapsed_ms;
    if (fixed_frame_ms) {
        elapsed_ms = *fixed_frame_ms;
    } else {
        auto now = steady_clock::now();
        if (last_tick_ && framerate > 0) {
            auto due = *last_tick_ + duration_cast<steady_clock::duration>(duration<double>(1.0 / framerate));
            if (now < due) {
                std::this_thread::sleep_until(due);
                now = steady_clock::now();
            }
        }
        elapsed_ms = last_tick_ ? duration<double, std::milli>(now - *last_tick_).count() : 0.0;
        last_tick_ = now;
    }
    frame_times_ms_[frame_count_ % 10] = elapsed_ms;
    ++frame_count_;
    return elapsed_ms;
}

double FrameRateClock::get_fps() const {
    int count = frame_count_ < 10 ? frame_count_ : 10;
    double total = 0;
    for (int i = 0; i < count; ++i) total += frame_times_ms_[i];
    if (count == 0 || total <= 0) return 0;
    return 1000.0 * count / total;
}

// ---- the loop -----------------------------------------------------------------------------------

int Game::loop() {
    try {
        while (!ended_) {
            if (termination::requested() && !stack.empty()) {
                logging::line("The system asked the program to end");
                exit();
                ending_ = true;  // outside a frame: no step of its own could still show a screen
            }
            if (loop_function() != FrameEnd::running) break;
        }
        return 0;
    } catch (const std::exception& error) {
        logging::line(std::string("The program ends on an error: ") + error.what());
    } catch (...) {
        logging::line("The program ends on an error of unknown kind");
    }
    // The lock was released on the way out; saving and joining threads can go ahead.
    ended_ = true;
    ending_ = true;
    shutdown();
    return 1;
}

FrameEnd Game::loop_function() {
    // 1. One game-queue item, outside the lock.
    if (auto item = queue.try_get()) {
        if (std::holds_alternative<GameQueueStop>(*item)) return FrameEnd::running;
        if (auto* function = std::get_if<std::function<void()>>(&*item)) {
            if (*function) (*function)();
        } else if (auto* field = std::get_if<GameQueueField>(&*item)) {
            set_field(field->first, field->second);
        }
    }

    bool stack_empty = false;
    {
        // A thread that waits for the lock has its turn first (a frame that outlasts its
        // time would otherwise take the lock straight back).
        std::lock_guard guard(lock_turns);
        update(delta);
        events = read_events();
#ifdef __linux__
        for (const auto& event : events) {
            if (event.is_key_down() && (event.mod() & KMOD_CTRL)) speech::speak("", true);
        }
#endif
        // The frame's world update is one audio batch: every group moved by the audio step
        // and the top screen reaches the mixer together, not each with a pass of its own.
        std::optional<al::Batch> world_batch;
        if (audio_mngr) world_batch.emplace(audio_mngr->context);
        if (audio_mngr) audio_mngr->loop();
        step_animations();
        if (device_clock && device_clock->elapsed() >= kDeviceWatchMs) watch_audio_device();
        pause_on_focus_loss();
        if (stack.empty()) {
            stack_empty = true;
        } else {
            // Held for the call: the entry may pop or replace itself.
            StackEntry current = stack.back();
            if (current) current->update(events);
            last_fps = static_cast<int>(values::round_half_even(clock.get_fps()));
            run_delayed_functions();
            // Emptied by `exit` (Alt+F4, the main menu's exit), the stack ends the program at the
            // next frame: what the network thread and the next queue step bring before that stays out.
            if (exit_asked_ && stack.empty()) ending_ = true;
        }
    }
    if (stack_empty) {
        // Outside the lock: stopping the network thread waits for it, and it may be waiting
        // for the lock to hand over a server event.
        ended_ = true;
        shutdown();
        return FrameEnd::program_ended;
    }
    delta = clock.tick(framerate);
    return FrameEnd::running;
}

void Game::update(double frame_delta) {
    // The text changes only with the history: fetching it every frame would cost more than
    // the rest of an idle frame. The version is read first, so a line spoken meanwhile is
    // drawn in this frame or the next.
    if (screen) {
        const std::uint64_t version = speech::history_version();
        if (version != drawn_history_version_ || !screen->up_to_date()) {
            screen->draw_lines(make_text());
            drawn_history_version_ = version;
        }
    }
    frame_time_->advance(frame_delta);
}

std::vector<std::string> Game::make_text() const { return speech::last_texts(3); }

bool Game::suspend(double secs) {
    auto pause = std::make_shared<State>(*this);
    append(pause);
    auto steps = static_cast<long>(secs / kSuspendStepSeconds);
    for (long i = 0; i < steps; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kSuspendStepSeconds));
        if (loop_function() == FrameEnd::program_ended) return false;
    }
    remove(pause.get());
    return true;
}

void Game::inject_events(Events more) {
    std::lock_guard guard(injected_mutex_);
    injected_events_.insert(injected_events_.end(), std::make_move_iterator(more.begin()),
                            std::make_move_iterator(more.end()));
}

Events Game::read_events() {
    Events list;
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        // One fetch from the window system per frame, and none while it is idle and quiet;
        // events that SDL queued by itself (from other threads too) are taken either way.
        const bool fetch = !screen || screen->events_due();
        if (fetch) SDL_PumpEvents();
        SDL_Event event;
        InputEventBuilder builder(list);
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
            if (event.type == SDL_WINDOWEVENT && screen &&
                (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
                 event.window.event == SDL_WINDOWEVENT_RESTORED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                screen->invalidate();
            builder.add(event);
        }
        if (fetch && screen) screen->events_fetched(!list.empty());
    }
    std::lock_guard guard(injected_mutex_);
    if (!injected_events_.empty()) {
        list.insert(list.end(), std::make_move_iterator(injected_events_.begin()),
                    std::make_move_iterator(injected_events_.end()));
        injected_events_.clear();
    }
    return list;
}

void Game::step_animations() {
    // Every animation in the list is stepped once, also one appended during the pass; one that
    // finishes leaves the list and the pass goes on with the one after it.
    for (std::size_t i = 0; i < automations.size();) {
        std::shared_ptr<Automation_Task> task = automations[i];
        if (task) task->loop();
        if (i < automations.size() && automations[i] == task) ++i;
    }
}

void Game::watch_audio_device() {
    al::Device& device = audio_mngr->context.device();
    const std::string default_name = audio_manager::get_default_all_device_specifier();
    std::string wanted = values::as_string(options::get("audio_device", default_name)).value_or(default_name);
    if (wanted == "system default") wanted = default_name;
    if (!audio_mngr->context.is_connected()) {
        try {
            device.reopen(wanted);
        } catch (const al::InvalidDeviceError&) {
            try {
                device.reopen(default_name);
            } catch (const al::InvalidDeviceError&) {
                // No output at all right now (the device logged the loss); the next watch tries again.
            }
        }
    }
    if (device.output_name() != wanted) {
        try {
            device.reopen(wanted);
        } catch (const al::InvalidDeviceError&) {
        }
    }
    device_clock->restart();
}

void Game::pause_on_focus_loss() {
    // Read every frame: a key made once spares a text allocation each time.
    static const std::string key = "mute_on_focus_loss";
    if (!values::truthy(options::get(key, false))) return;
    al::Device& device = audio_mngr->context.device();
    bool focused = !screen || screen->has_keyboard_focus();
    if (focused && device.paused()) {
        device.resume();
        audio_mngr->muted = false;
    } else if (!focused && device.playing()) {
        device.pause();
        audio_mngr->muted = true;
    }
}

void Game::run_delayed_functions() {
    std::vector<int> snapshot;
    snapshot.reserve(delayed_functions.size());
    for (const auto& [id, record] : delayed_functions) snapshot.push_back(id);
    std::vector<int> due;
    for (int id : snapshot) {
        auto found = delayed_functions.find(id);
        if (found == delayed_functions.end()) continue;
        if (found->second.clock->elapsed() < found->second.time) continue;
        // A copy: the call may cancel or add records and so move the map's nodes.
        auto function = found->second.function;
        due.push_back(id);
        if (function) function();
    }
    for (int id : due) delayed_functions.erase(id);
}

void Game::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    // The connection's thread, stopped below, may still hand over a "connected".
    if (exit_asked_) ending_ = true;
    // Each step runs even when one before it failed: losing the settings because the key
    // bindings could not be written would be worse than either alone.
    try {
        options::save();
    } catch (const std::exception& error) {
        logging::line(std::string("Settings could not be saved at exit: ") + error.what());
    }
    try {
        if (keyconfig) keyconfig->save();
    } catch (const std::exception& error) {
        logging::line(std::string("Key bindings could not be saved at exit: ") + error.what());
    }
    // The connection's thread ends first, as a disconnect ends it: a game's exit changes what
    // server events change (the revival, the states over the world, the player, the filters)
    // and takes no game lock, so no event may be handed over beside it. Called outside the game
    // lock: the thread may be waiting for it with an event.
    try {
        if (network) network->stop();
    } catch (const std::exception& error) {
        logging::line(std::string("The network thread could not be stopped cleanly: ") + error.what());
    }
    // A game still standing, on the stack or taken off it by `exit`, ends as its screen's exit
    // ends it, once, however many places hold it: the microphone, the voice threads, the world
    // and the rest of its connection go here, and not with whatever destroys the objects later.
    std::vector<StackEntry> games;
    const auto add_game = [&games](const StackEntry& entry) {
        if (dynamic_cast<Gameplay*>(entry.get()) && std::find(games.begin(), games.end(), entry) == games.end())
            games.push_back(entry);
    };
    for (const StackEntry& entry : games_left_by_exit_) add_game(entry);
    games_left_by_exit_.clear();
    for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry) add_game(*entry);
    for (const StackEntry& game_screen : games) {
        try {
            game_screen->exit();
        } catch (const std::exception& error) {
            logging::line(std::string("The game could not be ended cleanly: ") + error.what());
        }
    }
}
