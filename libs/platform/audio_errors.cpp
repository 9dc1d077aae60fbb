#include "platform/audio_errors.h"

#include "log.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace audio_errors {
namespace {

using LibraryHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetHandler = int (*)(LibraryHandler);
using LocalHandler = void (*)(const char*, int, const char*, int, const char*, va_list);
using SetLocalHandler = LocalHandler (*)(LocalHandler);

// The library's setter of a calling thread's own handler, once it is found. The library silences
// the errors it expects (while it looks for devices) with such a handler, which its own printing
// honours and so must ours.
std::atomic<SetLocalHandler> set_local_handler{nullptr};

Fold& library_fold() {
    static Fold lines;
    return lines;
}

// The ALSA library, kept loaded for as long as the program runs, so that the handler stays in
// place however often SDL and OpenAL load and unload it. As the program ends, before the fold
// goes, the library gets its own printing back.
class AlsaLibrary {
public:
    AlsaLibrary() : handle_(dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) return;
        set_handler_ = reinterpret_cast<SetHandler>(dlsym(handle_, "snd_lib_error_set_handler"));
        set_local_handler_ = reinterpret_cast<SetLocalHandler>(dlsym(handle_, "snd_lib_error_set_local"));
    }
    ~AlsaLibrary() {
        if (set_handler_) set_handler_(nullptr);
        set_local_handler.store(nullptr);
        if (handle_) dlclose(handle_);
    }
    AlsaLibrary(const AlsaLibrary&) = delete;
    AlsaLibrary& operator=(const AlsaLibrary&) = delete;

    bool present() const { return handle_ != nullptr; }
    // Without the setter of a thread's own handler the library's silenced errors could not be
    // told apart, so its printing is left alone.
    bool route(LibraryHandler handler) const {
        if (!set_handler_ || !set_local_handler_) return false;
        set_local_handler.store(set_local_handler_);
        return set_handler_(handler) == 0;
    }

private:
    void* handle_;
    SetHandler set_handler_ = nullptr;
    SetLocalHandler set_local_handler_ = nullptr;
};

}  // namespace

void Fold::line(const std::string& text) {
    std::lock_guard guard(mutex_);
    if (written_.size() < kMaxRemembered && std::find(written_.begin(), written_.end(), text) == written_.end()) {
        written_.push_back(text);
        logging::line(text);
        return;
    }
    if (++repeats_ == next_report_) {
        next_report_ *= 10;
        logging::line(std::to_string(repeats_) +
                      " more lines of the sound library, repeats of those above, were not written");
    }
}

void library_line(const char* file, int line, const char* function, int error, const char* format, ...) {
    va_list arguments;
    if (const SetLocalHandler set_local = set_local_handler.load()) {
        // Asking for the thread's handler means replacing it; it is put straight back.
        if (const LocalHandler local = set_local(nullptr)) {
            set_local(local);
            va_start(arguments, format);
            local(file, line, function, error, format, arguments);
            va_end(arguments);
            return;
        }
    }
    // Whatever the library formats, the line stays this short.
    char message[512];
    va_start(arguments, format);
    if (std::vsnprintf(message, sizeof message, format ? format : "", arguments) < 0) message[0] = '\0';
    va_end(arguments);
    std::string text = std::string("ALSA lib ") + (file ? file : "?") + ":" + std::to_string(line) + ":(" +
                       (function ? function : "?") + ") " + message;
    if (error != 0) text += ": " + std::generic_category().message(std::abs(error));
    library_fold().line(text);
}

void route_to_log() {
    static std::once_flag routed;
    std::call_once(routed, [] {
        library_fold();  // made first, so that it outlives the library's handler
        static AlsaLibrary library;
        if (library.present() && !library.route(&library_line))
            logging::line("the sound library's own error lines cannot be routed into the log");
    });
}

}  // namespace audio_errors
