/*
 * Builds the web addresses from the default host or an environment override, and reads the
 * auto-login switch from the environment.
 */
#include "consts.h"

#include <cstdlib>
#include <string_view>

namespace consts {

std::string web_base_url() {
    std::string base = "https://" + DEFAULT_HOST;
    if (const char* configured = std::getenv("QUORVANE_WEB_URL"); configured && *configured) base = configured;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string server_sounds_url() { return web_base_url() + "/sounds/"; }

bool login_at_start() {
    const char* configured = std::getenv("QUORVANE_AUTO_LOGIN");
    return configured && std::string_view(configured) == "1";
}

}  // namespace consts
