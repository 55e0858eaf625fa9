// Writing: exact bytes of client messages and of the signal payloads this side builds.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/reading.h"
#include "protocol/signal_payload.h"

namespace protocol {
namespace {

// JSON has no spelling for NaN or the infinities, and the tables below expect null wherever one of
// them is written.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct Row {
    ClientMessage message;
    std::string want;
};

// The written text must be one JSON value our own strict reader accepts (valid UTF-8, no raw
// control byte), with no white space outside texts.
void expect_wellformed(const std::string& text) {
    // The reader serves as the check on the writer, since it refuses invalid UTF-8, bad escapes
    // and anything after the first value.
    const auto parsed = parse_json(text);
    // The condition is needed because error() may be called only on a failed result, and the
    // message is built even when the expectation holds.
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message);
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up are negative where char is signed, and Korean text
        // would fail. A raw tab or line break is below 0x20 and is caught.
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text;
    }
}

// EXPECT is used throughout, so one wrong row does not hide the others. The output is compared
// byte for byte and then parsed, which also guards against a mistake in the expected text.
void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        const std::string got = write_client_message(row.message);
        EXPECT_EQ(got, row.want);
        expect_wellformed(got);
    }
}

// Message fields are written in a fixed order with "type" first, unlike the keys inside a payload,
// which are sorted. Empty texts are written as "" and a null payload as null; neither is left out.
TEST(ClientMessage, SessionMessagesExactBytes) {
    check({
        {client::Join{SupportCode{{0, 1, 2, 3, 4, 5}}, Role::Agent, true},
         R"({"type":"join","code":"012345","role":"agent","controllable":true})"},
        {client::Join{SupportCode{{0, 0, 0, 0, 0, 0}}, Role::Agent, true},
         R"({"type":"join","code":"000000","role":"agent","controllable":true})"},
        {client::Join{SupportCode{{9, 8, 7, 6, 5, 4}}, Role::Helper, false},
         R"({"type":"join","code":"987654","role":"helper","controllable":false})"},
        {client::Consent{true}, R"({"type":"consent","granted":true})"},
        {client::Consent{false}, R"({"type":"consent","granted":false})"},
        {client::Leave{}, R"({"type":"leave"})"},
        {client::Host{Role::Agent, "pa\"ss"},
         R"({"type":"host","role":"agent","password":"pa\"ss"})"},
        {client::Host{Role::Console, ""}, R"({"type":"host","role":"console","password":""})"},
        {client::Diag{"상담원 연결됨"}, R"({"type":"diag","msg":"상담원 연결됨"})"},
        {client::Diag{""}, R"({"type":"diag","msg":""})"},
        {client::Diag{"화면 — 1920x1080"}, R"({"type":"diag","msg":"화면 — 1920x1080"})"},
        {client::Signal{nullptr}, R"({"type":"signal","payload":null})"},
        {client::Signal{Json::object()}, R"({"type":"signal","payload":{}})"},
        {client::Signal{Json::array()}, R"({"type":"signal","payload":[]})"},
    });
}

TEST(ClientMessage, TextEscaping) {
    struct Case {
        std::string text;
        std::string written;
    };
    // One U+FFFD replaces the longest start of a valid character, or else a single byte. E3 85 is
    // a good start cut short and gives one. In ED A0 80 the second byte is not allowed after ED,
    // so each byte stands alone and gives three; F4 90 80 80 gives four in the same way. The
    // literal "a\xFF" is split from "b" because a hex escape would otherwise take in the b as
    // another digit.
    const std::vector<Case> cases = {
        {"a\"b\\c\td\x1F/e", R"("a\"b\\c\td\u001f/e")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("\0\x01\x1B\x0B", 4), R"("\u0000\u0001\u001b\u000b")"},
        {"\x7F/</script>", "\"\x7F/</script>\""},
        {"한글 — é 😀", "\"한글 — é 😀\""},
        {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},  // U+10FFFF is a character
        // bytes that are not UTF-8 become U+FFFD, one per maximal faulty part
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE3\x85", "\"\xEF\xBF\xBD\""},
        {"\xE3\x85z", "\"\xEF\xBF\xBDz\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\x80", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string got = write_client_message(client::Diag{c.text});
        EXPECT_EQ(got, R"({"type":"diag","msg":)" + c.written + "}");
        expect_wellformed(got);
        // A text inside a Json tree must be escaped and repaired exactly like a message field, so
        // both routes are held to the same expected bytes.
        EXPECT_EQ(write_json(Json(c.text)), c.written);
    }
}

