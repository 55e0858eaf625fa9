// Reading: support codes, server messages with their nested records, received signal payloads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/reading.h"
#include "protocol/signal_payload.h"

namespace protocol {
namespace {

using K = ReadErrorKind;

// --- support codes --------------------------------------------------------------------------

SupportCode code(std::array<std::uint8_t, 6> digits) {
    // The array holds digit values, not characters, so code({0, 1, 2, 3, 4, 5}) stands for the
    // text "012345". No range check happens here, so rows must pass values from 0 to 9.
    return SupportCode{digits};
}

// Spaces, hyphens and dots are dropped first, then the remaining bytes are counted, and the digits
// are checked last. That order decides the error: "12a456" has six bytes and fails as NonDigit,
// while "12a4567" has seven and fails as WrongLength although it also holds a letter.
TEST(SupportCode, NormalisesAndValidatesBytes) {
    struct Row {
        std::string text;
        std::expected<SupportCode, SupportCodeError> want;
    };
    // An unexpected value converts to the row's expected type, so the table can mix parsed codes
    // and errors in one column.
    const auto wrong_length = std::unexpected(SupportCodeError::WrongLength);
    const auto non_digit = std::unexpected(SupportCodeError::NonDigit);
    // Length is counted in bytes, not characters. "123가" is 3 + 3 = 6 bytes, so it gets past the
    // length check and fails on the digits, while "1234가" is 7 and fails on length. A tab is not
    // among the dropped characters, so "123\t456" also counts as 7.
    const std::vector<Row> rows = {
        {"123456", code({1, 2, 3, 4, 5, 6})},
        {" 12-34.56 ", code({1, 2, 3, 4, 5, 6})},
        {"..-1 2 3 4 5 6--", code({1, 2, 3, 4, 5, 6})},
        {"012345", code({0, 1, 2, 3, 4, 5})},
        {"", wrong_length},
        {" -. .- ", wrong_length},
        {"12345", wrong_length},
        {"1234567", wrong_length},
        {"12a456", non_digit},
        {"12a4567", wrong_length},
        {"123\t456", wrong_length},
        {"123_45", non_digit},
        {"123_456", wrong_length},
        {"123가", non_digit},  // a Hangul syllable is three bytes
        {"1234가", wrong_length},
        {"123\xEF\xBC\x91", non_digit},  // full-width digit one
        {"１２３４５６", wrong_length},  // eighteen bytes
        {"12345\xC2", non_digit},        // a stray byte counts too
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Comparing two expected values covers both sides: a success must hold the same code and a
        // failure the same error. The second call holds support_code_from_string to the same
        // table, so the two entry points cannot drift apart.
        EXPECT_EQ(parse_support_code(row.text), row.want);
        EXPECT_EQ(support_code_from_string(row.text), row.want);
    }
}

// The text form is six characters long with leading zeros kept. Treating the code as a number
// would turn "012345" into "12345", which the parser refuses as too short.
TEST(SupportCode, TextFormAndDisplayTexts) {
    EXPECT_EQ(code({0, 1, 2, 3, 4, 5}).text(), "012345");
    EXPECT_EQ(code({0, 0, 0, 0, 0, 0}).text(), "000000");
    // These sentences also have to appear inside the reader's error messages, which
    // ErrorsNameWhatWasExpected checks, so a change of wording must be made in both tests.
    EXPECT_EQ(display(SupportCodeError::WrongLength), "지원 코드는 6자리여야 합니다");
    EXPECT_EQ(display(SupportCodeError::NonDigit), "지원 코드는 숫자만 쓸 수 있습니다");
}

// --- server messages ------------------------------------------------------------------------

struct MessageRow {
    std::string text;
    // A failing row records the kind of error without its message, so the wording of most errors
    // can change without touching the tables.
    std::expected<ServerMessage, ReadErrorKind> want;
};

MessageRow ok(std::string text, ServerMessage message) {
    return {std::move(text), std::move(message)};
}
MessageRow bad(std::string text, ReadErrorKind kind) {
    return {std::move(text), std::unexpected(kind)};
}

// Each row must either give an equal message or fail with the expected kind and a message that is
// not empty. The ASSERT macros leave this function, not the calling test: a failed one skips the
// remaining rows of this table, but statements after the call still run. They also require the
// return type to stay void.
void check(const std::vector<MessageRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto got = parse_server_message(row.text);
        if (row.want) {
            // This has to be an ASSERT, because the next line dereferences the result, which is
            // undefined when it holds an error.
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, *row.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().kind, row.want.error()) << got.error().message;
            EXPECT_FALSE(got.error().message.empty());
        }
    }
}

