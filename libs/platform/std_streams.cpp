#include "platform/std_streams.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace std_streams {

bool redirect_to(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    // Line by line, so the log holds everything up to a crash.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return ok;
}

}  // namespace std_streams
