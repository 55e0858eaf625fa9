#include "common/sequence_checker.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace helper {
namespace {

namespace asio = boost::asio;

void guarded_method(const SequenceChecker& checker) {
    NORV_DCHECK_ON_SEQUENCE(checker);
}

void on_another_thread(const SequenceChecker& checker) {
    std::thread([&checker] { guarded_method(checker); }).join();
}

// Runs the handler on the strand by a thread of its own, started for this run: each call
// runs on a different thread, as a pool's threads take turns at a strand.
template <class Handler>
std::thread::id run_on_strand_in_new_thread(asio::io_context& context,
                                            const asio::strand<asio::any_io_executor>& strand,
                                            Handler handler) {
    std::thread::id ran_on;
    asio::post(strand, [&] {
        ran_on = std::this_thread::get_id();
        handler();
    });
    context.restart();
    std::thread([&context] { context.run(); }).join();
    return ran_on;
}

class SequenceCheckerDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(NDEBUG)
        GTEST_SKIP() << "checks are compiled out of this build";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST(SequenceCheckerTest, OwnerThreadPassesAfterBindingAndAfterDetach) {
    SequenceChecker checker;
    EXPECT_TRUE(checker.called_on_valid_sequence());  // binds here
    guarded_method(checker);
    EXPECT_TRUE(checker.called_on_valid_sequence());

    // Detached, it binds to the next thread that checks it; the old owner is then a stranger.
    checker.detach();
    bool bound_there = false;
    bool still_there = false;
    std::thread([&] {
        bound_there = checker.called_on_valid_sequence();
        still_there = checker.called_on_valid_sequence();
    }).join();
    EXPECT_TRUE(bound_there);
    EXPECT_TRUE(still_there);
#if !defined(NDEBUG)
    EXPECT_FALSE(checker.called_on_valid_sequence());
#endif
}

TEST(SequenceCheckerTest, StrandBindingPassesOnEveryThreadThatRunsTheStrand) {
    asio::io_context context;
    asio::strand<asio::any_io_executor> strand(context.get_executor());
    SequenceChecker checker;
    checker.bind_to_strand(strand);

    std::set<std::thread::id> threads;
    for (int run = 0; run < 3; ++run) {
        bool valid = false;
        threads.insert(run_on_strand_in_new_thread(context, strand, [&] {
            valid = checker.called_on_valid_sequence();
            guarded_method(checker);
        }));
        EXPECT_TRUE(valid) << "run " << run;
    }
    EXPECT_EQ(threads.size(), 3u);
#if !defined(NDEBUG)
    // Outside the strand, even on a thread that has run it, the check fails.
    EXPECT_FALSE(checker.called_on_valid_sequence());
#endif
}

TEST_F(SequenceCheckerDeathTest, AnotherThreadAbortsNamingTheMethod) {
    SequenceChecker checker;
    guarded_method(checker);
    EXPECT_DEATH(on_another_thread(checker),
                 "sequence check failed in [^\n]*guarded_method[^\n]*sequence_checker_test.cpp:"
                 "[0-9]+\\): called on another thread than its own");
}

TEST_F(SequenceCheckerDeathTest, OffTheStrandAborts) {
    asio::io_context context;
    asio::strand<asio::any_io_executor> strand(context.get_executor());
    asio::strand<asio::any_io_executor> other(context.get_executor());
    SequenceChecker checker;
    checker.bind_to_strand(strand);
    // A handler of another strand on the same context, and a plain thread.
    EXPECT_DEATH(run_on_strand_in_new_thread(context, other, [&] { guarded_method(checker); }),
                 "guarded_method.*called outside its strand");
    EXPECT_DEATH(guarded_method(checker), "guarded_method.*called outside its strand");
}

#if defined(NDEBUG)
TEST(SequenceCheckerTest, ReleaseBuildsCheckNothing) {
    static_assert(std::is_empty_v<SequenceChecker>);
    SequenceChecker checker;
    guarded_method(checker);
    on_another_thread(checker);  // would abort with checks compiled in
    EXPECT_TRUE(checker.called_on_valid_sequence());
}
#endif

}  // namespace
}  // namespace helper
