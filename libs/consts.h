#pragma once
// Fixed values the whole client shares.
#include <cstddef>
#include <string>

namespace consts {

inline constexpr int OS_LINUX = 201;
inline constexpr int OS_MAC = 202;
inline constexpr int OS_WINDOWS = 203;

inline const std::string TITLE = "Quorvane";
inline const std::string SOUNDPREPEND = "data/";
inline const std::string DEFAULT_HOST = "quorvane.net";
inline constexpr int DEFAULT_PORT = 13000;
inline constexpr int TIMEOUT = 5000;

// What the location query speaks until the player writes a template of their own: six lines
// joined by CR LF, each ending in a blank.
inline const std::string DEFAULT_LOCATION_TEMPLATE =
    "{x}, \r\n"
    "{y}, \r\n"
    "{z}, \r\n"
    "On {tile} \r\n"
    "Facing {direction} at {angle} degrees with a pitch of {pitch} degrees. \r\n"
    "You are leaning by {lean} degrees and you are {balanced}. ";

inline constexpr int CHANNEL_MISC = 0;
inline constexpr int CHANNEL_CHAT = 1;
inline constexpr int CHANNEL_MAP = 4;
inline constexpr int CHANNEL_PING = 5;
inline constexpr int CHANNEL_MENUS = 6;
inline constexpr int CHANNEL_WEAPONS = 7;
inline constexpr int CHANNEL_SERVER_SOUNDS = 8;
inline constexpr int CHANNEL_VOICECHAT = 20;

// What one server message may ask the client to show. A menu of more options, a ticket list
// of more records (or a ticket of more messages) or a label or prompt longer than these is
// refused whole, with a log line: the player could not walk it, and its cost would be the
// server's to choose.
inline constexpr std::size_t MAX_SERVER_MENU_ITEMS = 4096;
inline constexpr std::size_t MAX_SERVER_TEXT_BYTES = 16 * 1024;

// Base address of the web host (version file, release archive, server sounds, agreement):
// "https://" + DEFAULT_HOST, unless the installation sets QUORVANE_WEB_URL (tests point it
// at a server of their own on 127.0.0.1). No trailing slash.
std::string web_base_url();

// Base address of the server sound store, with its closing slash: web_base_url() + "/sounds/".
std::string server_sounds_url();

// Whether the installation asks to log in with the stored account as soon as the version
// check at start has found the program current (QUORVANE_AUTO_LOGIN=1; the local game sets
// it, as nobody is there to choose "Login" when it runs headless).
bool login_at_start();

}  // namespace consts
