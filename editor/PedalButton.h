#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The footswitch: shows the pressed picture while a mouse button is held on it and the resting one
// otherwise. Its on/off state shows through the editor's background, not here.
class PedalButton : public juce::ToggleButton
{
public:
    PedalButton(juce::Image picture1, juce::Image picture2, juce::Image picture3, juce::Image picture4);

    void paint(juce::Graphics&) override;

    juce::Image picture1;
    juce::Image picture2;
    juce::Image picture3;
    juce::Image picture4;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PedalButton)
};
