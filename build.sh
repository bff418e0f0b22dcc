#!/usr/bin/env bash
# One entry point for the quick start:
#   ./build.sh demo    build everything (Release), install the VST3 into ~/.vst3, render the demo clip
#   ./build.sh test    build with AddressSanitizer and run the whole test suite under CTest
#   ./build.sh bench   build (Release) and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

./setup.sh "${1:-}"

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
        # Install the plug-in where Linux hosts look for VST3s, then render the demo clip through
        # the installed copy at the default settings and at full drive.
        bundle="Velmora Drive Pedal.vst3"
        mkdir -p "$HOME/.vst3"
        rm -rf "$HOME/.vst3/$bundle"
        cp -R "build/release/pedal/VelmoraDrivePedal_artefacts/Release/VST3/$bundle" "$HOME/.vst3/"
        out="$PWD/build/release/demo"
        ./build/release/tools/demo_clip/velmora_demo_clip "$out/clip.wav"
        host=./build/release/tools/host/velmora_host
        "$host" --plugin "$HOME/.vst3/$bundle" --input "$out/clip.wav" --output "$out/clip_pedal_default.wav"
        "$host" --plugin "$HOME/.vst3/$bundle" --input "$out/clip.wav" --output "$out/clip_pedal_drive1.wav" \
            --set pedal_drive=1
        echo
        echo "plug-in installed: $HOME/.vst3/$bundle"
        echo "demo clip (dry):   $out/clip.wav"
        echo "through the pedal: $out/clip_pedal_default.wav (default settings)"
        echo "                   $out/clip_pedal_drive1.wav (drive 1)"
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
