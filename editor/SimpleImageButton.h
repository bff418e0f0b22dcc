#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An icon button that grows its picture by a pixel on every side while the mouse is over it.
class SimpleImageButton : public juce::ImageButton
{
public:
    SimpleImageButton();

    void paint(juce::Graphics&) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SimpleImageButton)
};
