#include "editor/PedalImages.h"

#include "BinaryData.h"

// These run during static initialisation, possibly before the host has initialised JUCE: decoding
// from memory only reads a stream and allocates software pixels, and needs no message manager.
namespace
{
juce::Image decode(const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
}
} // namespace

const juce::Image bypassUpImage = decode(BinaryData::bypass_up_png, BinaryData::bypass_up_pngSize);
const juce::Image bypassDownImage = decode(BinaryData::bypass_down_png, BinaryData::bypass_down_pngSize);
const juce::Image midOffImage = decode(BinaryData::mid_off_png, BinaryData::mid_off_pngSize);
const juce::Image midOnImage = decode(BinaryData::mid_on_png, BinaryData::mid_on_pngSize);
const juce::Image backgroundActiveImage =
    decode(BinaryData::background_active_png, BinaryData::background_active_pngSize);
const juce::Image backgroundBypassImage =
    decode(BinaryData::background_bypass_png, BinaryData::background_bypass_pngSize);