// A message may be an object with its "type" key at any position, or an array with the tag first
// and the fields after it in declaration order. Unknown keys in the object form are skipped, even
// when one repeats, as "x" does here. A role may be given as a plain name or as an object with
// that name as its one key.
TEST(ServerMessage, ObjectAndArrayForms) {
    check({
        ok(R"({"type":"hosted","code":"123456"})", server::Hosted{code({1, 2, 3, 4, 5, 6})}),
        ok(R"({"type":"hosted","code":"12 3-4.56"})", server::Hosted{code({1, 2, 3, 4, 5, 6})}),
        ok(R"(["hosted","012345"])", server::Hosted{code({0, 1, 2, 3, 4, 5})}),
        ok(R"({"granted":true,"type":"consent_result"})", server::ConsentResult{true}),
        ok(R"({"type":"consent_result","granted":false})", server::ConsentResult{false}),
        ok(R"({"ready":true,"type":"helper_ready"})", server::HelperReady{true}),
        ok(R"(["helper_ready",false])", server::HelperReady{false}),
        ok(R"(["peered","agent",true])", server::Peered{Role::Agent, true}),
        ok(R"({"polite":false,"type":"peered","peer":"console"})",
           server::Peered{Role::Console, false}),
        ok(R"({"type":"peered","peer":{"agent":null},"polite":true})",
           server::Peered{Role::Agent, true}),
        ok(R"(["peer_left"])", server::PeerLeft{}),
        ok(R"({"type":"peer_left","who":"agent"})", server::PeerLeft{}),
        ok(R"({"x":1,"type":"peer_left","x":[2]})", server::PeerLeft{}),
        ok(R"({"type":"signal","payload":null})", server::Signal{nullptr}),
        ok(R"(["signal",{"a":[1,"b"]}])", server::Signal{Json{{"a", {1u, "b"}}}}),
        ok(R"({"type":"error","error":{"code":"unavailable"}})",
           server::Error{SessionError::Unavailable}),
        ok(R"(["error",["out_of_order"]])", server::Error{SessionError::OutOfOrder}),
        ok(R"(["ice_servers",[]])", server::IceServers{}),
        ok(R"(["input",["key_up","KeyA"]])", server::Input{input::KeyUp{"KeyA"}}),
        // keys and tags compare after unescaping
        ok(R"({"typ\u0065":"peer_left"})", server::PeerLeft{}),
        ok(R"({"type":"peer\u005Fleft"})", server::PeerLeft{}),
        // fields of another variant are unknown keys here, even when repeated
        ok(R"({"type":"peered","peer":"helper","polite":true,"granted":1,"granted":2})",
           server::Peered{Role::Helper, true}),
    });
}

// The kind of error depends on how far reading gets. An empty array has no tag and is
// MissingField, but once the tag is known a wrong element count is WrongLength: "peered" needs
// three elements, so two and four both fail. A second "type" key is DuplicateField whether or not
// it names the same variant. Numbers and strings are not converted to booleans, and a numeric code
// is refused even when its digits would fit.
TEST(ServerMessage, TagAndFieldRules) {
    check({
        bad(R"({"type":"Hosted","code":"123456"})", K::UnknownVariant),
        bad(R"({"type":"bye"})", K::UnknownVariant),
        bad(R"({"Type":"peer_left"})", K::MissingField),
        bad(R"({})", K::MissingField),
        bad(R"([])", K::MissingField),
        bad(R"({"type":1})", K::WrongType),
        bad(R"([7])", K::WrongType),  // no index for the message's own tag
        bad(R"({"type":null})", K::WrongType),
        bad(R"({"type":"peer_left","type":"peer_left"})", K::DuplicateField),
        bad(R"({"type":"peer_left","type":"hosted"})", K::DuplicateField),
        bad(R"({"type":"consent_result","granted":true,"granted":true})", K::DuplicateField),
        bad(R"(["peered","agent"])", K::WrongLength),
        bad(R"(["peered","agent",true,null])", K::WrongLength),
        bad(R"(["peer_left",0])", K::WrongLength),
        bad(R"(["signal"])", K::WrongLength),
        bad(R"({"type":"peered","peer":"agent","polite":1})", K::WrongType),
        bad(R"({"type":"peered","peer":"agent","polite":"true"})", K::WrongType),
        bad(R"({"type":"peered","peer":"agent","polite":null})", K::WrongType),
        bad(R"(["consent_result",0])", K::WrongType),
        bad(R"({"type":"signal"})", K::MissingField),
        bad(R"({"type":"hosted","code":123456})", K::WrongType),
        bad(R"({"type":"hosted","code":null})", K::WrongType),
        bad(R"({"type":"hosted","code":"12345"})", K::SupportCode),
        bad(R"({"type":"hosted","code":"1234567"})", K::SupportCode),
        bad(R"({"type":"hosted","code":"12345x"})", K::SupportCode),
        bad(R"({"type":"input","event":null})", K::WrongType),
        bad(R"({"type":"error","error":"no_such_code"})", K::WrongType),
        bad(R"("peer_left")", K::WrongType),
        bad(R"(42)", K::WrongType),
        bad(R"(null)", K::WrongType),
        bad(R"(true)", K::WrongType),
    });
}

