/*
 * Draws the switch from the toggle state, the inverted flag and the component's size, at half
 * opacity when disabled.
 */
#include "editor/SmallToggle.h"

#include "editor/QuillfenLookAndFeel.h"

SmallToggle::SmallToggle()
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SmallToggle::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const auto corner = static_cast<float>(getHeight() / 2);

    g.setColour(QuillfenColours::cream);
    if (!isEnabled())
        g.setOpacity(0.5f);

    // Works as an exclusive or: an inverted switch whose toggle is off shows on.
    const bool shownOn = getToggleState() != inverted;

    if (shownOn)
    {
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, corner);
        // Setting the colour restores full opacity: the knob stays opaque when disabled.
        g.setColour(QuillfenColours::darkGrey);
        // At 30 x 15 the knob is 11 wide and starts at x = 17, leaving 2 units on the right.
        g.fillEllipse(w - 2.0f - (h - 4.0f), 2.0f, h - 4.0f, h - 4.0f);
    }
    else
    {
        g.drawRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, corner, 2.0f);
        g.fillEllipse(3.0f, 3.0f, h - 6.0f, h - 6.0f);
    }
}
