#pragma once

#include <vector>

// The demo clip: a ten-second electric-guitar phrase of 16 beats at 96 bpm (a minor-pentatonic
// run, a falling answer, strummed power chords and a ringing E minor chord), played on plucked
// strings and written as a dry, mono guitar signal peaking at -6 dBFS.
namespace DemoPhrase
{
struct Note
{
    double startBeat;
    double lengthBeats;
    int midiNote;
    float velocity;
};

constexpr double beatsPerMinute = 96.0;
constexpr double peakLevel = 0.5;

// Every note of the phrase in time order; a strummed chord is one note per string, a few
// milliseconds apart.
std::vector<Note> notes();

double lengthSeconds();

double frequencyOf(int midiNote);

// The phrase, mono, at the given sample rate.
std::vector<float> render(double sampleRate);
} // namespace DemoPhrase
