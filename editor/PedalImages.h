#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The footswitch, mids-switch and background pictures, decoded once when the module is loaded and
// shared by every editor. A picture whose bytes cannot be decoded is a null image.
extern const juce::Image bypassUpImage;
extern const juce::Image bypassDownImage;
extern const juce::Image midOffImage;
extern const juce::Image midOnImage;
extern const juce::Image backgroundActiveImage;
extern const juce::Image backgroundBypassImage;
