#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An embedded picture: bytes compiled into the module, not owned.
struct EmbeddedImage
{
    EmbeddedImage(const void* imageData, int imageSize)
        : data(imageData)
        , size(imageSize)
    {
    }

    // The decoded picture, held by the framework's image cache under the data's address; a null
    // image when the bytes are not a picture.
    juce::Image getImage() const;

    const void* data;
    int size;
};

// One knob's strip: columns x rows equal frames, read row by row from the top-left cell.
struct FilmStrip
{
    FilmStrip(const void* data, int size)
        : image(data, size)
    {
    }

    // A view into the decoded strip that shares its pixels; a null image for an index outside the
    // grid or an undecodable strip.
    juce::Image getFrame(int index) const;

    EmbeddedImage image;
    int columns = 10;
    int rows = 10;
};