// Searching for a fragment instead of the whole message pins what the error must mention and
// leaves the rest of the sentence free. With both "peer" and "polite" absent, the message has to
// mention "peer", the one declared first.
TEST(ServerMessage, ErrorsNameWhatWasExpected) {
    struct Row {
        std::string text;
        std::string fragment;
    };
    const std::vector<Row> rows = {
        {R"({"type":"peered"})", "\"peer\""},  // the first missing field in declaration order
        {R"({"type":"peered","polite":true})", "\"peer\""},
        {R"({"type":"hosted","code":"12345"})", "지원 코드는 6자리여야 합니다"},
        {R"({"type":"hosted","code":"12345a"})", "지원 코드는 숫자만 쓸 수 있습니다"},
        {R"({"type":"hello"})", "\"peer_left\""},  // lists the known names
        {R"({"type":"consent_result","granted":0})", "true or false"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto got = parse_server_message(row.text);
        // The next line calls error(), which needs a failed result, so an unexpected success must
        // stop the test here.
        ASSERT_FALSE(got.has_value());
        EXPECT_NE(got.error().message.find(row.fragment), std::string::npos) << got.error().message;
    }
}

// Three kinds split the broken texts. EndOfText means the input stopped before a value was
// complete, TrailingCharacters means something other than white space follows a complete value,
// and Syntax means a byte that cannot stand where it is. These faults are reported even when they
// sit in a field that would be ignored.
TEST(ServerMessage, StrictJsonText) {
    // The closing brace is left off on purpose, so each row can add a field, stop early or close
    // the object itself.
    const std::string left = R"({"type":"peer_left")";
    // Strings with a NUL byte are built with an explicit length, since construction from a plain
    // literal stops at the first NUL. They show that the reader goes by the length of the text: a
    // NUL after the closing brace is a trailing character, and one before it is a syntax error,
    // not an end of input.
    check({
        ok(left + "}\r\n", server::PeerLeft{}),
        ok(" \t\r\n" + left + "} \t", server::PeerLeft{}),
        ok(R"({ "type" : "peer_left" , "a" : [ 1 , 2 ] })", server::PeerLeft{}),
        bad("", K::EndOfText),
        bad(" \r\n\t ", K::EndOfText),
        bad(left, K::EndOfText),
        bad(left + ",", K::EndOfText),
        bad(R"({"type":"peer_le)", K::EndOfText),
        bad(left + "} {}", K::TrailingCharacters),
        bad(left + "}x", K::TrailingCharacters),
        bad(left + "}}", K::TrailingCharacters),
        bad(left + "}" + std::string(1, '\0'), K::TrailingCharacters),
        bad(left + "}" + std::string("\0{}", 3), K::TrailingCharacters),
        bad(left + std::string("\0}", 2), K::Syntax),
        bad(std::string("\0", 1), K::Syntax),
        bad("\xEF\xBB\xBF" + left + "}", K::Syntax),  // byte-order mark
        bad("\f" + left + "}", K::Syntax),            // not JSON white space
        bad("\xC2\xA0" + left + "}", K::Syntax),      // no-break space
        bad(left + ",}", K::Syntax),
        bad(left + R"(,"a":[1,]})", K::Syntax),
        bad(left + R"(,"a":[,1]})", K::Syntax),
        bad(left + R"(,"a":1,,"b":2})", K::Syntax),
        bad(left + R"( "a":1})", K::Syntax),  // missing comma
        bad(left + R"(,"a" 1})", K::Syntax),  // missing colon
        bad(left + R"(,a:1})", K::Syntax),
        bad(left + R"(,'a':1})", K::Syntax),
        bad(left + "/* c */}", K::Syntax),
        bad(left + "// c\n}", K::Syntax),
        bad(left + R"(,"a":True})", K::Syntax),
        bad(left + R"(,"a":NULL})", K::Syntax),
        bad(left + R"(,"a":NaN})", K::Syntax),
        bad(left + R"(,"a":Infinity})", K::Syntax),
        bad(left + R"(,"a":-Infinity})", K::Syntax),
        bad(left + R"(,"a":01})", K::Syntax),
        bad(left + R"(,"a":-01})", K::Syntax),
        bad(left + R"(,"a":1.})", K::Syntax),
        bad(left + R"(,"a":.5})", K::Syntax),
        bad(left + R"(,"a":+1})", K::Syntax),
        bad(left + R"(,"a":1e})", K::Syntax),
        bad(left + R"(,"a":0x10})", K::Syntax),
        bad(left + R"(,"a":-})", K::Syntax),
    });
}

// The value of an unknown key is thrown away but still has to be valid JSON. Every bad row here
// would otherwise be an acceptable "peer_left" message, so the error can come only from checking
// the skipped string or key.
TEST(ServerMessage, StringsInIgnoredValues) {
    // The argument brings its own quotes, because several rows are about what stands between them.
    const auto with = [](const std::string& string_literal) {
        return R"({"type":"peer_left","ignored":)" + string_literal + "}";
    };
    check({
        ok(with(R"("\"\\\/\b\f\n\r\t\u00e9\u00E9")"), server::PeerLeft{}),
        ok(with(R"("\ud83d\ude00")"), server::PeerLeft{}),
        ok(with(R"("\uD83D\uDE00")"), server::PeerLeft{}),
        ok(with(R"("\u0000")"), server::PeerLeft{}),
        ok(with("\"\x7F 한글 \xF0\x9F\x98\x80\""), server::PeerLeft{}),
        bad(with(R"("\ud800")"), K::Syntax),
        bad(with(R"("\udc00")"), K::Syntax),
        bad(with(R"("\ude00\ud83d")"), K::Syntax),
        bad(with(R"("\ud83d\u0041")"), K::Syntax),
        bad(with(R"("\ud83dx")"), K::Syntax),
        bad(with(R"("\x41")"), K::Syntax),
        bad(with(R"("\a")"), K::Syntax),
        bad(with(R"("\U0041")"), K::Syntax),
        bad(with(R"("\u12")"), K::Syntax),
        bad(with(R"("\u12G4")"), K::Syntax),
        bad(with("\"a\tb\""), K::Syntax),
        bad(with("\"a\nb\""), K::Syntax),
        bad(with(std::string("\"a\0b\"", 5)), K::Syntax),
        bad(with("\"\x1F\""), K::Syntax),
        bad(with("\"\xFF\""), K::Syntax),          // not UTF-8
        bad(with("\"\xC0\xAF\""), K::Syntax),      // overlong
        bad(with("\"\xED\xA0\x80\""), K::Syntax),  // a surrogate written as UTF-8
        bad(with("\"\xE3\x85\""), K::Syntax),      // cut short
        // a key is a string like any other
        bad(R"({"type":"peer_left","\ud800":1})", K::Syntax),
    });
}

// The depth limit has to hold in skipped values as well as stored ones, since both must be walked
// to find their end. Pairs of rows sit on each side of the limit: 1 level for the message plus 126
// inside it is accepted, and one more is NestingTooDeep.
TEST(ServerMessage, NestingBudgetCoversIgnoredValues) {
    // Builds brackets around nothing: nested(3, '[', ']') is "[[[]]]", so the innermost container
    // is empty and counts as a level itself.
    const auto nested = [](std::size_t levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    // Objects need a key and a value at each level, so the innermost holds 0: objects(2) is
    // {"a":{"a":0}}. The number adds no level, which is why 126 is the accepted count here just as
    // it is for arrays.
    const auto objects = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) {
            text += R"({"a":)";
        }
        text += "0" + std::string(levels, '}');
        return text;
    };
    // Builds the tree that nested() spells out as text. The starting empty array is already one
    // level, so the loop begins at 1 and adds levels - 1 wrappers: nested_json(3) makes two passes
    // and gives [[[]]].
    const auto nested_json = [](std::size_t levels) {
        Json value = Json::array();
        for (std::size_t i = 1; i < levels; ++i) {
            // Json::array states that a one-element array is wanted. Plain braces around a single
            // Json value can be taken as a copy of that value, depending on the compiler, and the
            // depth would then stop growing.
            value = Json::array({std::move(value)});
        }
        return value;
    };
    // The text ends just before the value of "x", so the rows add a nested value and the closing
    // brace. The row with 100000 brackets needs no such prefix: it checks that a very deep text
    // comes back as an ordinary error.
    const std::string head = R"({"type":"peer_left","x":)";
    // The message's own object is the first of the 127 levels.
    check({
        ok(head + nested(126, '[', ']') + "}", server::PeerLeft{}),
        bad(head + nested(127, '[', ']') + "}", K::NestingTooDeep),
        ok(head + objects(126) + "}", server::PeerLeft{}),
        bad(head + objects(127) + "}", K::NestingTooDeep),
        ok(R"(["signal",)" + nested(126, '[', ']') + "]", server::Signal{nested_json(126)}),
        bad(R"(["signal",)" + nested(127, '[', ']') + "]", K::NestingTooDeep),
        bad(nested(100000, '[', ']'), K::NestingTooDeep),
    });
    // The depth of the stored payload is now counted directly, which does not depend on the
    // equality operator of Json used by the table.
    const auto deep = parse_server_message(R"(["signal",)" + nested(126, '[', ']') + "]");
    ASSERT_TRUE(deep.has_value());
    // The pointer looks into the message held by deep, so deep has to stay alive and unchanged
    // while the loop walks down.
    const Json* level = &std::get<server::Signal>(*deep).payload;
    // The payload itself is the first level, so counting starts at 1. The loop then steps down 125
    // times and stops at the innermost array, which is empty; front() is therefore never called on
    // an empty array.
    std::size_t depth = 1;
    while (!level->empty()) {
        level = &level->front();
        ++depth;
    }
    EXPECT_EQ(depth, 126u);
}

// A plain integer is stored as unsigned when it is not negative and fits 64 bits, as signed when
// it is negative and fits, and otherwise as a double. A fraction or an exponent makes a double
// even for a whole value such as 1e2. Later code tells numbers apart by this kind, for example
// when it reads "sdpMLineIndex".
TEST(ServerMessage, NumbersKeepTheirKind) {
    struct Row {
        std::string number;
        // The kind needs its own column because the value cannot show it: as doubles,
        // 18446744073709551615 and 18446744073709551616 are both 2^64, yet the first is stored as
        // unsigned and the second as a double.
        Json::value_t type;
        double value;
    };
    // "-0" becomes a double since an integer zero has no sign to keep. A number too small for a
    // double, such as 1e-400, quietly becomes 0, while one too large is an error.
    const std::vector<Row> rows = {
        {"0", Json::value_t::number_unsigned, 0},
        {"42", Json::value_t::number_unsigned, 42},
        {"18446744073709551615", Json::value_t::number_unsigned, 18446744073709551615.0},
        {"18446744073709551616", Json::value_t::number_float, 18446744073709551616.0},
        {"-1", Json::value_t::number_integer, -1},
        {"-9223372036854775808", Json::value_t::number_integer, -9223372036854775808.0},
        {"-9223372036854775809", Json::value_t::number_float, -9223372036854775809.0},
        {"-0", Json::value_t::number_float, -0.0},
        {"1.0", Json::value_t::number_float, 1},
        {"1e2", Json::value_t::number_float, 100},
        {"1E+2", Json::value_t::number_float, 100},
        {"-2.5e-3", Json::value_t::number_float, -0.0025},
        {"1e-400", Json::value_t::number_float, 0},
        {"1.7976931348623157e308", Json::value_t::number_float, 1.7976931348623157e308},
        {"1" + std::string(300, '0'), Json::value_t::number_float, 1e300},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        const auto got = parse_server_message(R"({"type":"signal","payload":)" + row.number + "}");
        ASSERT_TRUE(got.has_value()) << got.error().message;
        // The reference points into got, which lives until the end of this pass of the loop.
        const Json& payload = std::get<server::Signal>(*got).payload;
        EXPECT_EQ(payload.type(), row.type);
        EXPECT_EQ(payload.get<double>(), row.value);
        // Zero and negative zero compare equal, so the check above would accept a lost minus sign;
        // signbit is what holds "-0" to its row.
        EXPECT_EQ(std::signbit(payload.get<double>()), std::signbit(row.value));
    }
    // The range is checked in ignored fields too. The third row lies just above the largest
    // double, 1.7976931348623157e308, and would round to infinity. The last spells 1e400 as a 1
    // with 400 zeros, so the rule does not depend on an exponent being written.
    check({
        bad(R"({"type":"peer_left","x":1e400})", K::NumberOutOfRange),
        bad(R"({"type":"peer_left","x":-1e400})", K::NumberOutOfRange),
        bad(R"({"type":"peer_left","x":1.7976931348623159e308})", K::NumberOutOfRange),
        bad(R"({"type":"peer_left","x":1)" + std::string(400, '0') + "}", K::NumberOutOfRange),
    });
}

// Inside a payload a repeated key is not an error, unlike a repeated field of the message. The
// later value replaces the earlier one at each depth: "a" goes from 1 to "last", and the inner "c"
// from 1 to [true].
TEST(ServerMessage, SignalPayloadKeepsTheLastOfARepeatedKey) {
    const auto got = parse_server_message(
        R"({"type":"signal","payload":{"a":1,"b":{"c":1,"c":[true]},"a":"last"}})");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(std::get<server::Signal>(*got).payload,
              (Json{{"a", "last"}, {"b", {{"c", {true}}}}}));
}

// --- input events ---------------------------------------------------------------------------

std::string event(const std::string& value) {
    // The value is pasted in as raw JSON, so a text argument must bring its own quotes; this lets
    // the tables place a wrong type here as easily as a right one.
    return R"({"type":"input","event":)" + value + "}";
}
// Wraps the expected event in the message that carries it, so event rows go through
// parse_server_message and the same check() as the other tables.
MessageRow ok_event(const std::string& value, InputEvent want) {
    return ok(event(value), server::Input{std::move(want)});
}
MessageRow bad_event(const std::string& value, ReadErrorKind kind) {
    return bad(event(value), kind);
}

// The "kind" tag may be a name or an index in declaration order, which the tag of the message
// itself does not allow. Index 0 is mouse_move, 2 is mouse_up, 3 is scroll, 5 is key_up and 7 is
// set_clipboard, so reordering the variants would change what a numeric kind means.
TEST(InputEvent, Forms) {
    // Both 0.5 and 0.25 are exact in binary, so comparing the doubles for equality is sound.
    const input::MouseMove move{0.5, 0.25};
    // Integers are accepted for coordinates and become doubles, and no range is applied: x = -1
    // and y = 2 are read as they stand. Keys that belong to another kind are ignored whatever
    // their type, such as "x":"ignored" in a scroll. Empty texts and key codes are valid.
    check({
        ok_event(R"({"kind":"mouse_move","x":0.5,"y":0.25})", move),
        ok_event(R"({"x":0.5,"y":0.25,"kind":"mouse_move"})", move),
        ok_event(R"({"kind":0,"x":0.5,"y":0.25})", move),
        ok_event(R"({"kind":"mouse_move","x":1,"y":0})", input::MouseMove{1.0, 0.0}),
        ok_event(R"({"kind":"mouse_move","x":-1,"y":2e0})", input::MouseMove{-1.0, 2.0}),
        ok_event(R"({"kind":"mouse_move","x":0.5,"y":0.25,"extra":[{"a":null}]})", move),
        ok_event(R"({"kind":"mouse_move","x":0.5,"y":0.25,"button":7})", move),
        ok_event(R"({"kind":"mouse\u005fmove","x":0.5,"y":0.25})", move),
        ok_event(R"(["mouse_move",0.5,0.25])", move),
        ok_event(R"([0,0.5,0.25])", move),
        ok_event(R"([3,0,-2])", input::Scroll{0.0, -2.0}),
        ok_event(R"({"kind":"scroll","dx":0,"dy":-3,"x":"ignored"})", input::Scroll{0.0, -3.0}),
        ok_event(R"({"kind":"scroll","dx":1e300,"dy":-18446744073709551615})",
                 input::Scroll{1e300, -18446744073709551615.0}),
        ok_event(R"({"kind":"mouse_down","button":"left"})", input::MouseDown{Button::Left}),
        ok_event(R"({"kind":"mouse_down","button":{"left":null}})", input::MouseDown{Button::Left}),
        ok_event(R"({"kind":"mouse_down","button":{"left":{}}})", input::MouseDown{Button::Left}),
        ok_event(R"({"kind":"mouse_down","button":"l\u0065ft"})", input::MouseDown{Button::Left}),
        ok_event(R"(["mouse_up","right"])", input::MouseUp{Button::Right}),
        ok_event(R"({"kind":2,"button":{"middle":null}})", input::MouseUp{Button::Middle}),
        ok_event(R"({"kind":"key_down","code":"KeyA"})", input::KeyDown{"KeyA"}),
        ok_event(R"({"kind":"key_down","code":""})", input::KeyDown{""}),
        ok_event(R"([5,"Enter"])", input::KeyUp{"Enter"}),
        ok_event(R"({"kind":"text","text":""})", input::Text{""}),
        ok_event(R"({"kind":"text","text":"안녕 \ud83d\ude00"})", input::Text{"안녕 😀"}),
        ok_event(R"({"kind":7,"text":"클립\n보드"})", input::SetClipboard{"클립\n보드"}),
    });
}

// An index must be an unsigned integer. With eight kinds, 8 is the first index past the end and
// gives UnknownVariant, while -1, 0.0 and -0 give WrongType because they are stored as signed or
// as doubles. The string "0" is compared as a name, not turned into an index.
TEST(InputEvent, Rejections) {
    // A button has no numeric form, and its object form must hold exactly one key whose value is
    // null or {}. Repeating "left" inside that object is therefore WrongType, not DuplicateField,
    // as it breaks the rule of one key.
    check({
        bad_event(R"({"kind":8,"x":0.5,"y":0.25})", K::UnknownVariant),
        bad_event(R"({"kind":-1,"x":0.5,"y":0.25})", K::WrongType),
        bad_event(R"({"kind":0.0,"x":0.5,"y":0.25})", K::WrongType),
        bad_event(R"({"kind":-0,"x":0.5,"y":0.25})", K::WrongType),
        bad_event(R"({"kind":"Mouse_move","x":0.5,"y":0.25})", K::UnknownVariant),
        bad_event(R"({"kind":"0","x":0.5,"y":0.25})", K::UnknownVariant),
        bad_event(R"({"kind":null,"x":0.5,"y":0.25})", K::WrongType),
        bad_event(R"({"x":0.5,"y":0.25})", K::MissingField),
        bad_event(R"({"kind":"mouse_move","x":0.5})", K::MissingField),
        bad_event(R"({"kind":"mouse_move","x":0.5,"y":0.25,"y":0.25})", K::DuplicateField),
        bad_event(R"({"kind":"mouse_move","kind":"mouse_move","x":0.5,"y":0.25})",
                  K::DuplicateField),
        bad_event(R"({"kind":"mouse_move","x":"0.5","y":0.25})", K::WrongType),
        bad_event(R"({"kind":"mouse_move","x":null,"y":0.25})", K::WrongType),
        bad_event(R"({"kind":"mouse_move","x":true,"y":0.25})", K::WrongType),
        bad_event(R"({"kind":"mouse_move","x":[0.5],"y":0.25})", K::WrongType),
        bad_event(R"(["mouse_move",0.5])", K::WrongLength),
        bad_event(R"(["mouse_move",0.5,0.25,0])", K::WrongLength),
        bad_event(R"([])", K::MissingField),
        bad_event(R"({"kind":"key_down","code":65})", K::WrongType),
        bad_event(R"({"kind":"text","text":null})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":0})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":"Left"})", K::UnknownVariant),
        bad_event(R"({"kind":"mouse_down","button":{"left":null,"right":null}})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":{"left":null,"left":null}})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":{}})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":{"left":1}})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":{"left":{"a":null}}})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":{"left":[]}})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":["left"]})", K::WrongType),
        bad_event(R"({"kind":"mouse_down","button":null})", K::WrongType),
        bad_event(R"(null)", K::WrongType),
        bad_event(R"("mouse_move")", K::WrongType),
        bad_event(R"(3)", K::WrongType),
    });
}

