#include "common/sequence_checker.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace helper {
namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

Strand strand_of(asio::io_context& context) {
    return Strand(asio::any_io_executor(context.get_executor()));
}

void guarded_method(const SequenceChecker& checker) {
    NORV_DCHECK_ON_SEQUENCE(checker);
}

void on_another_thread(const SequenceChecker& checker) {
    std::thread([&checker] { guarded_method(checker); }).join();
}

// Runs each handler on the strand by a thread of its own, started for that run and kept
// until the end (so that no two runs share a thread id): the strand moves between threads as
// it does between a pool's threads.
class StrandRuns {
  public:
    explicit StrandRuns(asio::io_context& context) : context_(context) {}
    ~StrandRuns() {
        release_.count_down();
        runners_.clear();  // joins
    }

    template <class Handler>
    std::thread::id run(const Strand& strand, Handler handler) {
        std::thread::id ran_on;
        asio::post(strand, [&] {
            ran_on = std::this_thread::get_id();
            handler();
        });
        context_.restart();
        std::latch finished(1);
        runners_.emplace_back([this, &finished] {
            context_.run();
            finished.count_down();
            release_.wait();
        });
        finished.wait();
        return ran_on;
    }

  private:
    asio::io_context& context_;
    std::latch release_{1};
    std::vector<std::jthread> runners_;
};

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
    Strand strand = strand_of(context);
    SequenceChecker checker;
    checker.bind_to_strand(strand);

    std::set<std::thread::id> threads;
    StrandRuns runs(context);
    for (int run = 0; run < 3; ++run) {
        bool valid = false;
        threads.insert(runs.run(strand, [&] {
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
    Strand strand = strand_of(context);
    Strand other = strand_of(context);
    SequenceChecker checker;
    checker.bind_to_strand(strand);
    // A handler of another strand on the same context, and a plain thread.
    EXPECT_DEATH(StrandRuns(context).run(other, [&] { guarded_method(checker); }),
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
