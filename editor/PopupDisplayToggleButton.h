#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A toggle button that shows a text bubble for its state while the mouse is over it, when both
// texts are set.
class PopupDisplayToggleButton : public juce::ToggleButton, private juce::Button::Listener
{
public:
    // The hover bubble: a desktop window pointing at its button.
    class PopupDisplayComponent : public juce::BubbleComponent, public juce::Timer
    {
    public:
        explicit PopupDisplayComponent(PopupDisplayToggleButton& owner);

        // Replaces the text, points the bubble at its button again and repaints.
        void setPopupText(const juce::String& newText);

        void getContentSize(int& width, int& height) override;
        void paintContent(juce::Graphics&, int width, int height) override;
        void timerCallback() override;

        juce::Font font;
        juce::String text;
        PopupDisplayToggleButton& owner;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupDisplayComponent)
    };

    PopupDisplayToggleButton();
    ~PopupDisplayToggleButton() override;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

    juce::String onText;
    juce::String offText;
    std::unique_ptr<PopupDisplayComponent> bubble;

private:
    void buttonClicked(juce::Button*) override;
    const juce::String& textForState() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupDisplayToggleButton)
};
