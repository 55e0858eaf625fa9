#!/usr/bin/env bash
# Builds the server message fuzzer (libFuzzer driver, GCC with ASan and UBSan) into $1,
# default build-fuzz beside the repository's other build folders. Not part of the normal build.
# Run: build-fuzz/parse_server_message_fuzzer -max_total_time=300 -dict=protocol/fuzz/json.dict \
#          build-fuzz/corpus protocol/fuzz/seeds
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build-fuzz}"
fuzzer_lib="$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | sort -V | tail -1)"
mkdir -p "$out/obj" "$out/corpus"

sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
common=(-std=c++23 -O1 -g "${sanitize[@]}" -I"$root/protocol/include" -I"$root/protocol/src")
coverage=(-fsanitize-coverage=trace-pc,trace-cmp)

objects=()
pids=()
for src in "$root"/protocol/src/*.cpp "$here/parse_server_message_fuzzer.cpp"; do
    obj="$out/obj/$(basename "${src%.cpp}").o"
    if [[ ! "$obj" -nt "$src" ]] || [[ -n "$(find "$root/protocol/include" "$root/protocol/src" -newer "$obj" -name '*.h')" ]]; then
        g++ "${common[@]}" "${coverage[@]}" -c "$src" -o "$obj" &
        pids+=($!)
    fi
    objects+=("$obj")
done
for pid in "${pids[@]}"; do wait "$pid"; done
g++ "${common[@]}" -c "$here/coverage_counters.cpp" -o "$out/obj/coverage_counters.o"

# libFuzzer only stubs GCC's trace-pc callback (it exits); weaken it so ours counts instead.
objcopy --weaken-symbol=__sanitizer_cov_trace_pc "$fuzzer_lib" "$out/obj/libfuzzer.a"

g++ "${sanitize[@]}" -o "$out/parse_server_message_fuzzer" "$out/obj/coverage_counters.o" \
    "${objects[@]}" "$out/obj/libfuzzer.a" -lfmt -lpthread
echo "$out/parse_server_message_fuzzer"
