#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "main/log_filter.h"
#include "main/log_format.h"
#include "main/log_writer.h"
#include "main/logging_setup.h"

namespace helper::logging {
namespace {

using namespace std::chrono;

TEST(LogFormatTest, LinesHaveUtcMicrosecondsLevelTargetAndMessage) {
    struct Case {
        Level level;
        std::string_view target;
        std::string_view message;
        std::string_view expected;
    };
    // 2026-03-04 05:06:07.123456789 UTC: the sub-microsecond part is cut, not rounded.
    const auto time = sys_days{2026y / 3 / 4} + 5h + 6min + 7s + 123456789ns;
    const Case cases[] = {
        {Level::Info, "helper", "=== Tavik 원격프로그램 시작 ===",
         "2026-03-04T05:06:07.123456Z  INFO helper: === Tavik 원격프로그램 시작 ===\n"},
        {Level::Warn, "helper::net", "a \"quoted\" {} text",
         "2026-03-04T05:06:07.123456Z  WARN helper::net: a \"quoted\" {} text\n"},
        {Level::Error, "glfw", "x", "2026-03-04T05:06:07.123456Z ERROR glfw: x\n"},
        {Level::Debug, "helper::capture", "",
         "2026-03-04T05:06:07.123456Z DEBUG helper::capture: \n"},
        {Level::Trace, "t", "m", "2026-03-04T05:06:07.123456Z TRACE t: m\n"},
        // Control characters are escaped: one event, one line, no terminal codes.
        {Level::Warn, "helper", "a\r\nb\x1b[31m\x7f",
         "2026-03-04T05:06:07.123456Z  WARN helper: a\\r\\nb\\u001b[31m\\u007f\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(system_clock::time_point(
                                  duration_cast<system_clock::duration>(time.time_since_epoch())),
                              c.level, c.target, c.message),
                  c.expected);
    }
    EXPECT_EQ(format_line(system_clock::time_point{}, Level::Info, "a", "b"),
              "1970-01-01T00:00:00.000000Z  INFO a: b\n");
}

// The directive with the longest target that is a prefix of the line's target decides alone. With
// "helper=warn,helper::net=trace", a trace line from helper::net matches both, and the longer one
// lets it through. An info line from helper::capture matches only helper=warn and is dropped.
TEST(LogFilterTest, DirectivesDecideByLongestMatchingTarget) {
    struct Case {
        const char* value;  // nullptr: the variable is unset
        Level level;
        std::string_view target;
        bool written;
    };
    // The fallback cases come in pairs for a reason. For "helper=debug,helper=loud" the debug row
    // shows that the good first piece is not kept, and the info row shows that the result is the
    // default and not a filter that drops everything.
    const Case cases[] = {
        // The default: INFO and above from the program, WARN and above from the rest.
        {nullptr, Level::Info, "helper", true},
        {nullptr, Level::Info, "helper::net", true},
        {nullptr, Level::Debug, "helper::capture", false},
        {nullptr, Level::Info, "glfw", false},
        {nullptr, Level::Warn, "gstreamer::webrtcbin", true},
        // One directive for the program: every other target is dropped.
        {"helper=debug", Level::Debug, "helper::net", true},
        {"helper=debug", Level::Trace, "helper", false},
        {"helper=debug", Level::Error, "glfw", false},
        // The longest target wins, in either order.
        {"helper=warn,helper::net=trace", Level::Trace, "helper::net", true},
        {"helper::net=trace,helper=warn", Level::Info, "helper::capture", false},
        {"helper=warn,helper::net=trace", Level::Info, "helper", false},
        // Plain prefixes: "help" covers "helper".
        {"help=info", Level::Info, "helper::injector", true},
        // Bare levels, bare targets and "off".
        {"debug", Level::Debug, "anything", true},
        {"error", Level::Warn, "helper", false},
        {"helper", Level::Trace, "helper::net", true},
        {"helper", Level::Error, "glfw", false},
        {"info,helper::capture=off", Level::Error, "helper::capture", false},
        {"info,helper::capture=off", Level::Info, "helper::net", true},
        {"OFF", Level::Error, "helper", false},
        {"helper=INFO", Level::Info, "helper", true},
        {" helper=debug , warn ", Level::Debug, "helper", true},
        // Empty, or commas only: nothing at all.
        {"", Level::Error, "helper", false},
        {",,,", Level::Error, "helper", false},
        // Blanks are not empty: no directive, so the default applies.
        {" ", Level::Info, "helper", true},
        {"helper=debug, ,warn", Level::Debug, "helper", false},
        // One bad piece sets the whole value aside: the default applies.
        {"helper=debug,helper=loud", Level::Debug, "helper", false},
        {"helper=debug,helper=loud", Level::Info, "helper", true},
        {"helper=debug,=info", Level::Warn, "glfw", true},
        {"helper[span]=debug", Level::Info, "helper", true},
        {"helper=debug,a b", Level::Debug, "helper", false},
        // Not UTF-8: the default.
        {"helper=debug,\xff", Level::Debug, "helper", false},
        {"helper=debug,\xff", Level::Info, "helper", true},
    };
    for (const auto& c : cases) {
        // A null pointer and an empty string mean different things here: unset gives the default
        // filter, set but empty gives one that writes nothing.
        const auto filter = LogFilter::from_variable(c.value);
        EXPECT_EQ(filter.allows(c.level, c.target), c.written)
            << (c.value ? c.value : "(unset)") << " / " << c.target << " / "
            << static_cast<int>(c.level);
    }
}

