// Login and account creation: the version check, the account prompts, building the network
// client and waiting, as stack entries run by the frame, until the transport connects and the
// first message can go out. Everything here runs on the main thread.
#include "game.h"

#include "consts.h"
#include "event_handeler.h"
#include "gameplay.h"
#include "log.h"
#include "menu.h"
#include "menus.h"
#include "networking.h"
#include "options.h"
#include "platform/semver.h"
#include "platform/web_browser.h"
#include "speech.h"
#include "updater.h"
#include "values.h"
#include "version.h"
#include "virtual_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace {

constexpr std::size_t kMinNameLength = 4;
constexpr std::size_t kMaxNameLength = 25;
constexpr std::size_t kPasswordLimit = 70;
constexpr const char* kWhitespace = " \t\n\r\v\f";

bool is_blank(const std::string& text) { return text.find_first_not_of(kWhitespace) == std::string::npos; }

// Every whitespace character of an account name becomes "-"; nothing is trimmed.
std::string apply_name_rule(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::string_view(kWhitespace).find(c) != std::string_view::npos; },
        '-');
    return name;
}

// Characters, not bytes: the limits are the server's, counted on its text.
std::size_t character_count(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Stops the game's client and lets it go, so no thread or ENet host outlives its use. Safe
// inside the frame: a stopping client's thread gives up waiting for the game lock.
void drop_client(Game& game) {
    if (std::shared_ptr<Client> old = std::move(game.network)) old->stop();
}

// A new client for the stored server, stored in game.network; false (spoken, main menu shown)
// when the transport cannot be set up.
bool start_client(Game& game) {
    const std::string host = values::as_string(options::get("host", "127.0.0.1")).value_or("");
    const auto port = values::as_int(options::get("port", consts::DEFAULT_PORT)).value_or(-1);
    try {
        // Out of range stays out of range: the client refuses anything but a port number.
        game.network = std::make_shared<Client>(game, host, port >= 0 && port <= 65535 ? static_cast<int>(port) : -1);
        return true;
    } catch (const std::runtime_error& error) {  // ConnectError, or the system refusing a descriptor
        logging::line(std::string("Failed to connect: ") + error.what());
        game.pop();
        menus::main_menu(game);
        speech::speak(std::string("Failed to connect. \r\n") + error.what());
    }
    return false;
}

// A wait for a connection ends once its client can no longer connect: someone else stopped
// or replaced it, or its transport was lost. It then ends as a disconnect does, in the main
// menu, and stops only that client. True when the wait was ended here.
bool end_wait_for_lost_client(Game& game, const std::shared_ptr<Client>& client) {
    if (client && client == game.network && !client->stop_requested() && !client->disconnected) return false;
    logging::line("network: the connection being waited for is gone; back to the main menu");
    if (client && client == game.network) drop_client(game);
    menus::main_menu(game);
    return true;
}

// The entry that polls the transport once the first message is out, until the server answers
// (its time-out and a disconnect come through the game queue) or its client is lost.
StackEntry polling_entry(Game& game) {
    return make_entry(game, [&game, client = game.network] {
        if (end_wait_for_lost_client(game, client)) return;
        client->loop();
    });
}

// A rejected entry during account creation goes back to the main menu rather than leaving an
// empty stack, which would end the program.
void reject_creation(Game& game, const std::string& message = "Canceled.") {
    menus::main_menu(game);
    speech::speak(message);
}

}  // namespace

// ---- login --------------------------------------------------------------------------------------

void Game::login() {
    speech::speak("Checking version...");
    const auto fetched = updater::fetch_latest_version();
    if (!fetched.text) logging::line("The version check failed: " + fetched.error);
    const auto& latest = fetched.text;
    if (!latest || !SemVer::is_valid(*latest)) {
        if (latest) logging::line("The version file holds no version: " + values::to_text(Json(*latest)));
        menus::main_menu(*this);
        speech::speak("Unable to check for the latest version. Please try again later.");
        return;
    }
    if (version::version.compare(*latest) != 0) {
        menus::main_menu(*this);
        speech::speak("You are not on the latest version, you are on " + version::number_text() +
                      ", you need to update to " + *latest);
        return;
    }
    if (!values::truthy(options::get("username")) || !values::truthy(options::get("password"))) {
        menus::no_account(*this);
        speech::speak("No credentials menu", false);
        return;
    }
    drop_client(*this);
    if (!start_client(*this)) return;
    speech::speak("Connecting to the server. Please wait...");
    replace(make_entry(*this, [this] { login2(); }));
}

