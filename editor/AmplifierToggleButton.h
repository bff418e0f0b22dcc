/*
 * Adds four pictures and its own drawing to the toggle button whose hover bubble it inherits; the
 * bubble appears only once onText and offText are both set.
 */
#pragma once

#include "editor/PopupDisplayToggleButton.h"

// The mids lever switch: picture1 while on, picture2 while off.
class AmplifierToggleButton : public PopupDisplayToggleButton
{
public:
    AmplifierToggleButton(juce::Image picture1, juce::Image picture2, juce::Image picture3,
                          juce::Image picture4);

    void paint(juce::Graphics&) override;

    juce::Image picture1;
    juce::Image picture2;
    juce::Image picture3;
    juce::Image picture4;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AmplifierToggleButton)
};
