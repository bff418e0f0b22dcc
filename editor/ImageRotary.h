#pragma once

#include "editor/FilmStrip.h"
#include "editor/QuillfenLookAndFeel.h"

// A rotary knob that shows the film-strip frame for its current value.
class ImageRotary : public juce::Slider
{
public:
    ImageRotary(const void* data1, int size1, const void* data2, int size2, const void* data3, int size3,
                const void* data4, int size4);
    ~ImageRotary() override;

    void paint(juce::Graphics&) override;
    juce::String getTextFromValue(double value) override;

    FilmStrip set1;
    FilmStrip set2;
    FilmStrip set3;
    FilmStrip set4;
    // Chooses set1 (true) or set2 (false); the owner writes it and repaints.
    bool active = true;
    QuillfenLookAndFeel lookAndFeel;
    juce::String suffix;
    int columns = 10;
    int rows = 10;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageRotary)
};
