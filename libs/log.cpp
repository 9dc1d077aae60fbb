#include "log.h"
#include "log_escape.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace logging {
namespace {

void append_code(std::string& out, const char* format, unsigned code) {
    char text[8];
    std::snprintf(text, sizeof text, format, code);
    out += text;
}

}  // namespace

// Each control character (C0, DEL, and C1 and the line and paragraph separators in their UTF-8
// form) becomes a visible escape; every other byte, invalid UTF-8 included, stays as it is.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t ahead) {
            return i + ahead < text.size() ? static_cast<unsigned char>(text[i + ahead]) : 0u;
        };
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            append_code(out, "\\x%02x", byte);
        } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            append_code(out, "\\u%04x", next(1));
            i += 1;
        } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            append_code(out, "\\u%04x", 0x2000u + (next(2) - 0x80u));
            i += 2;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

void line(std::string_view text) {
    const std::string safe = escaped(text);
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(safe.data(), 1, safe.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace logging
