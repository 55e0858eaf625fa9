#include "common/error.h"

#include <gtest/gtest.h>

namespace helper {
namespace {

TEST(ErrorTest, ChainIsShownOutermostFirst) {
    Error error = Error("access denied").context("inner step").context("outer step");
    EXPECT_EQ(error.full_text(), "outer step: inner step: access denied");
    EXPECT_EQ(error.outermost(), "outer step");
    EXPECT_EQ(error.cause(), "access denied");
    EXPECT_EQ(Error("alone").full_text(), "alone");
    // An empty part still takes its place in the chain.
    EXPECT_EQ(Error("").context("step").full_text(), "step: ");
}

TEST(ErrorTest, WithContextWrapsOnlyFailures) {
    Result<int> ok = 5;
    EXPECT_EQ(*with_context(ok, "never shown"), 5);
    Result<int> bad = fail("cause");
    EXPECT_EQ(with_context(bad, "step").error().full_text(), "step: cause");
}

}  // namespace
}  // namespace helper