// --- session errors -------------------------------------------------------------------------

std::string refusal(const std::string& value) {
    // The argument is the nested error record as raw JSON. The "code" inside it is the inner tag
    // and is separate from the "type" of the message.
    return R"({"type":"error","error":)" + value + "}";
}
MessageRow ok_refusal(const std::string& value, SessionError want) {
    return ok(refusal(value), server::Error{want});
}

// The error is a record with a "code", so a bare name or number in its place is WrongType. The
// code may be a name or an index from 0 to 5, which makes 6 the first unknown one; 1e0 equals 1
// but is stored as a double and is refused. Other keys, such as "message", are skipped.
TEST(SessionError, Forms) {
    check({
        ok_refusal(R"({"code":"no_such_code"})", SessionError::NoSuchCode),
        ok_refusal(R"({"code":"already_paired"})", SessionError::AlreadyPaired),
        ok_refusal(R"({"code":"out_of_order"})", SessionError::OutOfOrder),
        ok_refusal(R"({"code":"consent_required"})", SessionError::ConsentRequired),
        ok_refusal(R"({"code":0})", SessionError::NoSuchCode),
        ok_refusal(R"({"code":5})", SessionError::Unauthorized),
        ok_refusal(R"({"message":"later","code":"unavailable","n":[{}]})",
                   SessionError::Unavailable),
        ok_refusal(R"(["unavailable"])", SessionError::Unavailable),
        ok_refusal(R"([1])", SessionError::AlreadyPaired),
        bad(refusal(R"({"code":6})"), K::UnknownVariant),
        bad(refusal(R"({"code":-1})"), K::WrongType),
        bad(refusal(R"({"code":0.0})"), K::WrongType),
        bad(refusal(R"({"code":1e0})"), K::WrongType),
        bad(refusal(R"({"message":"x"})"), K::MissingField),
        bad(refusal(R"({"code":"unavailable","code":"unavailable"})"), K::DuplicateField),
        bad(refusal(R"({"code":"No_such_code"})"), K::UnknownVariant),
        bad(refusal(R"({"code":"NoSuchCode"})"), K::UnknownVariant),
        bad(refusal(R"({"code":null})"), K::WrongType),
        bad(refusal(R"(["unavailable",null])"), K::WrongLength),
        bad(refusal(R"([])"), K::MissingField),
        bad(refusal(R"("no_such_code")"), K::WrongType),
        bad(refusal(R"(0)"), K::WrongType),
    });
}

