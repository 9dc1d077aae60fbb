#pragma once
// The one application object: the screen stack, the game queue through which other threads
// hand work to the main thread, the game lock, the clocks that advance with frame time, the
// delayed calls and animations, and the shared services every screen reaches through it.
#include "audio/capture.h"
#include "automation.h"
#include "blocking_queue.h"
#include "clock.h"
#include "lock_turns.h"
#include "menu.h"
#include "platform/json.h"
#include "state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class AudioManager;
class SoundGroup;
class Virtual_input;
class Keyconfig;
class Client;
class Window;

// A pending delayed call. Its record is the only holder of its clock, so the clock advances
// exactly as long as the call is pending.
struct Delayed_function {
    std::shared_ptr<Clock> clock;
    double time = 0;                 // milliseconds of frame time
    std::function<void()> function;  // empty: dropped without a call when due
};

// Items of the game queue: the stop value, a callable run on the main thread, or a pair of
// a Game field name and a value (see Game::set_field for the names).
struct GameQueueStop {};
using GameQueueField = std::pair<std::string, Json>;
using GameQueueItem = std::variant<GameQueueStop, std::function<void()>, GameQueueField>;

// The frame-rate clock: ticks the loop at most `framerate` times a second and measures
// the frame rate. `fixed_frame_ms` is the test seam: when set, a tick returns that duration
// at once, without sleeping.
class FrameRateClock {
public:
    // Sleeps until 1/framerate s after the previous tick; returns the milliseconds since it.
    double tick(int framerate);
    double get_fps() const;

    std::optional<double> fixed_frame_ms;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    std::optional<TimePoint> last_tick_;
    double frame_times_ms_[10] = {};
    int frame_count_ = 0;
};

// How a frame ended.
enum class FrameEnd { running, program_ended };

class Game {
public:
    // Without a window (tests, benchmarks): nothing is drawn and the window counts as focused.
    Game();
    explicit Game(std::unique_ptr<Window> screen);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Fields, in the order the constructor sets them.
    std::unique_ptr<Window> screen;
    // The game lock, re-entrant by design: the frame holds it from after its queue step to
    // the end of its delayed calls; the network thread holds it around each server event.
    std::recursive_mutex lock;
    // Fair turns at `lock` between the frame and a thread that must not wait through
    // frame after frame (the network thread): the frame takes the lock through it.
    LockTurns lock_turns{lock};
    BlockingQueue<GameQueueItem> queue;
    std::unique_ptr<Keyconfig> keyconfig;
    int framerate = 60;
    double delta = 1000.0 / 60;
    FrameRateClock clock;
    std::vector<StackEntry> stack;  // the last entry is the top
    Events events;                  // this frame's window events
    std::vector<std::string> input_history{std::string()};
    std::unique_ptr<Virtual_input> input;
    std::shared_ptr<Client> network;
    int last_fps = 60;
    std::vector<std::shared_ptr<Automation_Task>> automations;
    std::vector<std::shared_ptr<SoundGroup>> exclude_water;
    bool ignore_others_water = false;
    std::map<int, Delayed_function> delayed_functions;  // ids grow, so this is insertion order
    int ids = 0;
    std::map<std::string, bool> mouse_buttons{
        {"left", false}, {"middle", false}, {"right", false}, {"wheel_up", false}, {"wheel_down", false}};
    std::shared_ptr<AudioManager> audio_mngr;
    std::shared_ptr<Clock> device_clock;
    std::shared_ptr<SoundGroup> direct_soundgroup;
    // Opens the microphone for each game's voice recorder; the system's capture devices when
    // unset. Tests give a device of their own: the machines they run on have none.
    CaptureOpener capture_opener;

    // --- game queue, ids, delayed calls, clocks -------------------------------------------
    // Safe from any thread.
    void put(GameQueueItem item);
    int new_id();
    int call_after(double time, std::function<void()> function);
    void cancel_before(int id);
    // A clock the frame advances for as long as someone holds it. Safe from any thread.
    std::shared_ptr<Clock> new_clock();
    std::size_t live_clock_count();

    // Sets the field `name` from a game-queue pair through the table of settable fields;
    // an unknown name or a value of the wrong kind is logged and ignored.
    void set_field(const std::string& name, const Json& value);

