#pragma once

// Checks, in debug builds, that a method runs where its comment says it does: on the one
// thread that owns the object, or on its strand.
//
//   SequenceChecker sequence_;             // a member of the owning object
//   NORV_DCHECK_ON_SEQUENCE(sequence_);    // at the top of each method it guards
//
// The checker binds to the first thread that checks it. bind_to_strand() binds it to an
// Asio strand instead: a strand's handlers may run on any thread of its pool, one at a time,
// so the check there is the strand's own running_in_this_thread(). detach() forgets the
// binding, for an object handed to another thread; the next check binds again.
//
// A failed check writes one line naming the method ("sequence check failed in <method>
// (<file>:<line>): ...") to stderr and the log, then aborts. Without debug checks (NDEBUG,
// as in the release and RelWithDebInfo builds) the checker is empty and the check is
// compiled to nothing.

#if !defined(NDEBUG)
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#endif

namespace helper {

#if !defined(NDEBUG)

class SequenceChecker {
  public:
    SequenceChecker() = default;
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;

    // True on the bound thread or inside the bound strand; binds an unbound checker to the
    // calling thread.
    bool called_on_valid_sequence() const;

    // Aborts with the line naming `where` when called_on_valid_sequence() is false.
    void check(std::source_location where) const;

    template <class Strand>
    void bind_to_strand(const Strand& strand) {
        std::lock_guard lock(mutex_);
        thread_.reset();
        on_strand_ = [strand] { return strand.running_in_this_thread(); };
    }

    void detach();

  private:
    mutable std::mutex mutex_;
    mutable std::optional<std::thread::id> thread_;
    std::function<bool()> on_strand_;
};

#define NORV_DCHECK_ON_SEQUENCE(checker) (checker).check(std::source_location::current())

#else

class SequenceChecker {
  public:
    SequenceChecker() = default;
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;

    bool called_on_valid_sequence() const { return true; }
    template <class Strand>
    void bind_to_strand(const Strand& /*strand*/) {}
    void detach() {}
};

// Names the checker (so that a misspelt one still fails to compile) without evaluating it.
#define NORV_DCHECK_ON_SEQUENCE(checker) static_cast<void>(sizeof(checker))

#endif

}  // namespace helper
