#include "DemoPhrase.h"
#include "PluckedString.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace DemoPhrase
{
namespace
{
constexpr double beatSeconds = 60.0 / beatsPerMinute;
constexpr double strumSeconds = 0.012;
constexpr double totalBeats = 16.0;

void strum(std::vector<Note>& out, double beat, double length, std::initializer_list<int> chord,
           float velocity)
{
    int string = 0;
    for (int note : chord)
    {
        // A downstroke: low string first, each later one a little later and a little softer.
        out.push_back(
            {beat + string * strumSeconds / beatSeconds, length, note, velocity * (1.0f - 0.05f * string)});
        ++string;
    }
}
} // namespace

std::vector<Note> notes()
{
    std::vector<Note> out;

    // Bar 1: an eighth-note run up the E minor pentatonic scale and back.
    const int run[] = {52, 55, 57, 59, 62, 59, 57, 55};
    for (int i = 0; i < 8; ++i)
        out.push_back({0.5 * i, 0.5, run[i], i % 2 == 0 ? 0.9f : 0.75f});

    // Bar 2: the answer, falling to the low E.
    out.push_back({4.0, 1.0, 57, 0.95f});
    out.push_back({5.0, 0.5, 55, 0.8f});
    out.push_back({5.5, 0.5, 52, 0.8f});
    out.push_back({6.0, 0.5, 50, 0.85f});
    out.push_back({6.5, 1.5, 52, 0.95f});

    // Bar 3: power chords, the second E palm-muted.
    strum(out, 8.0, 1.5, {40, 47, 52}, 1.0f);
    strum(out, 9.5, 0.25, {40, 47, 52}, 0.7f);
    strum(out, 10.0, 1.0, {43, 50, 55}, 0.95f);
    strum(out, 11.0, 1.0, {45, 52, 57}, 0.95f);

    // Bar 4: the open E minor chord rings out.
    strum(out, 12.0, 3.9, {40, 47, 52, 55, 59, 64}, 1.0f);

    std::sort(out.begin(), out.end(), [](const Note& a, const Note& b) { return a.startBeat < b.startBeat; });
    return out;
}

double lengthSeconds()
{
    return totalBeats * beatSeconds;
}

double frequencyOf(int midiNote)
{
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

std::vector<float> render(double sampleRate)
{
    const auto length = static_cast<size_t>(std::lround(lengthSeconds() * sampleRate));
    std::vector<float> mix(length, 0.0f);

    std::uint32_t seed = 1;
    for (const auto& note : notes())
    {
        const auto frequency = frequencyOf(note.midiNote);
        PluckedString::Pluck pluck;
        pluck.frequency = frequency;
        pluck.velocity = note.velocity;
        pluck.pickPosition = 0.12 + 0.02 * (seed % 4);
        pluck.decaySeconds = 7.0 * std::pow(110.0 / frequency, 0.4);
        pluck.seed = seed++;
        PluckedString string(sampleRate, pluck);

        const auto start = static_cast<size_t>(std::lround(note.startBeat * beatSeconds * sampleRate));
        const auto release =
            start + static_cast<size_t>(std::lround(note.lengthBeats * beatSeconds * sampleRate));
        // After the release the string still sounds while the finger lifts (60 dB in 80 ms).
        const auto end = std::min(length, release + static_cast<size_t>(0.4 * sampleRate));
        for (size_t n = start; n < end; ++n)
        {
            if (n == release)
                string.damp(0.08);
            mix[n] += string.next();
        }
    }

    float peak = 1.0e-9f;
    for (float sample : mix)
        peak = std::max(peak, std::abs(sample));
    const auto gain = static_cast<float>(peakLevel) / peak;

    // A short fade at the very end, so the last sample is silent.
    const auto fade = std::min(length, static_cast<size_t>(0.05 * sampleRate));
    for (size_t n = 0; n < length; ++n)
    {
        const auto toEnd = length - 1 - n;
        mix[n] *= gain * (toEnd < fade ? static_cast<float>(toEnd) / static_cast<float>(fade) : 1.0f);
    }
    return mix;
}
} // namespace DemoPhrase
