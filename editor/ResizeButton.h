#pragma once

#include "editor/SimpleImageButton.h"

// The resize icon as a button.
class ResizeButton : public SimpleImageButton
{
public:
    ResizeButton();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ResizeButton)
};
