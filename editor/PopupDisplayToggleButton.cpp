/*
 * Shows the text for a button's state in a desktop bubble. mouseEnter creates the bubble,
 * buttonClicked refreshes its text and mouseExit deletes it, so a null bubble means that none is
 * showing. The button registers as its own listener to learn of clicks.
 */
#include "editor/PopupDisplayToggleButton.h"

#include <cmath>

PopupDisplayToggleButton::PopupDisplayComponent::PopupDisplayComponent(PopupDisplayToggleButton& ownerButton)
    : font(ownerButton.getLookAndFeel().getPopupMenuFont())
    , owner(ownerButton)
{
    setAlwaysOnTop(true);
    setAllowedPlacement(juce::BubbleComponent::above | juce::BubbleComponent::below);
    // A desktop window has no parent to inherit a look-and-feel from, so the button's is passed
    // on.
    setLookAndFeel(&owner.getLookAndFeel());
    setPosition(&owner);
}

void PopupDisplayToggleButton::PopupDisplayComponent::setPopupText(const juce::String& newText)
{
    text = newText;
    // setPosition asks getContentSize for the size, so the new text must already be stored.
    setPosition(&owner);
    repaint();
}

void PopupDisplayToggleButton::PopupDisplayComponent::getContentSize(int& width, int& height)
{
    // Rounded up so that the text is not cut: a width of 41.3 gives 42 + 18 = 60. A font height of
    // 20 gives 32.
    width = static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 18;
    height = static_cast<int>(font.getHeight() * 1.6f);
}

void PopupDisplayToggleButton::PopupDisplayComponent::paintContent(juce::Graphics& g, int width, int height)
{
    g.setColour(owner.findColour(juce::TooltipWindow::textColourId));
    g.setFont(font);
    g.drawFittedText(text, 0, 0, width, height, juce::Justification::centred, 1);
}

void PopupDisplayToggleButton::PopupDisplayComponent::timerCallback()
{
    stopTimer();
}

PopupDisplayToggleButton::PopupDisplayToggleButton()
{
    addListener(this);
}

PopupDisplayToggleButton::~PopupDisplayToggleButton()
{
    removeListener(this);
    // The bubble refers to this button, so it is deleted while the button still exists.
    bubble.reset();
}

const juce::String& PopupDisplayToggleButton::textForState() const
{
    return getToggleState() ? onText : offText;
}

void PopupDisplayToggleButton::mouseEnter(const juce::MouseEvent&)
{
    // Deliberately not forwarded to the button: hovering does not change its over state.
    if (onText.isEmpty() || offText.isEmpty())
        return;

    bubble.reset();
    bubble = std::make_unique<PopupDisplayComponent>(*this);
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary |
                         juce::ComponentPeer::windowIgnoresMouseClicks);
    bubble->setPopupText(textForState());
    bubble->setVisible(true);
}

void PopupDisplayToggleButton::mouseExit(const juce::MouseEvent&)
{
    bubble.reset();
}

void PopupDisplayToggleButton::buttonClicked(juce::Button*)
{
    // The toggle state has already changed when this runs, so the bubble gets the new state's
    // text.
    if (bubble != nullptr)
        bubble->setPopupText(textForState());
}