// Coordinates are doubles and keep a decimal point even when whole, so -3 is written as -3.0. NaN
// and the infinities become null, which the reader refuses for a coordinate, so such an event does
// not survive the round trip.
TEST(ClientMessage, InputEventsExactBytes) {
    check({
        {client::Input{input::MouseMove{0.5, 0.25}},
         R"({"type":"input","event":{"kind":"mouse_move","x":0.5,"y":0.25}})"},
        {client::Input{input::MouseDown{Button::Left}},
         R"({"type":"input","event":{"kind":"mouse_down","button":"left"}})"},
        {client::Input{input::MouseUp{Button::Middle}},
         R"({"type":"input","event":{"kind":"mouse_up","button":"middle"}})"},
        {client::Input{input::MouseDown{Button::Right}},
         R"({"type":"input","event":{"kind":"mouse_down","button":"right"}})"},
        {client::Input{input::Scroll{1.0, -3}},
         R"({"type":"input","event":{"kind":"scroll","dx":1.0,"dy":-3.0}})"},
        {client::Input{input::KeyDown{"KeyA"}},
         R"({"type":"input","event":{"kind":"key_down","code":"KeyA"}})"},
        {client::Input{input::KeyUp{""}},
         R"({"type":"input","event":{"kind":"key_up","code":""}})"},
        {client::Input{input::Text{"가\n"}},
         R"({"type":"input","event":{"kind":"text","text":"가\n"}})"},
        {client::Input{input::SetClipboard{"x"}},
         R"({"type":"input","event":{"kind":"set_clipboard","text":"x"}})"},
        {client::Input{input::MouseMove{NaN, INF}},
         R"({"type":"input","event":{"kind":"mouse_move","x":null,"y":null}})"},
        {client::Input{input::Scroll{-INF, 0}},
         R"({"type":"input","event":{"kind":"scroll","dx":null,"dy":0.0}})"},
    });
}

TEST(ClientMessage, WrittenEventsReadBack) {
    // The doubles are picked to lose something if too few digits are written: 0.1 and 1/3 are not
    // exact in binary, and 5e-324 is the smallest positive double. The first text needs three
    // different escapes.
    const std::vector<InputEvent> events = {
        input::MouseMove{0.1, 1.0 / 3}, input::MouseDown{Button::Middle},
        input::Scroll{-1e300, 5e-324},  input::KeyUp{"ShiftLeft"},
        input::Text{"\"\\\x01"},        input::SetClipboard{"클립보드"},
    };
    for (const auto& e : events) {
        const std::string text = write_client_message(client::Input{e});
        SCOPED_TRACE(text);
        // the client form has the shape of the server's "input" message
        const auto read = parse_server_message(text);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(std::get<server::Input>(*read).event, e);
    }
}

// Integers are written without a point and doubles always with one, so the kind survives reading
// back. A double gets the shortest digits that return the same value, which is why 0.1 stays "0.1"
// but 0.1 + 0.2 needs seventeen digits. An exponent carries a sign and at least two digits: 1e-7
// becomes 1.0e-07.
TEST(JsonWriter, Numbers) {
    struct Case {
        Json value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {Json(0u), "0"},
        {Json(42u), "42"},
        {Json(0), "0"},
        {Json(-7), "-7"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(1.0), "1.0"},
        {Json(0.0), "0.0"},
        {Json(-0.0), "-0.0"},
        {Json(-2.0), "-2.0"},
        {Json(0.1), "0.1"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(1.5e300), "1.5e+300"},
        {Json(1e21), "1.0e+21"},
        {Json(1e-7), "1.0e-07"},
        {Json(5e-324), "5.0e-324"},
        {Json(123456789012345680.0), "123456789012345680.0"},
        {Json(NaN), "null"},
        {Json(INF), "null"},
        {Json(-INF), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string got = write_json(c.value);
        EXPECT_EQ(got, c.written);
        // NaN and the infinities are left out because they are written as null and have no number
        // to read back.
        if (c.value.is_number_float() && std::isfinite(c.value.get<double>())) {
            // reads back as the very same double, and as a double, not an integer
            const auto back = parse_json(got);
            ASSERT_TRUE(back.has_value());
            // get_if gives a null pointer when the parsed value is of another kind, so a double
            // written without its point would fail at the next line instead of passing as an
            // integer.
            const auto* d = std::get_if<double>(&back->data);
            ASSERT_NE(d, nullptr);
            // Comparing the bits is stricter than comparing the values, since 0.0 == -0.0 holds
            // although the two differ in the sign bit.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*d),
                      std::bit_cast<std::uint64_t>(c.value.get<double>()));
        }
    }
}

