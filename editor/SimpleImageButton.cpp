/*
 * Paints its own image member, fitted and centred with its proportions kept, in place of
 * ImageButton's state pictures; disabled means half opacity.
 */
#include "editor/SimpleImageButton.h"

SimpleImageButton::SimpleImageButton()
    : juce::ImageButton(juce::String())
{
}

void SimpleImageButton::paint(juce::Graphics& g)
{
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);

    const auto area = isMouseOver() ? getLocalBounds() : getLocalBounds().reduced(1);
    g.drawImageWithin(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                      juce::RectanglePlacement::centred);
}
