#include "platform/web_browser.h"

#include "log.h"
#include "platform/process.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace web_browser {

namespace {

// xdg-open hands the address on and ends; its ended processes are collected on the next
// open, so they do not pile up as zombies in a long session.
std::mutex started_mutex;
std::vector<pid_t> started;

void collect_ended() {
    std::erase_if(started, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

}  // namespace

bool is_web_address(const std::string& url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t host_start = 0;
    if (lower.rfind("https://", 0) == 0) host_start = 8;
    else if (lower.rfind("http://", 0) == 0) host_start = 7;
    else return false;
    if (host_start >= url.size() || url[host_start] == '/') return false;
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool open(const std::string& url) {
    if (!is_web_address(url)) {
        logging::line("refused to open \"" + url + "\" in the browser: not a web address");
        return false;
    }
    const auto pid = process::start({"xdg-open", url});
    if (!pid) return false;
    std::lock_guard lock(started_mutex);
    collect_ended();
    started.push_back(*pid);
    return true;
}

}  // namespace web_browser
