#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Draws every picture the editor embeds. Coordinates are pixels of the 595 x 1080 backgrounds,
// twice the editor's design units, so that each widget lands on its painted position.
namespace artwork
{
struct Picture
{
    juce::String fileName;
    juce::Image image;
};

// Where the editor puts its controls, in background pixels.
inline const juce::Rectangle<int> driveKnobArea{174, 390, 84, 100};
inline const juce::Rectangle<int> levelKnobArea{340, 314, 84, 100};
inline const juce::Rectangle<int> gateKnobArea{340, 464, 84, 100};
inline const juce::Rectangle<int> footswitchArea{230, 680, 130, 210};
inline const juce::Rectangle<int> midsSwitchArea{384, 158, 74, 88};

// Knob strips: 10 x 10 frames of 85 x 100, the knob's centre at this point of each frame and its
// pointer at this angle (clockwise from twelve o'clock) in frame 0 and the negative in frame 99.
constexpr int frameWidth = 85;
constexpr int frameHeight = 100;
constexpr int stripColumns = 10;
constexpr int stripRows = 10;
constexpr float knobCentreX = 42.5f;
constexpr float knobCentreY = 44.0f;
constexpr float pointerStartDegrees = -150.0f;
constexpr float pointerSweepDegrees = 300.0f;

// Pointer angle in radians of frame `index` (0 to 99), clockwise from twelve o'clock.
inline float pointerAngle(int index)
{
    const int last = stripColumns * stripRows - 1;
    return juce::degreesToRadians(pointerStartDegrees +
                                  pointerSweepDegrees * index / static_cast<float>(last));
}

// All eleven pictures, named as they are stored under resources/images.
std::vector<Picture> renderAll();
} // namespace artwork