// The ceiling ignores targets and takes the most verbose level among the directives:
// "helper=info,warn" gives Info although only helper may log at that level.
TEST(LogFilterTest, CeilingIsTheMostVerboseLevelAnyDirectiveAllows) {
    struct Case {
        std::string_view value;
        std::optional<Level> ceiling;
    };
    // No value means that no line can pass at all. It differs from Error, which still lets errors
    // through.
    const Case cases[] = {
        {"helper=info,warn", Level::Info},
        {"warn,helper::net=trace", Level::Trace},
        {"error", Level::Error},
        {"helper=off", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The table may hold only values that parse, because the result is dereferenced without a
        // check.
        EXPECT_EQ(LogFilter::parse(c.value)->ceiling(), c.ceiling) << c.value;
    }
}

// With room for three, "4" and "5" are refused and counted while the three oldest lines stay in
// order.
TEST(LineQueueTest, DropsTheNewestLineWhenFull) {
    LineQueue queue(3);
    for (const char* line : {"1", "2", "3", "4", "5"}) {
        queue.push(line);
    }
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.pop(), "1");
    EXPECT_EQ(queue.pop(), "2");
    // Room again: a new line goes in behind the old ones.
    EXPECT_TRUE(queue.push("6"));
    // Two pops left only "3", so "6" and "7" fill the three places and "8" is refused. The result
    // of push tells the caller which of the two happened.
    EXPECT_TRUE(queue.push("7"));
    EXPECT_FALSE(queue.push("8"));
    EXPECT_EQ(queue.pop(), "3");
    EXPECT_EQ(queue.pop(), "6");
    EXPECT_EQ(queue.pop(), "7");
}