// Ties three things together for each error: the name used in messages, the sentence shown to
// people, and the value the reader gives for that name. A new error should get a row here, since
// the loop covers just the listed ones.
TEST(SessionError, WireNamesAndDisplayTexts) {
    struct Row {
        SessionError error;
        std::string_view wire;
        std::string_view text;
    };
    const std::vector<Row> rows = {
        {SessionError::NoSuchCode, "no_such_code",
         "그런 지원 코드가 없습니다. 고객에게 다시 확인해 주세요"},
        {SessionError::AlreadyPaired, "already_paired",
         "이미 다른 상담원이 접속해 있는 세션입니다"},
        {SessionError::OutOfOrder, "out_of_order", "잘못된 순서의 요청입니다"},
        {SessionError::ConsentRequired, "consent_required", "고객이 아직 동의하지 않았습니다"},
        {SessionError::Unavailable, "unavailable",
         "지금은 새 세션을 열 수 없습니다. 잠시 후 다시 시도해 주세요"},
        {SessionError::Unauthorized, "unauthorized", "상담원 비밀번호가 올바르지 않습니다"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(wire_name(row.error), row.wire);
        EXPECT_EQ(display(row.error), row.text);
        // The name from the table is put into a complete message and read back, so a name that is
        // written one way and read another fails here.
        EXPECT_EQ(parse_server_message(refusal(R"({"code":")" + std::string(row.wire) + "\"}")),
                  (ServerMessage{server::Error{row.error}}));
    }
}

