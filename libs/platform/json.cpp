#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace json_text {
namespace {

// Decodes one UTF-8 sequence at `i`; an invalid byte yields U+FFFD and moves on by one.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += length;
    return cp;
}

void append_u_escape(std::string& out, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
    out += buffer;
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            append_u_escape(out, static_cast<unsigned>(cp));
        }
    }
    out += '"';
}

void newline(std::string& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write_value(std::string& out, const Json& value, int indent, int level) {
    const char* item_separator = indent >= 0 ? "," : ", ";
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case Json::value_t::number_float: {
            // No reader of JSON text takes NaN or Infinity back (our own refuses them), so
            // they are written as null, which every reader takes as "no value".
            const double d = value.get<double>();
            out += std::isfinite(d) ? format_double(d) : "null";
            return;
        }
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += item_separator;
                first = false;
                if (indent >= 0) newline(out, indent, level + 1);
                write_value(out, item, indent, level + 1);
            }
            if (indent >= 0) newline(out, indent, level);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += item_separator;
                first = false;
                if (indent >= 0) newline(out, indent, level + 1);
                write_string(out, key);
                out += ": ";
                write_value(out, item, indent, level + 1);
            }
            if (indent >= 0) newline(out, indent, level);
            out += '}';
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded: out += "null"; return;
    }
}

// Builds the value of one JSON text from the parser's events in time linear in the text.
// The library's own ordered object looks every new key up by walking the keys before it,
// which makes an object of n keys cost n squared; here an object's members are gathered with
// a hash index (for all but the smallest objects) and moved into the ordered object once,
// at its end. A repeated key keeps the position of its first appearance and takes the last
// value, as the library's own reader does.
class OrderedBuilder {
public:
    explicit OrderedBuilder(int max_depth) : max_depth_(static_cast<std::size_t>(std::max(max_depth, 0))) {}

    Json take_result() { return std::move(result_); }
    const std::string& error() const { return error_; }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON text"); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }

    bool key(Json::string_t& name) {
        Frame& frame = top();
        if (auto existing = frame.find_or_add(name)) {
            frame.slot = *existing;
            return true;
        }
        frame.keys.push_back(std::move(name));
        frame.values.emplace_back();
        frame.slot = frame.values.size() - 1;
        return true;
    }

    bool end_object() {
        Frame& frame = top();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(frame.values.size());
        for (std::size_t i = 0; i < frame.values.size(); ++i)
            members.emplace_back(std::move(frame.keys[i]), std::move(frame.values[i]));
        frame.reset();
        --depth_;
        return put(std::move(object));
    }

    bool end_array() {
        Json array = std::move(top().array);
        --depth_;
        return put(std::move(array));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(error.what());
    }

private:
    // Objects up to this many keys are searched key by key; larger ones get a hash index.
    static constexpr std::size_t kIndexFrom = 8;

    // Positions of an object's keys by hash: open addressing over one flat array, each slot
    // the upper half of the key's hash and its position plus one (0 for an empty slot), so a
    // lookup touches one cache line until it compares a key.
    class KeyIndex {
    public:
        bool empty() const { return slots_.empty(); }
        void clear() { slots_ = {}; }
        // The position of `name` among `keys`, or nullopt after recording it at `position`.
        std::optional<std::size_t> find_or_add(const std::deque<std::string>& keys, const std::string& name,
                                               std::size_t position) {
            if ((position + 1) * 2 > slots_.size()) grow(keys, position);
            const std::uint64_t hash = std::hash<std::string_view>{}(name);
            const std::uint64_t tag = hash & ~kPositionMask;
            for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
                const std::uint64_t entry = slots_[i];
                if (entry == 0) {
                    slots_[i] = tag | (position + 1);
                    return std::nullopt;
                }
                const std::size_t found = (entry & kPositionMask) - 1;
                if ((entry & ~kPositionMask) == tag && keys[found] == name) return found;
            }
        }

    private:
        static constexpr std::uint64_t kPositionMask = 0xFFFFFFFFu;

        void grow(const std::deque<std::string>& keys, std::size_t count) {
            std::size_t size = 64;
            while (size < (count + 1) * 4) size *= 2;
            slots_.assign(size, 0);
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t hash = std::hash<std::string_view>{}(keys[k]);
                std::size_t i = hash & (size - 1);
                while (slots_[i] != 0) i = (i + 1) & (size - 1);
                slots_[i] = (hash & ~kPositionMask) | (k + 1);
            }
        }

        std::vector<std::uint64_t> slots_;
    };

    struct Frame {
        bool is_object = false;
        Json array;  // the array being filled
        std::deque<std::string> keys;  // a deque: growing never moves the keys
        std::vector<Json> values;
        KeyIndex index;
        std::size_t slot = 0;  // where the object's next value goes

        // The position of a key already given; otherwise nullopt, and the caller appends it.
        std::optional<std::size_t> find_or_add(const std::string& name) {
            if (index.empty() && keys.size() < kIndexFrom) {
                for (std::size_t i = 0; i < keys.size(); ++i)
                    if (keys[i] == name) return i;
                return std::nullopt;
            }
            return index.find_or_add(keys, name, keys.size());
        }
        // Ready for the next object at this depth; a large index is let go.
        void reset() {
            keys.clear();
            values.clear();
            index.clear();
        }
    };

    // Frames are kept for reuse by the next container at the same depth.
    Frame& top() { return frames_[depth_ - 1]; }

    bool open(bool is_object) {
        if (depth_ >= max_depth_) return fail("nested deeper than " + std::to_string(max_depth_) + " levels");
        if (frames_.size() == depth_) frames_.emplace_back();
        ++depth_;
        Frame& frame = top();
        frame.is_object = is_object;
        if (!is_object) frame.array = Json::array();
        return true;
    }

    bool put(Json&& value) {
        if (depth_ == 0) {
            result_ = std::move(value);
            return true;
        }
        Frame& frame = top();
        if (frame.is_object) frame.values[frame.slot] = std::move(value);
        else frame.array.get_ref<Json::array_t&>().push_back(std::move(value));
        return true;
    }

    bool fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    std::deque<Frame> frames_;  // a deque: a frame in use never moves
    Json result_;
    std::string error_;
};

}  // namespace

std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits, then laid out as the peer's float text: positional for
    // exponents -5 < e < 16, else scientific with a signed two-digit-minimum exponent.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exp_text[16];
        std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp_text;
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_digits);
        out += '.';
        out.append(digits, int_digits);
    }
    return out;
}

std::string dump(const Json& value, int indent) {
    std::string out;
    write_value(out, value, indent, 0);
    return out;
}

bool is_writable(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float: return std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& item : value)
                if (!is_writable(item)) return false;
            return true;
        default: return true;
    }
}

std::optional<Json> parse(std::string_view text, std::string* error, int max_depth) {
    OrderedBuilder builder(max_depth);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    } catch (const std::exception& failure) {  // the library's own, or no memory
        if (error) *error = failure.what();
        return std::nullopt;
    }
    if (!parsed) {
        if (error) *error = builder.error().empty() ? "not JSON text" : builder.error();
        return std::nullopt;
    }
    return builder.take_result();
}

}  // namespace json_text
