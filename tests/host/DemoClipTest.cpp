// The demo clip's plucked strings sound at the pitch of their notes, and the phrase is a usable clip.
#include "DemoPhrase.h"
#include "PluckedString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

// Fundamental from the normalised autocorrelation: the shortest lag whose peak comes within 10 % of
// the highest one (longer lags repeat it at multiples of the period), refined by a parabola.
double estimatePitch(const std::vector<float>& x, size_t start, size_t window)
{
    // At 44100 Hz the lags run from 29 to 735 samples, about 1500 Hz down to 60 Hz. The tested
    // notes, roughly 82 to 659 Hz, lie well inside.
    const int minLag = static_cast<int>(rate / 1500.0), maxLag = static_cast<int>(rate / 60.0);
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    // One lag beyond each end is computed because the peak search reads both neighbours. The
    // signal must therefore hold at least start + window + maxLag + 1 samples.
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t n = start; n < start + window; ++n)
        {
            const double a = x[n], b = x[n + static_cast<size_t>(lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        // Dividing by the energy of both windows keeps the string's decay from lowering the longer
        // lags. The tiny constant turns silence into 0 rather than 0/0.
        r[static_cast<size_t>(lag)] = xy / std::sqrt(xx * yy + 1e-30);
    }

    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[static_cast<size_t>(lag)]);

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double a = r[static_cast<size_t>(lag - 1)], b = r[static_cast<size_t>(lag)],
                     c = r[static_cast<size_t>(lag + 1)];
        // Whole lags are too coarse for the test: at 659 Hz the period is about 67 samples, and
        // one sample more or less is some 26 cents. The parabola moves the peak towards the higher
        // neighbour: a = 0.90, b = 1.00, c = 0.95 gives 0.5 * -0.05 / -0.15, so about 0.17 is
        // added to the lag.
        if (b >= a && b >= c && b > 0.9 * best)
            return rate / (lag + 0.5 * (a - c) / (a - 2.0 * b + c));
    }
    // With no peak found the result is 0, whose logarithm in the caller is minus infinity, so the
    // tolerance check fails.
    return 0.0;
}

class PluckedStringPitch : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P(PluckedStringPitch, SoundsAtTheNotesEqualTemperedFrequency)
{
    // MIDI note 69 is A at 440 Hz and each semitone is a factor of 2^(1/12); note 40 gives 440 *
    // 2^(-29/12), about 82.4 Hz.
    const double expected = 440.0 * std::pow(2.0, (GetParam() - 69) / 12.0);
    PluckedString::Pluck pluck;
    pluck.frequency = expected;
    // Seeding with the note number gives each note its own seed, the same on every run.
    pluck.seed = static_cast<std::uint32_t>(GetParam());
    PluckedString string(rate, pluck);

    std::vector<float> out(static_cast<size_t>(0.5 * rate));
    for (auto& sample : out)
        sample = string.next();

    // The first 50 ms, with the attack, are skipped and the next 200 ms measured; even with the
    // longest lag added this stays inside the half second rendered above.
    const double measured =
        estimatePitch(out, static_cast<size_t>(0.05 * rate), static_cast<size_t>(0.2 * rate));
    // The error is in cents, hundredths of a semitone, so the tolerance is equally strict for
    // every note; at 440 Hz one cent is about 0.25 Hz.
    EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 1.0)
        << measured << " Hz for " << expected << " Hz";
}

// From the low E string to the high E at the 12th fret.
INSTANTIATE_TEST_SUITE_P(Notes, PluckedStringPitch, ::testing::Values(40, 45, 50, 55, 59, 64, 69, 76),
                         [](const auto& info) { return "Midi" + std::to_string(info.param); });

TEST(DemoPhrase, IsTenSecondsOfGuitarPeakingAtMinusSixDecibels)
{
    for (const double sampleRate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(sampleRate);
        const auto clip = DemoPhrase::render(sampleRate);
        ASSERT_EQ(clip.size(), static_cast<size_t>(std::lround(10.0 * sampleRate)));

        float highest = 0.0f;
        for (float sample : clip)
        {
            ASSERT_TRUE(std::isfinite(sample));
            highest = std::max(highest, std::abs(sample));
        }
        // An amplitude of 0.5 is 20 * log10(0.5), about -6.02 dB.
        EXPECT_NEAR(highest, 0.5f, 1e-6f);
        EXPECT_EQ(clip.back(), 0.0f);

        // Something sounds in every beat.
        const auto beat = static_cast<size_t>(60.0 / DemoPhrase::beatsPerMinute * sampleRate);
        // Only whole beats are measured; a shorter remainder at the end of the clip is left out.
        for (size_t start = 0; start + beat <= clip.size(); start += beat)
        {
            double sum = 0.0;
            for (size_t n = start; n < start + beat; ++n)
                sum += clip[n] * clip[n];
            EXPECT_GT(std::sqrt(sum / beat), 0.002) << "beat at " << start / sampleRate << " s";
        }
    }
}

TEST(DemoPhrase, NotesFollowOneAnotherWithinTheClip)
{
    const auto notes = DemoPhrase::notes();
    ASSERT_FALSE(notes.empty());
    // Seconds times beats per minute over 60 gives beats: 10 s at 120 per minute would be 20.
    const double beats = DemoPhrase::lengthSeconds() * DemoPhrase::beatsPerMinute / 60.0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_GE(notes[i].startBeat, 0.0);
        EXPECT_LE(notes[i].startBeat + notes[i].lengthBeats, beats);
        EXPECT_GE(notes[i].midiNote, 40); // nothing below the low E string
        if (i > 0)
        {
            // Equal starts are allowed, so notes may sound together as a chord, and overlapping
            // lengths pass as well.
            EXPECT_GE(notes[i].startBeat, notes[i - 1].startBeat);
        }
    }
}