// --- ICE servers and roles ------------------------------------------------------------------

std::string servers(const std::string& value) {
    // Takes the whole server list as raw JSON, including the outer brackets, so rows can also pass
    // something that is not a list.
    return R"({"type":"ice_servers","servers":)" + value + "}";
}
MessageRow ok_servers(const std::string& value, std::vector<IceServer> want) {
    return ok(servers(value), server::IceServers{std::move(want)});
}

// A server needs "urls"; the user name and credential are optional. For those two, null means the
// same as leaving the key out, while an empty string is kept as a value.
TEST(IceServers, Forms) {
    const IceServer stun{{"stun:stun.example.org:3478"}, std::nullopt, std::nullopt};
    const IceServer turn{{"turn:a.example.org", "turns:b.example.org"}, "user", "secret"};
    // In the array form the optional fields may be left off at the end, so one to three elements
    // are accepted. In [[["x"],"user"]] the outer array is the list, the next is one server and
    // the innermost is its urls. An empty server [] is WrongLength, not MissingField as for tagged
    // values, because there is no tag to look for. To give a credential without a user name, null
    // must hold the second place.
    check({
        ok_servers(R"([{"urls":["stun:stun.example.org:3478"]}])", {stun}),
        ok_servers(R"([{"urls":["stun:stun.example.org:3478"],"username":null,"credential":null}])",
                   {stun}),
        ok_servers(
            R"([{"credential":"secret","urls":["turn:a.example.org","turns:b.example.org"],"username":"user"}])",
            {turn}),
        ok_servers(R"([[["stun:stun.example.org:3478"]]])", {stun}),
        ok_servers(R"([[["x"],"user"]])", {{{"x"}, "user", std::nullopt}}),
        ok_servers(R"([[["x"],null,"c"]])", {{{"x"}, std::nullopt, "c"}}),
        ok_servers(R"([[["turn:a.example.org","turns:b.example.org"],"user","secret"]])", {turn}),
        ok_servers(R"([{"urls":[],"username":""}])", {{{}, "", std::nullopt}}),
        ok_servers(R"([{"urls":["a"],"note":{"x":[1]},"note":2}, [["b"]]])",
                   {{{"a"}, std::nullopt, std::nullopt}, {{"b"}, std::nullopt, std::nullopt}}),
        ok_servers(R"([])", {}),
        bad(servers(R"([[]])"), K::WrongLength),
        bad(servers(R"([[["x"],"u","c",null]])"), K::WrongLength),
        bad(servers(R"([{"username":"u"}])"), K::MissingField),
        bad(servers(R"([{"urls":["a"],"urls":["a"]}])"), K::DuplicateField),
        bad(servers(R"([{"urls":["a"],"credential":"c","credential":"c"}])"), K::DuplicateField),
        bad(servers(R"([{"urls":"stun:a"}])"), K::WrongType),
        bad(servers(R"([{"urls":null}])"), K::WrongType),
        bad(servers(R"([{"urls":["a",1]}])"), K::WrongType),
        bad(servers(R"([{"urls":["a"],"username":1}])"), K::WrongType),
        bad(servers(R"([[null]])"), K::WrongType),
        bad(servers(R"([{"urls":["a"]},"stun:b"])"), K::WrongType),
        bad(servers(R"({"urls":["a"]})"), K::WrongType),
        bad(servers(R"("stun:a")"), K::WrongType),
        bad(servers(R"(null)"), K::WrongType),
    });
}

