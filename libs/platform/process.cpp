#include "platform/process.h"

#include "log.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace process {

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// Children start with every signal at its default and none blocked: this process ignores
// broken pipes and handles termination itself, and neither choice is the child's to inherit.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// kill() reads 0 and negative ids as process groups (-1: every process we may signal).
bool is_single_process(pid_t pid) { return pid > 0; }

// A process that has ended but whose parent has not collected it yet: it runs nothing and
// holds no files, only its entry in the process table.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the program name, which is in parentheses and may hold anything.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
    const char state = line[name_end + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

std::optional<pid_t> start(const std::vector<std::string>& argv, const std::string& working_dir) {
    if (argv.empty() || argv[0].empty()) {
        logging::line("cannot start a program: no program given");
        return std::nullopt;
    }
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    FileActions file_actions;
    // Nothing this process holds open (sockets, the log, settings files, sound devices)
    // reaches the child: it gets standard input, output and error only.
    if (posix_spawn_file_actions_addclosefrom_np(&file_actions.actions, STDERR_FILENO + 1) != 0) {
        logging::line("cannot start " + argv[0] + ": its open files cannot be closed");
        return std::nullopt;
    }
    // The child changes folder itself, so this process's working folder never moves.
    if (!working_dir.empty() && posix_spawn_file_actions_addchdir_np(&file_actions.actions, working_dir.c_str()) != 0) {
        logging::line("cannot start " + argv[0] + ": bad working folder " + working_dir);
        return std::nullopt;
    }
    SpawnAttributes spawn_attributes;
    pid_t pid = 0;
    // A bare name ("xdg-open") is looked up in PATH; a path is taken as it is.
    const bool search = argv[0].find('/') == std::string::npos;
    const int failure = search ? posix_spawnp(&pid, argv[0].c_str(), &file_actions.actions, &spawn_attributes.attributes,
                                              arguments.data(), environ)
                               : posix_spawn(&pid, argv[0].c_str(), &file_actions.actions, &spawn_attributes.attributes,
                                             arguments.data(), environ);
    if (failure != 0) {
        logging::line("cannot start " + argv[0] + (working_dir.empty() ? "" : " in " + working_dir) + ": " +
                      std::strerror(failure));
        return std::nullopt;
    }
    return pid;
}

pid_t current_id() { return ::getpid(); }

bool exists(pid_t pid) {
    if (!is_single_process(pid)) return false;
    // A child of ours that has ended stays a zombie, which kill() still finds; collect it so
    // that it counts as gone. For any other process this does nothing.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
    // Another parent's ended child stays in the table until that parent collects it, which
    // may be never; it is gone for anyone waiting on it.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    return !has_ended(pid);
}

std::optional<std::string> executable_of(pid_t pid) {
    if (!is_single_process(pid)) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    std::string path(target, static_cast<std::size_t>(length));
    // The kernel marks a program file that was replaced or removed while it runs.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

bool same_user(pid_t pid) {
    if (!is_single_process(pid)) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        long real = -1, effective = -1;
        ids >> real >> effective;
        return ids && real == static_cast<long>(::getuid()) && effective == static_cast<long>(::getuid());
    }
    return false;
}

bool terminate(pid_t pid) {
    if (!is_single_process(pid) || pid == ::getpid()) return false;
    return ::kill(pid, SIGTERM) == 0;
}

bool kill_now(pid_t pid) {
    if (!is_single_process(pid) || pid == ::getpid()) return false;
    return ::kill(pid, SIGKILL) == 0;
}

bool wait_gone(pid_t pid, int timeout_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (exists(pid)) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(18));
    }
    return true;
}

}  // namespace process
