/*
 * Checks the line-based data parser and its value typing. Text splits into lines at "\n" only; a
 * line ending in "{" opens a named block, a lone "}" closes it, and any other non-blank line
 * inside a block is a field, "name = value" or a bare name. Blocks of one name gather into a
 * RecordList in text order. The helpers list, field, names and parse read a parsed Record and
 * throw on anything missing, so a lookup fails the test with the name in the message instead of
 * dereferencing nothing.
 */
#include "data_parser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using data_parser::Record;
using data_parser::RecordList;
using data_parser::Value;

// A missing field and a field holding a plain value are both errors here, so a test that expects a
// nested list cannot pass by finding a scalar of the same name.
const RecordList& list(const Record& record, std::string_view name) {
    const Value* value = record.find(name);
    if (!value || !std::holds_alternative<RecordList>(*value)) throw std::runtime_error("no list " + std::string(name));
    return std::get<RecordList>(*value);
}

const Value& field(const Record& record, std::string_view name) {
    const Value* value = record.find(name);
    if (!value) throw std::runtime_error("no field " + std::string(name));
    return *value;
}

// Lists names in the order Record::fields iterates them. The tests compare this with the text
// order, so a repeated name must keep its first position.
std::vector<std::string> names(const Record& record) {
    std::vector<std::string> found;
    for (const auto& [name, value] : record.fields) found.push_back(name);
    return found;
}

// parse_data gives an empty optional for a failed parse; this turns that into an exception so the
// tests can use the Record directly.
Record parse(std::string_view text) {
    auto parsed = data_parser::parse_data(text);
    if (!parsed) throw std::runtime_error("parse failed");
    return *parsed;
}

TEST(DataParser, BlocksNestAndListInTextOrder) {
    const Record result = parse(
        "weapon {\n"
        "  name = pistol\n"
        "  sound {\n"
        "    path = a\n"
        "  }\n"
        "  sound{\n"
        "    path = b\n"
        "  }\n"
        "}\n"
        "\n"
        "map {\n"
        "}\n"
        "weapon {\n"
        "  name = rifle\n"
        "}\n");
    // The second "weapon" block joins the existing list, so "weapon" keeps its first place ahead
    // of "map". "sound{" opens a block without a space before the brace.
    EXPECT_EQ(names(result), (std::vector<std::string>{"weapon", "map"}));
    const auto& weapons = list(result, "weapon");
    ASSERT_EQ(weapons.size(), 2u);
    EXPECT_EQ(field(weapons[0], "name"), Value(std::string("pistol")));
    EXPECT_EQ(field(weapons[1], "name"), Value(std::string("rifle")));
    const auto& sounds = list(weapons[0], "sound");
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(field(sounds[1], "path"), Value(std::string("b")));
    // An empty block still adds one record to its list.
    EXPECT_EQ(list(result, "map").size(), 1u);
}

TEST(DataParser, LineRules) {
    const Record result = parse(
        "{\r\n"
        "  a = 1 = 2\r\n"
        "  bare word\n"
        "  = unnamed\n"
        "  x = first\n"
        "  x = second\n"
        "  brace { then text\n"
        "  }}\n"
        "  };\n"
        "}\n"
        "left=right {\n"
        "  n = 1\n"
        "unclosed {\n"
        "  m = 2\n");
    // "{" alone opens a block whose name is empty, and the "\r" of CRLF lines is dropped.
    const auto& plain = list(result, "")[0];
    // "x" keeps its first position but takes the second value. Lines that merely contain a brace,
    // like "brace { then text", "}}" and "};", are fields, because only a trailing "{" or an exact
    // "}" counts.
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a", "bare word", "", "x", "brace { then text", "}}", "};"}));
    // The line splits at the first "=" only, so the rest, "1 = 2", stays whole as the value.
    EXPECT_EQ(field(plain, "a"), Value(std::string("1 = 2")));
    EXPECT_EQ(field(plain, "bare word"), Value(std::string()));
    EXPECT_EQ(field(plain, ""), Value(std::string("unnamed")));
    EXPECT_EQ(field(plain, "x"), Value(std::string("second")));
    // An unclosed block still counts, and so does the one it was opened in.
    const auto& kept = list(result, "left=right")[0];
    // The blocks left open at the end of the text are kept. Values inside blocks are typed, so "1"
    // becomes an int64.
    EXPECT_EQ(field(kept, "n"), Value(std::int64_t{1}));
    EXPECT_EQ(field(list(kept, "unclosed")[0], "m"), Value(std::int64_t{2}));
}