// The "polite" value is fixed at false and has to agree with the one in the role lambda below,
// which builds the expected message.
std::string peered(const std::string& peer) {
    return R"({"type":"peered","polite":false,"peer":)" + peer + "}";
}

// Roles follow the same rule as mouse buttons: a plain name, or an object with one key whose value
// is null or {}. Names are case-sensitive, and an index is not accepted, so 0 is WrongType here
// although it would be valid as an event kind.
TEST(Role, PlainNameForms) {
    const auto role = [](Role r) { return server::Peered{r, false}; };
    check({
        ok(peered(R"("agent")"), role(Role::Agent)),
        ok(peered(R"("console")"), role(Role::Console)),
        ok(peered(R"("helper")"), role(Role::Helper)),
        ok(peered(R"({"helper":null})"), role(Role::Helper)),
        ok(peered(R"({"helper":{}})"), role(Role::Helper)),
        bad(peered(R"(0)"), K::WrongType),
        bad(peered(R"("Agent")"), K::UnknownVariant),
        bad(peered(R"("customer")"), K::UnknownVariant),
        bad(peered(R"({"agent":null,"helper":null})"), K::WrongType),
        bad(peered(R"({})"), K::WrongType),
        bad(peered(R"({"agent":0})"), K::WrongType),
        bad(peered(R"(null)"), K::WrongType),
        bad(peered(R"(["agent"])"), K::WrongType),
    });
    // The writer uses these names as well, for the "role" of join and host messages, so they have
    // to match the spellings accepted above.
    EXPECT_EQ(wire_name(Role::Agent), "agent");
    EXPECT_EQ(wire_name(Role::Console), "console");
    EXPECT_EQ(wire_name(Role::Helper), "helper");
}