void Game::login2() {
    if (end_wait_for_lost_client(*this, network)) return;
    if (network->timeout_clock->elapsed() >= consts::TIMEOUT) {
        connection_error();
        return;
    }
    const TransportEvent event = network->service();
    if (event == TransportEvent::disconnect) {
        logging::line("network: the server closed the connection before the login");
        disconnected();
        return;
    }
    if (event == TransportEvent::connect && !network->connected) {
        speech::speak("Logging in. Please wait...");
        Json data = Json::object();
        data["username"] = options::get("username");
        data["password"] = options::get("password");
        network->send(consts::CHANNEL_MISC, "login", std::move(data));
        replace(polling_entry(*this));
    }
}

// ---- set account --------------------------------------------------------------------------------

void Game::set_account() {
    append(input->run("Enter your username.", false, "", [this](const std::string& name) { set_account2(name); }));
}

void Game::set_account2(const std::string& username) {
    if (is_blank(username)) {
        cancel();
        return;
    }
    options::set("username", apply_name_rule(username));
    replace(input->run_password("Enter your password.",
                                [this](const std::string& password) { set_account_done(password); }));
}

void Game::set_account_done(const std::string& password) {
    if (is_blank(password)) {
        cancel();
        return;
    }
    options::set("password", password);
    pop();
    pop();
    login();
    speech::speak("done.", false);
}

// ---- account creation ---------------------------------------------------------------------------

void Game::create_account() {
    auto menu = std::make_shared<Menu>(*this, "Do you agree with this game's agreement?");
    menus::set_default_sounds(*menu);
    web_browser::open(consts::web_base_url() + "/agreement");
    menu->add_items({
        {"Yes, I have read, understood, and agreed to everything in the agreement.",
         [this] {
             replace(input->run("Enter your username.", false, "",
                                [this](const std::string& name) { create_account2(name); }));
         }},
        {"No, I disagree.", [this] { menus::main_menu(*this); }},
    });
    replace(menu);
}

void Game::create_account2(const std::string& username) {
    const std::string name = apply_name_rule(username);
    const std::size_t length = character_count(name);
    if (length < kMinNameLength || length > kMaxNameLength) {
        reject_creation(*this, "Error. Make sure your username is in the range of 4-25 characters.");
        return;
    }
    options::set("username", name);
    replace(input->run_password("Enter your password.",
                                [this](const std::string& password) { create_account3(password); }));
}

void Game::create_account3(const std::string& password) {
    if (is_blank(password)) {
        reject_creation(*this);
        return;
    }
    if (character_count(password) >= kPasswordLimit) {
        reject_creation(*this, "Your password must be less than 70 characters.");
        return;
    }
    options::set("password", password);
    drop_client(*this);
    if (!start_client(*this)) return;
    replace(make_entry(*this, [this] { creating(); }));
}

void Game::creating() {
    if (end_wait_for_lost_client(*this, network)) return;
    const TransportEvent event = network->service();
    if (event == TransportEvent::disconnect) {
        logging::line("network: the server closed the connection before the account creation");
        disconnected();
        return;
    }
    if (!network->connected && event == TransportEvent::connect) {
        speech::speak("Please wait. Creating your account...");
        Json data = Json::object();
        data["username"] = options::get("username", "");
        data["password"] = options::get("password", "");
        network->send(consts::CHANNEL_MISC, "create", std::move(data));
        replace(polling_entry(*this));
    } else if (!network->connected && network->timeout_clock->elapsed() >= consts::TIMEOUT) {
        network->timeout_clock->restart();
        connection_error();
    }
}

// ---- the connection ends ------------------------------------------------------------------------

void Game::connection_error() {
    drop_client(*this);
    // The program ends at this frame: no menu comes back for it.
    if (ending()) return;
    menus::main_menu(*this);
    speech::speak("Connection error [timeout]", false);
}

void Game::disconnected() {
    const std::optional<std::uint64_t> serial = network ? std::optional(network->serial) : std::nullopt;
    drop_client(*this);
    // The program ends at this frame (a server that closes as soon as Alt+F4's logout arrives):
    // the program's end runs the game's exit, and no menu comes back for it.
    if (ending()) return;
    // Screens over the connection's game (the ticket screens, a prompt they opened) go first,
    // so that the main menu takes the game's place and its exit ends the world, the microphone
    // and the voice threads. A game of another connection, or none, is not looked for.
    if (serial) {
        const auto own = std::find_if(stack.begin(), stack.end(), [&](const StackEntry& entry) {
            const auto* gameplay = dynamic_cast<const Gameplay*>(entry.get());
            return gameplay && gameplay->connection == serial;
        });
        if (own != stack.end()) {
            const State* game_screen = own->get();
            while (!stack.empty() && stack.back().get() != game_screen) pop();
        }
    }
    menus::main_menu(*this);
}
