#pragma once
// Processes: start with an argument vector (never a shell), existence and termination by id.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace process {

// Starts `argv[0]` with the arguments in `argv`, in `working_dir` when given. Does not wait.
// The child inherits standard input, output and error and no other open file or socket.
// Returns the new process id, or nullopt with one log line.
// A bare program name (no "/") is looked up in PATH; this process's working folder never changes.
std::optional<pid_t> start(const std::vector<std::string>& argv, const std::string& working_dir = {});

pid_t current_id();
// False for ids that are no single process (0 and below). A process that has ended counts as
// gone even before its parent collects it; a child of this process is collected here.
bool exists(pid_t pid);
// Path of the program file a process runs (/proc/PID/exe), nullopt when it cannot be read.
// A file replaced since the process started still gives its path.
std::optional<std::string> executable_of(pid_t pid);
bool same_user(pid_t pid);
// Asks the process to end (SIGTERM); true when the signal was delivered. Never signals a
// group (ids 0 and below) or this process itself.
bool terminate(pid_t pid);
// Ends the process at once (it cannot refuse); for a copy that did not end when asked.
bool kill_now(pid_t pid);
// Waits up to `timeout_ms` of wall-clock time for the process to be gone.
bool wait_gone(pid_t pid, int timeout_ms);

}  // namespace process