// --- received signal payloads ---------------------------------------------------------------

TEST(SignalPayload, ReadingReceivedPayloads) {
    using received::Answer;
    using received::AnswerSdpMissing;
    using received::Candidate;
    using received::Nothing;
    // Reading a payload gives no error: each one maps to a ReceivedSignal, and a shape that is not
    // recognised maps to Nothing.
    struct Row {
        std::string payload;
        ReceivedSignal want;
    };
    // Builds a row for one spelling of the line index. The text goes in as raw JSON, so
    // index("\"1\"", ...) tests a string and index("null", ...) a null. The candidate text is the
    // same each time, so only the index can make rows differ.
    const auto index = [](std::string number, std::optional<std::uint16_t> want) {
        return Row{R"({"candidate":{"candidate":"candidate:1","sdpMLineIndex":)" + number + "}}",
                   Candidate{"candidate:1", std::nullopt, want}};
    };
    // A "sdp" key decides the result even when a candidate is present: if its text cannot be used,
    // the answer is AnswerSdpMissing and the candidate is not tried. The inner "type" plays no
    // part, so "offer" also gives an Answer. A candidate needs text that is not empty, but a bad
    // "sdpMid" or index is just dropped. Of an unsigned index the low 16 bits are kept: 65537 -
    // 65536 = 1. Negative numbers and doubles give no index.
    const std::vector<Row> rows = {
        {R"({"sdp":{"sdp":"v=0\r\n","type":"offer"}})", Answer{"v=0\r\n"}},
        {R"({"sdp":{"sdp":""}})", Answer{""}},
        {R"({"sdp":{"type":"answer"}})", AnswerSdpMissing{}},
        {R"({"sdp":null})", AnswerSdpMissing{}},
        {R"({"sdp":"v=0\r\n"})", AnswerSdpMissing{}},
        {R"({"sdp":{"sdp":1}})", AnswerSdpMissing{}},
        {R"({"candidate":{"candidate":"candidate:1"},"sdp":{"sdp":"v=0"}})", Answer{"v=0"}},
        {R"({"candidate":{"candidate":"candidate:1"},"sdp":7})", AnswerSdpMissing{}},
        {R"({"candidate":{"candidate":"candidate:1 1 udp 9 10.77.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0}})",
         Candidate{"candidate:1 1 udp 9 10.77.0.1 5000 typ host", "0", 0}},
        {R"({"candidate":{"candidate":"1 1 udp","sdpMid":""}})",
         Candidate{"1 1 udp", "", std::nullopt}},
        {R"({"candidate":{"candidate":"c","sdpMid":0,"sdpMLineIndex":"0"}})",
         Candidate{"c", std::nullopt, std::nullopt}},
        {R"({"candidate":{"candidate":"c","sdpMid":null,"usernameFragment":"u"}})",
         Candidate{"c", std::nullopt, std::nullopt}},
        {R"({"candidate":{"candidate":""}})", Nothing{}},
        {R"({"candidate":{"candidate":null,"sdpMid":"0"}})", Nothing{}},
        {R"({"candidate":{}})", Nothing{}},
        {R"({"candidate":"candidate:1 1 udp"})", Nothing{}},
        {R"({"candidate":null})", Nothing{}},
        {R"({})", Nothing{}},
        {R"([])", Nothing{}},
        {R"([{"sdp":{"sdp":"v=0"}}])", Nothing{}},
        {R"(null)", Nothing{}},
        {R"("sdp")", Nothing{}},
        {R"({"bye":1})", Nothing{}},
        index("3", 3),
        index("65535", 65535),
        index("65536", 0),
        index("65537", 1),
        index("18446744073709551615", 65535),
        index("-1", std::nullopt),
        index("-0", std::nullopt),
        index("1.0", std::nullopt),
        index("1e0", std::nullopt),
        index("18446744073709551616", std::nullopt),
        index("null", std::nullopt),
        index("\"1\"", std::nullopt),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.payload);
        // Through the real reader, so the number kinds are those the session sees.
        const auto message = parse_server_message(R"(["signal",)" + row.payload + "]");
        // The payload is taken out of the message next, so a row that the message reader refuses
        // must stop the test before that.
        ASSERT_TRUE(message.has_value()) << message.error().message;
        EXPECT_EQ(read_signal_payload(std::get<server::Signal>(*message).payload), row.want);
    }
    EXPECT_EQ(ANSWER_SDP_MISSING, "answer SDP 없음");
}

// Json made from an int literal has the signed kind, which parsed text yields only for negative
// numbers. The reader must therefore accept a signed index when it is not negative. It cuts it to
// 16 bits as well: 65538 - 65536 = 2.
TEST(SignalPayload, HandBuiltIndexNumbers) {
    // Trees built in code hold small non-negative numbers as signed integers.
    const Json payload = {{"candidate", {{"candidate", "c"}, {"sdpMLineIndex", 65538}}}};
    EXPECT_EQ(read_signal_payload(payload),
              (ReceivedSignal{received::Candidate{"c", std::nullopt, 2}}));
    // The same signed kind with a negative value must give no index, so the sign has to be tested
    // before the number is cut to 16 bits; otherwise -2 would come out as 65534.
    const Json negative = {{"candidate", {{"candidate", "c"}, {"sdpMLineIndex", -2}}}};
    EXPECT_EQ(read_signal_payload(negative),
              (ReceivedSignal{received::Candidate{"c", std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace protocol
