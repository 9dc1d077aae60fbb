// Writing the buffers to log files: each export appends the items that arrived since the
// previous one, under a header with the time of the export.
#include "buffer.h"

#include "log.h"
#include "platform/documents_dir.h"
#include "speech.h"
#include "time_utils.h"

#include <cstdio>

namespace buffer {

namespace {

// CR LF, the header, then one LF-ended line per new item. Line breaks inside a text stay.
std::string export_block(const buffer& b) {
    std::string block = "\r\nexported at " + absolute_time() + "\n";
    for (const ItemPtr& item : b.unexported_items)
        block += item->text + ": " + time_utils::absolute_time(true, time_utils::local_timestamp(item->time)) + "\n";
    return block;
}

void speak_write_error(const std::string& error) {
    speech::speak("Error: Unable to export buffers to files. \r\nReturned IO Error: " + error + " ");
}

}  // namespace

std::string absolute_time(const std::string& message) {
    time_utils::Timestamp now = time_utils::local_timestamp(time_utils::now());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return stamp + message;
}

void export_buffers() {
    std::size_t failed = 0;
    std::string folder_error;
    auto folder = documents_dir::export_folder(&folder_error);
    if (!folder) {
        failed = buffers().size();
        speak_write_error(folder_error);
    } else {
        for (auto& b : buffers()) {
            std::string error;
            std::string file_name = documents_dir::safe_file_name(b->name) + ".log";
            if (documents_dir::append_to_file(*folder, file_name, export_block(*b), error)) {
                b->unexported_items.clear();
                continue;
            }
            ++failed;
            logging::line("Could not export the buffer " + b->name + " to " + (*folder / file_name).string() + ": " + error);
            speak_write_error(error);
        }
    }
    std::string when = time_utils::absolute_time(true, time_utils::local_timestamp(time_utils::now()));
    if (failed == 0)
        speech::speak("Successfully exported buffers at " + when);
    else
        speech::speak("Exported buffers at " + when + ", but " + std::to_string(failed) + " of " +
                      std::to_string(buffers().size()) + " buffers could not be written.");
}

}  // namespace buffer