TEST(DataParser, ValueLineReplacesANestedList) {
    // A value line replaces a block of the same name. The reverse order, a block after a value,
    // fails the parse.
    const Record result = parse("a {\n b {\n }\n b = 3\n}\n");
    EXPECT_EQ(field(list(result, "a")[0], "b"), Value(std::int64_t{3}));
}

TEST(DataParser, EmptyDocumentsGiveNothing) {
    EXPECT_TRUE(parse("").fields.empty());
    // Lines holding only spaces, tabs or "\r" are skipped, so this gives an empty root, not a
    // failure.
    EXPECT_TRUE(parse("\n  \n\t\r\n").fields.empty());
}

TEST(DataParser, MisplacedLinesFailTheWholeParse) {
    const char* documents[] = {
        "name = 1\n",                     // value before any block
        "a {\n}\nname = 1\n",             // value after the last block closed
        "}\n",                            // end with nothing open
        "a {\n}\n}\n",                    // one end too many
        "a {\n b = 1\n b {\n }\n}\n",     // block over a plain value
        "brace { then text\n",            // a value line, outside any block
        "a {\r}\n",                        // CR alone does not end a line: one value line
    };
    // Streaming the document names the failing case, because the loop runs them all in one test.
    for (const char* document : documents) EXPECT_FALSE(data_parser::parse_data(document)) << document;
}

TEST(DataParser, CarriageReturnAloneStaysInsideTheLine) {
    const Record result = parse("x {\n a = 1\r b = 2\n}\n");
    // The lone "\r" does not split the line, so a's value takes in the text of what looks like a
    // second field.
    EXPECT_EQ(field(list(result, "x")[0], "a"), Value(std::string("1\r b = 2")));
}

// Each text goes through to_value alone. true and false are matched in any case. Single
// underscores between digits are allowed, so "1_000" gives 1000, while "1__0", "_1" and "1_" stay
// strings. "99999999999999999999" is too large for int64 and becomes the double 1e20. Hex, spaces
// and a bare "." or "e5" stay text.
TEST(DataParser, ValueTyping) {
    const struct {
        const char* text;
        Value value;
    } cases[] = {
        {"TRUE", true},           {"True", true},          {"false", false},        {"FALSE", false},
        {"007", std::int64_t{7}}, {"+5", std::int64_t{5}}, {"-0", std::int64_t{0}}, {"1_000", std::int64_t{1000}},
        {"1.50", 1.5},            {".5", 0.5},             {"5.", 5.0},             {"1e3", 1000.0},
        {"-2.5E-1", -0.25},       {"1_0.2_5", 10.25},      {"+inf", INFINITY},      {"-Infinity", -INFINITY},
        {"99999999999999999999", 1e20},
        {"yes", std::string("yes")},       {"0x10", std::string("0x10")}, {"1 000", std::string("1 000")},
        {"two words", std::string("two words")}, {"", std::string()},     {"1__0", std::string("1__0")},
        {"_1", std::string("_1")},         {"1_", std::string("1_")},     {".", std::string(".")},
        {"e5", std::string("e5")},         {"1e", std::string("1e")},     {"--1", std::string("--1")},
    };
    for (const auto& c : cases) EXPECT_EQ(data_parser::to_value(c.text), c.value) << c.text;
    // NaN never compares equal, even to itself, so it is checked with isnan and not through the
    // table.
    EXPECT_TRUE(std::isnan(std::get<double>(data_parser::to_value("NaN"))));
}

}  // namespace
