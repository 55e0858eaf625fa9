// Edge coverage for libFuzzer from code that GCC instruments with -fsanitize-coverage=trace-pc.
// GCC has no inline 8-bit counters, so each call site's return address is hashed into a
// counter table that libFuzzer reads as if the compiler had made it. This file itself must be
// built without coverage instrumentation.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t COUNTERS = std::size_t{1} << 18;
alignas(64) std::uint8_t counters[COUNTERS];

struct Registration {
    Registration() { __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS); }
};
[[gnu::init_priority(101)]] Registration registration;

}  // namespace

extern "C" {

void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 18)) & (COUNTERS - 1)];
}

// GCC also reports floating-point comparisons, which libFuzzer does not take.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