// Keys come out sorted whatever the order of insertion: "type" is added before "sdp" here but
// written after it.
TEST(JsonWriter, ObjectsInByteOrderOfKeys) {
    Json added_type_first = Json::object();
    added_type_first["type"] = "offer";
    added_type_first["sdp"] = "v=0";
    EXPECT_EQ(write_json(added_type_first), R"({"sdp":"v=0","type":"offer"})");

    Json keys = Json::object();
    // The order is by byte value, not by alphabet. "Z" (0x5A) comes before "a" (0x61), a prefix
    // before the longer key, and 0xC3 last, so bytes must compare as unsigned. "sdpMLineIndex"
    // precedes "sdpMid" because 'L' (0x4C) is less than 'i' (0x69).
    for (const char* key : {"\xC3\xA9", "z", "a", "Z", "aa", "", "sdpMid", "sdpMLineIndex"}) {
        keys[key] = nullptr;
    }
    EXPECT_EQ(write_json(keys),
              "{\"\":null,\"Z\":null,\"a\":null,\"aa\":null,\"sdpMLineIndex\":null,"
              "\"sdpMid\":null,\"z\":null,\"\xC3\xA9\":null}");

    // Empty braces make a null, not an empty container, so "x" is written as null; the empty
    // object and array need the explicit Json::object() and Json::array() calls.
    const Json nested = {{"b", {{"y", {1u, -1, 1.0, "s", nullptr, true, false}}, {"x", {}}}},
                         {"a", Json::array({Json::object(), Json::array()})}};
    EXPECT_EQ(write_json(nested),
              R"({"a":[{},[]],"b":{"x":null,"y":[1,-1,1.0,"s",null,true,false]}})");
}

// An absent mid or line index is written as null, so both keys are present in each candidate. An
// empty mid and index 0 are real values and must not turn into null. The index 65535 is the
// largest that 16 bits hold.
TEST(SignalPayload, OfferAndCandidateExactBytes) {
    const std::string sdp = "v=0\r\no=- 46117 2 IN IP4 127.0.0.1\r\ns=-\r\n";
    check({
        {client::Signal{offer_payload(sdp)},
         R"({"type":"signal","payload":{"sdp":{"sdp":"v=0\r\no=- 46117 2 IN IP4 127.0.0.1\r\ns=-\r\n","type":"offer"}}})"},
        {client::Signal{offer_payload("")},
         R"({"type":"signal","payload":{"sdp":{"sdp":"","type":"offer"}}})"},
        {client::Signal{
             candidate_payload("candidate:1 1 UDP 2122260223 10.77.0.1 50000 typ host", "", 0)},
         R"({"type":"signal","payload":{"candidate":{"candidate":"candidate:1 1 UDP 2122260223 10.77.0.1 50000 typ host","sdpMLineIndex":0,"sdpMid":""}}})"},
        {client::Signal{candidate_payload("candidate:x", "video", 65535)},
         R"({"type":"signal","payload":{"candidate":{"candidate":"candidate:x","sdpMLineIndex":65535,"sdpMid":"video"}}})"},
        {client::Signal{candidate_payload("candidate:x", std::nullopt, std::nullopt)},
         R"({"type":"signal","payload":{"candidate":{"candidate":"candidate:x","sdpMLineIndex":null,"sdpMid":null}}})"},
    });
    EXPECT_TRUE(write_client_message(client::Signal{offer_payload(sdp)})
                    .starts_with(R"({"type":"signal","payload":{"sdp":{"sdp":"v=0)"));
}

// Both payloads go through text and back, so this covers the builder, the writer and the reader
// together and not just the exact bytes.
TEST(SignalPayload, BuiltPayloadsTravelIntact) {
    // What this side sends, read by the same rules the far side applies, gives the parts back.
    const Json offer = offer_payload("v=0\r\na=group:BUNDLE 0\r\n");
    const auto offer_back = parse_json(write_json(offer));
    ASSERT_TRUE(offer_back.has_value());
    // parse_json returns the reader's own tree, so it has to be turned into Json before it can be
    // compared with what offer_payload built.
    EXPECT_EQ(to_json(*offer_back), offer);

    const Json candidate = candidate_payload("candidate:2 1 TCP 1 ::1 9 typ host", "0", 3);
    const auto back = parse_json(write_json(candidate));
    ASSERT_TRUE(back.has_value());
    // The offer is compared as a tree, but the candidate goes through read_signal_payload, which
    // must return the same three parts that were put in, including the optional mid and index.
    EXPECT_EQ(read_signal_payload(to_json(*back)),
              (ReceivedSignal{received::Candidate{"candidate:2 1 TCP 1 ::1 9 typ host", "0", 3}}));
}

}  // namespace
}  // namespace protocol
