#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A code-drawn slide switch: a filled cream track with a dark knob on the right when shown on, a
// cream outline with a cream knob on the left when shown off.
class SmallToggle : public juce::ToggleButton
{
public:
    SmallToggle();

    void paint(juce::Graphics&) override;

    // Shows the opposite of the toggle state.
    bool inverted = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SmallToggle)
};