    // --- the stack --------------------------------------------------------------------------
    // Push, then enter. Refused (nothing pushed or entered, null returned) once `ending`.
    StackEntry append(StackEntry st);
    // The removed top, or nullptr on an empty stack.
    StackEntry pop();
    StackEntry replace(StackEntry st);
    void cancel(const std::string& message = "Canceled.");
    // Empties the stack without exiting anything; the next frame ends the program, and its
    // shutdown runs the exits of the game screens that stood on it.
    void exit();
    // True once the program is bound to end: `exit` was asked and a frame's step ended with the
    // stack still empty (the next frame ends the program), or the end itself began. From then on
    // `append` and `replace` refuse, so a disconnect, a "connected" or a server screen that
    // arrives meanwhile brings nothing back. The step that asks may still show a screen (the
    // updater speaks its failure from the screen it was about to become).
    bool ending() const { return ending_; }
    // Removes `entry` wherever it stands on the stack, then exits it; false when absent.
    bool remove(const State* entry);
    StackEntry top() const { return stack.empty() ? nullptr : stack.back(); }

    // --- the frame ---------------------------------------------------------------------------
    // Runs frames until the program ends; returns the exit status (0 for a clean end, 1 when
    // a failure left a frame: it is logged and the program still saves and stops its threads).
    int loop();
    FrameEnd loop_function();
    void update(double frame_delta);
    // Texts of the window: up to the last three spoken texts, oldest first.
    std::vector<std::string> make_text() const;
    // Runs frames under an empty screen for about `secs` seconds of wall-clock time. Returns
    // false when a frame ended the program meanwhile.
    bool suspend(double secs);
    // Events handed to the next frame after the window's own (the test seam and
    // the text prompt's synthetic keys when SDL is not running).
    void inject_events(Events more);
    // Saves settings and key bindings and stops every thread the client started. Idempotent.
    void shutdown();
    bool ended() const { return ended_; }

    // --- animations ------------------------------------------------------------------------
    // Starts an animation and hands it back, so that its starter can stop it again with
    // `stop_automation`; callers that never stop theirs may drop the handle.
    std::shared_ptr<Automation_Task> automate(AnimatedProperty property, double target_value, double time,
                                              std::function<void()> callback = {}, double time_step = 20,
                                              std::function<void(double)> step_callback = {},
                                              std::optional<double> start_value = std::nullopt,
                                              bool cancelable = true);
    // Takes the animation out of the list where it stands, without its callbacks. Nothing
    // happens for an animation that has finished or was dropped already.
    void stop_automation(const std::shared_ptr<Automation_Task>& task);

    // --- settings toggles for menus ----------------------------------------------------------
    bool toggle(const std::string& key, const std::string& on_text = "on", const std::string& off_text = "off",
                const Json& default_value = false);
    std::string toggle_state(const std::string& text, const std::string& key, const Json& default_value = false);
    MenuItem toggle_item(const std::string& text, const std::string& key, const Json& default_value = false);

    // --- login and account creation (menu actions; the connection flow completes them) -------
    void login();
    void login2();
    void set_account();
    void set_account2(const std::string& username);
    void set_account_done(const std::string& password);
    void create_account();
    void create_account2(const std::string& username);
    void create_account3(const std::string& password);
    void creating();
    void connection_error();
    void disconnected();

    // --- start-up ----------------------------------------------------------------------------
    // The command line as the program received it, the program path first (set by main).
    std::vector<std::string> command_line;
    // Relaunch arguments, intro, first screen.
    void start();
    // Returns true when this copy handed over with "move_to" and must end at its first frame.
    bool parse_arguments();

private:
    void step_animations();
    void watch_audio_device();
    void pause_on_focus_loss();
    void run_delayed_functions();
    Events read_events();

    // Held by every clock the game makes, so a clock may outlive its game.
    const std::shared_ptr<FrameTime> frame_time_ = std::make_shared<FrameTime>();
    // The clocks made, kept only to count the live ones: expired entries are dropped when
    // the list has doubled since the last drop, not every frame.
    std::mutex clocks_mutex_;  // guards clocks_ and prune_clocks_at_ (new_clock may be called from any thread)
    std::vector<std::weak_ptr<Clock>> clocks_;
    std::size_t prune_clocks_at_ = 64;
    std::mutex injected_mutex_;  // guards injected_events_
    Events injected_events_;
    // Game screens that `exit` took off the stack unexited: the world, the microphone and the
    // voice threads of each end in `shutdown`, outside the game lock.
    std::vector<StackEntry> games_left_by_exit_;
    bool exit_asked_ = false;  // main thread only
    // Set by the main thread; read by server-event handlers on the network thread too.
    std::atomic<bool> ending_{false};
    bool ended_ = false;
    bool shut_down_ = false;
    // The speech history's version when the window text was last drawn.
    std::uint64_t drawn_history_version_ = 0;
};
