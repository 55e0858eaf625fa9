/*
 * Checks that GStreamer's messages arrive at the log destination under "gstreamer::" and their
 * category name. The file pipeline is installed first for the ceiling it sets, and a destination
 * that collects events then takes its place.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "main/gst_log.h"
#include "main/log_filter.h"
#include "main/log_writer.h"
#include "main/logging_setup.h"

namespace helper::logging {
namespace {

GST_DEBUG_CATEGORY_STATIC(test_category);

struct Event {
    Level level;
    std::string target;
    std::string message;
    // Lets the final check compare whole lists, order included.
    bool operator==(const Event&) const = default;
};

TEST(GstLogTest, GStreamerLinesReachThePipelineUnderTheirCategory) {
    // The pipeline's ceiling decides GStreamer's own threshold; the filter decides each line.
    const auto dir = std::filesystem::temp_directory_path() / "norv-gst-log-test";
    auto file = open_log_file(dir);
    ASSERT_TRUE(file);
    std::filesystem::remove_all(dir);  // the open file stays usable
    auto writer = LogWriter::start(std::move(*file));
    ASSERT_TRUE(writer);
    // The test's category may log up to info and other targets only errors, so the ceiling is
    // info.
    install_pipeline(*LogFilter::parse("gstreamer::norvtest=info,error"), *writer);

    std::vector<Event> events;
    const auto filter = *LogFilter::parse("gstreamer::norvtest=info,error");
    // Replaces the destination but leaves the ceiling as it was. The lambda refers to locals, so
    // it is removed again at the end of the test.
    set_destination([&](Level level, std::string_view target, std::string_view message) {
        if (filter.allows(level, target)) {
            events.push_back({level, std::string(target), std::string(message)});
        }
    });

    gst_init(nullptr, nullptr);
    GST_DEBUG_CATEGORY_INIT(test_category, "norvtest", 0, "test");
    route_gstreamer_log();
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_INFO);

    GST_CAT_WARNING(test_category, "warned %d", 1);
    GST_CAT_INFO(test_category, "informed");
    GST_CAT_DEBUG(test_category, "below the ceiling");
    // A warning passes the info threshold, but the filter lets this category through only for
    // errors, so the error below is kept and this line is not.
    GST_CAT_WARNING(GST_CAT_DEFAULT, "other category");
    GST_CAT_ERROR(GST_CAT_DEFAULT, "other error");

    EXPECT_EQ(events, (std::vector<Event>{
                          {Level::Warn, "gstreamer::norvtest", "warned 1"},
                          {Level::Info, "gstreamer::norvtest", "informed"},
                          {Level::Error, "gstreamer::default", "other error"},
                      }));
    set_destination({});
}

}  // namespace
}  // namespace helper::logging