// Gives each test a directory path of its own, built from its name. SetUp only clears that path
// and does not create it, so a test can check that opening the log makes the directory.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() /
            ("norv-log-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same name can come up again in a later run, and old lines would spoil the line
        // counts because the log is appended to.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override {
        // Clears the destination first, so that nothing logged later goes to a writer whose
        // directory has been removed.
        set_destination({});
        std::filesystem::remove_all(dir_);
    }
    std::string read_log() const {
        // A file that does not exist yet reads as an empty string, so polling may begin before the
        // first write. Binary mode keeps the line ends exactly as written.
        std::ifstream in(dir_ / LOG_FILE_NAME, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits until the writer thread has written `lines` lines.
    std::string wait_for_lines(std::size_t lines) const {
        std::string text;
        // Gives up after 400 rounds of 5 ms, about two seconds, and returns what is there, so the
        // caller's comparison fails and shows the actual text.
        for (int i = 0; i < 400; ++i) {
            text = read_log();
            // Counts line ends and not text, so a last line that is only half written does not
            // count yet.
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        return text;
    }

    std::filesystem::path dir_;
};

TEST_F(LogFileTest, MissingDirectoryIsCreatedAndLinesAreAppended) {
    // Two missing levels, so creating only the last directory would not be enough.
    const auto nested = dir_ / "a" / "b";
    ASSERT_FALSE(std::filesystem::exists(dir_));
    auto file = open_log_file(nested);
    ASSERT_TRUE(file) << file.error().full_text();
    // The length 4 covers "old" and the line end, without the terminating null.
    file->write("old\n", 4);
    file->close();

    // The second opening must keep what the first one wrote. If it truncated the file, "old" would
    // be missing from the text below.
    auto again = open_log_file(nested);
    ASSERT_TRUE(again);
    auto writer = LogWriter::start(std::move(*again));
    ASSERT_TRUE(writer);
    (*writer)->write("new 1\n");
    (*writer)->write("new 2\n");
    dir_ = nested;
    EXPECT_EQ(wait_for_lines(3), "old\nnew 1\nnew 2\n");
}

// Two writers with separate handles stand for two running copies of the program. Their lines may
// interleave in any order, so the test checks only that each line arrives whole and exactly once.
TEST_F(LogFileTest, TwoCopiesAppendWholeLinesToOneFile) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / LOG_FILE_NAME) << "old\n";
    std::vector<std::shared_ptr<LogWriter>> writers;
    for (int i = 0; i < 2; ++i) {
        auto file = open_log_file(dir_);
        ASSERT_TRUE(file);
        auto writer = LogWriter::start(std::move(*file));
        ASSERT_TRUE(writer);
        writers.push_back(*writer);
    }
    // Two writers with 300 lines each, plus "old", make 601 lines to wait for.
    constexpr int LINES = 300;
    std::vector<std::string> expected{"old"};
    for (int n = 0; n < LINES; ++n) {
        for (std::size_t w = 0; w < writers.size(); ++w) {
            // Writer and line number make each line unique, so a lost, doubled or torn line shows
            // up in the sorted comparison.
            const auto line = fmt::format("copy {} line {:03} {}", w, n, std::string(40, 'x'));
            writers[w]->write(line + "\n");
            expected.push_back(line);
        }
    }
    std::istringstream text(wait_for_lines(expected.size()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    // Checked before sorting, since the position is lost afterwards. The existing line must stay
    // first, which shows that neither writer overwrote the start of the file.
    EXPECT_EQ(lines.front(), "old");
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(LogFileTest, OpeningFailsWhereNoDirectoryCanBeMade) {
    std::filesystem::create_directories(dir_);
    // A regular file in the middle of the path makes creating the directory fail whatever rights
    // the user has. The error text must still name the log file.
    std::ofstream(dir_ / "plain-file") << "x";
    const auto file = open_log_file(dir_ / "plain-file" / "sub");
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().full_text().find("Tavik-remote.log"), std::string::npos);
}

TEST_F(LogFileTest, PipelineFiltersFormatsAndWrites) {
    auto file = open_log_file(dir_);
    ASSERT_TRUE(file);
    auto writer = LogWriter::start(std::move(*file));
    ASSERT_TRUE(writer);
    // Program targets pass from info up and all others from warn up. That drops the debug line and
    // the info line from glfw.
    install_pipeline(*LogFilter::parse("helper=info,warn"), *writer);
    EXPECT_EQ(library_ceiling(), Level::Info);
    debug("helper", "hidden");
    info("helper::net", "shown 1");
    info("glfw", "hidden");
    warn("glfw", "shown 2");
    // Both hidden lines are logged before the last shown one, so a leaked line would be in the
    // file ahead of it.
    const auto text = wait_for_lines(2);
    std::vector<std::string> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The time stamp takes 27 characters, indexes 0 to 26. Index 27 is the blank after it, and
        // index 28 starts the padded level, hence the leading blank in " INFO" below.
        ASSERT_GE(line.size(), 28u);
        EXPECT_EQ(line[27], ' ') << line;
        messages.push_back(line.substr(28));
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{" INFO helper::net: shown 1", " WARN glfw: shown 2"}));
}

// A server's ICE URL that carries a line of its own, with terminal codes and a NUL.
TEST_F(LogFileTest, AForgedLineInAMessageStaysInsideItsEvent) {
    auto file = open_log_file(dir_);
    ASSERT_TRUE(file);
    auto writer = LogWriter::start(std::move(*file));
    ASSERT_TRUE(writer);
    install_pipeline(*LogFilter::parse("trace"), *writer);
    const std::string forged =
        std::string(
            "invalid ICE server URL stun:host\r\n2026-01-01T00:00:00.000000Z  INFO helper: "
            "FORGED LINE\x1b[2K\x07") +
        '\0' + " (bad host)";
    warn("helper::net", forged);
    info("helper", "next");
    const auto text = wait_for_lines(2);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_TRUE(lines[0].ends_with(
        " WARN helper::net: invalid ICE server URL stun:host\\r\\n2026-01-01T00:00:00.000000Z  "
        "INFO helper: FORGED LINE\\u001b[2K\\u0007\\u0000 (bad host)"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" INFO helper: next")) << lines[1];
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
    }
}

TEST_F(LogFileTest, EmptyFilterWritesNothing) {
    auto file = open_log_file(dir_);
    ASSERT_TRUE(file);
    auto writer = LogWriter::start(std::move(*file));
    ASSERT_TRUE(writer);
    install_pipeline(LogFilter::from_variable(""), *writer);
    EXPECT_EQ(library_ceiling(), std::nullopt);
    error("helper", "not written");
    // A line written straight to the writer shows that it ran, and is the only one.
    (*writer)->write("marker\n");
    // The error call came before the marker, so if the filter had let it through, it would stand
    // first in this text.
    EXPECT_EQ(wait_for_lines(1), "marker\n");
}

}  // namespace
}  // namespace helper::logging
