/*
 * Decodes embedded pictures through a shared cache and cuts single frames out of them: getFrame
 * turns an index into a grid cell and clips it from the strip that getImage supplies.
 */
#include "editor/FilmStrip.h"

juce::Image EmbeddedImage::getImage() const
{
    const auto key = static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(data));

    auto cached = juce::ImageCache::getFromHashCode(key);
    if (cached.isValid())
        return cached;

    if (size == 0)
        return {};

    auto decoded = juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
    juce::ImageCache::addImageToCache(decoded, key);
    return decoded;
}

juce::Image FilmStrip::getFrame(int index) const
{
    // With 10 columns, index 37 is column 7 of row 3.
    const int column = index % columns;
    const int row = index / columns;

    const auto strip = image.getImage();
    const int frameWidth = strip.getWidth() / columns;
    const int frameHeight = strip.getHeight() / rows;

    return strip.getClippedImage({frameWidth * column, frameHeight * row, frameWidth, frameHeight});
}
