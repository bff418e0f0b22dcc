/*
 * Shows a slider as a picture from a film strip: paint turns the value into a proportion of the
 * range, then into a frame index, and draws that frame from the strip that the active flag
 * selects.
 */
#include "editor/ImageRotary.h"

#include <cmath>

ImageRotary::ImageRotary(const void* data1, int size1, const void* data2, int size2, const void* data3,
                         int size3, const void* data4, int size4)
    : set1(data1, size1)
    , set2(data2, size2)
    , set3(data3, size3)
    , set4(data4, size4)
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setNumDecimalPlacesToDisplay(2);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setPopupDisplayEnabled(true, true, nullptr, -1);
    setScrollWheelEnabled(true);
    setLookAndFeel(&lookAndFeel);
}

ImageRotary::~ImageRotary()
{
    // The look-and-feel is a member and is destroyed before the Slider base, which must not keep a
    // pointer to it.
    setLookAndFeel(nullptr);
}

void ImageRotary::paint(juce::Graphics& g)
{
    // The slider's skew is carried over so that the picture follows the same curve as the drag.
    const juce::NormalisableRange<float> range(static_cast<float>(getMinimum()),
                                               static_cast<float>(getMaximum()), 0.0f,
                                               static_cast<float>(getSkewFactor()), isSymmetricSkew());
    const float proportion = range.convertTo0to1(static_cast<float>(getValue()));
    // With 10 x 10 frames, a proportion of 0.5 gives 49.5, rounded to frame 50; the ends give 0
    // and 99. The knob's columns and rows must match those of its strips.
    const int index = static_cast<int>(std::round(static_cast<double>(columns * rows - 1) * proportion));

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const auto frame = active ? set1.getFrame(index) : set2.getFrame(index);
    g.drawImageWithin(frame, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
}

juce::String ImageRotary::getTextFromValue(double value)
{
    const int decimals = getNumDecimalPlacesToDisplay();
    const auto text = decimals == 0 ? juce::String(std::round(value)) : juce::String(value, decimals);
    return text + suffix;
}
