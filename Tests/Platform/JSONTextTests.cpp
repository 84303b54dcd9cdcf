#include "Platform/JSONText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

// `depth` arrays one inside the other, in an object followed by another member: read whole as an
// ordered object, the second member moves the first, which copies it level by level.
std::string jsonTextNested(int depth) {
    return R"({"style":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + R"(,"next":1})";
}

// Where the parser places its error ("... at line 1, column 12: ..."), and the bytes it had read.
std::string jsonTextPlaceOf(const nlohmann::json::parse_error& error) {
    const std::string text = error.what();
    const auto at = text.find("at line ");
    const std::string place = at == std::string::npos ? std::string() : text.substr(at + 3, text.find(':', at) - at - 3);
    return place + "; byte " + std::to_string(error.byte);
}

}  // namespace

// Every reader refuses nesting past the bound with the parser's error (or a discarded value), before a
// value of that depth is built: 100000 levels (200 kB) read as an ordered object ended the process on
// the stack's bound.
TEST(JSONTextTest, NestingDeeperThanTheBoundIsRefusedByEveryReader) {
    const int bound = platform::maximumJSONNesting;
    struct Reader {
        std::string name;
        std::function<bool(std::string_view)> accepts;  // false: a discarded value; throws the parser's error
    };
    const std::vector<Reader> readers = {
        {"parseJSON", [](std::string_view text) { return !platform::parseJSON(text).is_discarded(); }},
        {"parseOrderedJSON", [](std::string_view text) { return !platform::parseOrderedJSON(text).is_discarded(); }},
        {"parseJSONOrDiscarded", [](std::string_view text) { return !platform::parseJSONOrDiscarded(text).is_discarded(); }},
        {"parseOrderedJSONOrDiscarded",
         [](std::string_view text) { return !platform::parseOrderedJSONOrDiscarded(text).is_discarded(); }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        const bool throws = !reader.name.ends_with("OrDiscarded");
        EXPECT_TRUE(reader.accepts(jsonTextNested(bound - 1)));  // the object is one level more
        for (const int depth : {bound, 100000}) {
            if (throws) {
                EXPECT_THROW(reader.accepts(jsonTextNested(depth)), nlohmann::json::parse_error) << depth;
            } else {
                EXPECT_FALSE(reader.accepts(jsonTextNested(depth))) << depth;
            }
        }
    }
    try {
        platform::parseJSON(jsonTextNested(bound));
        ADD_FAILURE() << "no error";
    } catch (const nlohmann::json::parse_error& error) {
        // `{"style":` and the arrays up to the one too many
        EXPECT_EQ(jsonTextPlaceOf(error), "line 1, column " + std::to_string(9 + bound) + "; byte " + std::to_string(9 + bound));
        EXPECT_NE(std::string(error.what()).find("nested more than 512 deep"), std::string::npos) << error.what();
    }
}

// Only arrays and objects count: brackets inside strings (escaped quotes too) do not, and text that is
// no JSON is left to the parser, which names its own fault.
TEST(JSONTextTest, OnlyArraysAndObjectsCountTowardsTheBound) {
    const std::string brackets(100000, '[');
    EXPECT_EQ(platform::parseJSON(R"({"a":")" + brackets + R"(","b":"\"[[[\\"})").size(), 2u);
    EXPECT_NO_THROW(platform::requireJSONNestingWithin(R"(["\"[[[",[[]]])", 3));
    EXPECT_THROW(platform::requireJSONNestingWithin(R"(["\"[[[",[[[]]]])", 3), nlohmann::json::parse_error);
    EXPECT_THROW(platform::requireJSONNestingWithin("{\"a\":{\"b\":{}}}", 2), nlohmann::json::parse_error);
    EXPECT_NO_THROW(platform::requireJSONNestingWithin("]]]]]]]][[", 2));
    for (const auto& [text, place] : std::vector<std::pair<std::string, std::string>>{
             {"[1,,2]", "line 1, column 4; byte 4"}, {"[\n [[\n  [", "line 3, column 3; byte 9"}}) {
        try {
            platform::requireJSONNestingWithin(text, 3);
            platform::parseJSON(text);
            ADD_FAILURE() << "no error";
        } catch (const nlohmann::json::parse_error& error) {
            EXPECT_EQ(jsonTextPlaceOf(error), place) << text;
        }
    }
}

// The parser quotes the bytes it read last in its message; bytes there that are not UTF-8 are escaped,
// so that the message is text, while the error keeps its id and place. A message that is UTF-8 already
// is the parser's own.
TEST(JSONTextTest, AParseErrorMessageIsAlwaysUTF8) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[{\"path\":\"\u00e9lan\xFF.bin\"}]",
         "[json.exception.parse_error.101] parse error at line 1, column 16: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"\u00e9lan\\xff'"},
        {"[\n {\"path\":\n  \"a\xC0\xAF\"}]",
         "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"a\\xc0'"},
        {"[\"a\",,]",
         "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while parsing value - "
         "unexpected ','; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        try {
            platform::parseOrderedJSON(c.text);
            ADD_FAILURE() << "no error";
        } catch (const nlohmann::json::parse_error& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.id, 101);
        }
    }
}
