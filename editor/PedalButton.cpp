/*
 * Starts the switch in the on state and draws the picture chosen by the mouse button, centred and
 * scaled to fit with its proportions kept.
 */
#include "editor/PedalButton.h"

PedalButton::PedalButton(juce::Image p1, juce::Image p2, juce::Image p3, juce::Image p4)
    : picture1(std::move(p1))
    , picture2(std::move(p2))
    , picture3(std::move(p3))
    , picture4(std::move(p4))
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setToggleState(true, juce::sendNotification);
}

void PedalButton::paint(juce::Graphics& g)
{
    const auto& picture = isMouseButtonDown() ? picture2 : picture1;
    g.drawImageWithin(picture, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
}
