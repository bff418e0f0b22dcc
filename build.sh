#!/usr/bin/env bash
# One entry point for the quick start:
#   ./build.sh demo    build everything (Release) and run the demo
#   ./build.sh test    build with AddressSanitizer and run the whole test suite under CTest
#   ./build.sh bench   build (Release) and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

./setup.sh

jobs=$(nproc)
generator=()
if command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi

configure_release() {
    cmake -S . -B build/release "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF
    cmake --build build/release -j "$jobs"
}

case "${1:-}" in
    demo)
        configure_release
        ./build/release/tools/engine_demo/engine_demo
        ;;
    test)
        # The test build may talk plain http, to the tests' own server on 127.0.0.1.
        cmake -S . -B build/test "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON \
            -DVELMORA_BUILD_BENCHMARKS=OFF -DVELMORA_ALLOW_PLAIN_HTTP=ON
        cmake --build build/test -j "$jobs"
        ctest --test-dir build/test --output-on-failure -j "$jobs"
        ;;
    bench)
        configure_release
        for b in build/release/bench/*_bench; do
            "$b"
        done
        ;;
    *)
        echo "usage: $0 demo|test|bench" >&2
        exit 2
        ;;
esac
