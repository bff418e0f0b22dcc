/*
 * Decodes the embedded resize icon into the inherited image, which SimpleImageButton paints, under
 * a pointing-hand cursor.
 */
#include "editor/ResizeButton.h"

#include "BinaryData.h"

ResizeButton::ResizeButton()
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    image = juce::ImageFileFormat::loadFrom(BinaryData::resize_icon_png,
                                            static_cast<size_t>(BinaryData::resize_icon_pngSize));
}
