#pragma once
// Fills a user-editable template with named values, in the brace-field language players
// already know from the peer's settings: literal text, "{{" and "}}", {name} and
// {name:spec} with spec = [[fill]align][sign][#][0][width][, or _][.precision][type].
// The template is untrusted (it comes from the settings file), so every fault is an Error
// rather than a guess, and width and precision are capped so no template builds a huge text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace text_format {

// Text, whole number or real number; each kind has its own default form and type letters:
// text takes s; a whole number b c d o x X n and the real letters; a real e E f F g G n %.
using Value = std::variant<std::string, std::int64_t, double>;
using Values = std::unordered_map<std::string, Value>;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int max_width = 1000;
inline constexpr int max_precision = 1000;
// Far above any sensible spoken line; bounds a template made of many wide fields.
inline constexpr std::size_t max_result_size = 64 * 1024;

// The filled template. Throws Error for a lone brace, an empty or numbered field name, a
// name not in `values`, a "!" conversion, attribute or index access, a nested field, or a
// spec that does not parse or does not suit the value's kind.
std::string format(std::string_view tmpl, const Values& values);

// One value laid out by one spec (the text between ':' and '}'); "" gives the default form:
// a real as the shortest text that reads back the same (12.0, 1e-05, 1e+16).
std::string format_value(const Value& value, std::string_view spec);

}  // namespace text_format
