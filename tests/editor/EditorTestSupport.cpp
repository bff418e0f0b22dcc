/*
 * Implements the editor tests' helpers for painting, pixel checks and mouse input. Components are
 * painted into memory images, which can be saved, encoded or searched for pixels that differ from
 * a background. The numbered cell colours work as a code: a strip is painted with them, and a
 * pixel read back tells which cell it came from. For mouse input, a harness puts the component
 * into a holder on the desktop whose peer has no native window, then feeds events straight to that
 * peer.
 */
#include "EditorTestSupport.h"

#include <cstdlib>

namespace editortest
{
juce::Image render(juce::Component& component, juce::Colour background)
{
    // A component without a size still gets a 1 x 1 image, since a zero size would leave nothing
    // valid to draw into.
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()),
                      juce::jmax(1, component.getHeight()), true);
    juce::Graphics g(image);
    g.fillAll(background);
    component.paintEntireComponent(g, true);
    return image;
}

void saveSnapshot(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(VELMORA_SNAPSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // FileOutputStream appends to an existing file, so without this a second run would write its
    // PNG behind the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(png.writeImageToStream(image, out));
}

juce::MemoryBlock encodePng(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// The column sets red and the row sets green: index 57 gives red 20 + 7 * 23 = 181 and green 20 +
// 5 * 23 = 135. The largest value is 227, so nothing overflows a byte.
juce::Colour cellColour(int index)
{
    // Distinct, opaque and far apart in at least one channel.
    return juce::Colour(static_cast<juce::uint8>(20 + (index % 10) * 23),
                        static_cast<juce::uint8>(20 + (index / 10) * 23), static_cast<juce::uint8>(200));
}

int cellIndexOf(juce::Colour colour)
{
    // Neighbouring cells are 23 apart in red or green, so with a tolerance of 4 no colour can
    // match two cells.
    for (int index = 0; index < 100; ++index)
        if (coloursNear(colour, cellColour(index), 4))
            return index;
    return -1;
}

juce::Image makeCellStrip()
{
    juce::Image strip(juce::Image::ARGB, 850, 1000, true);
    juce::Graphics g(strip);
    for (int index = 0; index < 100; ++index)
    {
        g.setColour(cellColour(index));
        g.fillRect((index % 10) * 85, (index / 10) * 100, 85, 100);
    }
    return strip;
}

bool coloursNear(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Colour background, int threshold)
{
    // The limits start inside out, so the first differing pixel sets all four. If right is still
    // -1 afterwards, none was found and the result is empty. The edges are inclusive, hence the +
    // 1: a lone pixel at x = 5 has width 1.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!coloursNear(image.getPixelAt(x, y), background, threshold))
            {
                left = juce::jmin(left, x);
                right = juce::jmax(right, x);
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

//--------------------------------------------------------------------------------------------------
StandInPeer::StandInPeer(juce::Component& c, int flags, bool takesFocus)
    : juce::ComponentPeer(c, flags)
    , takesFocus(takesFocus)
{
}

void StandInPeer::setBounds(const juce::Rectangle<int>& newBounds, bool)
{
    bounds = newBounds;
    // Passes the new bounds on to the component, which would otherwise keep its old size.
    handleMovedOrResized();
}

void StandInPeer::grabFocus()
{
    focused = takesFocus;
}

class MouseHarness::Holder : public juce::Component
{
public:
    juce::ComponentPeer* createNewPeer(int styleFlags, void*) override
    {
        return new StandInPeer(*this, styleFlags, false);
    }
};

MouseHarness::MouseHarness(juce::Component& c, bool movePointer)
    : holder(std::make_unique<Holder>())
    , content(c)
    , moveSystemPointer(movePointer)
{
    // Leaves a margin of 20 on each side: content of 100 x 50 gets a holder of 140 x 90. The
    // content is only borrowed and must outlive the harness.
    holder->setBounds(0, 0, content.getWidth() + 40, content.getHeight() + 40);
    content.setTopLeftPosition(20, 20);
    holder->addAndMakeVisible(content);
    holder->addToDesktop(0);
    holder->setVisible(true);
}

MouseHarness::~MouseHarness()
{
    // Needs the peer, so it comes before the holder leaves the desktop.
    moveAway();
    holder->removeChildComponent(&content);
    holder->removeFromDesktop();
}

void MouseHarness::send(juce::Point<float> position, juce::ModifierKeys modifiers)
{
    // The stand-in window sits at the screen's origin.
    if (moveSystemPointer)
        juce::Desktop::setMousePosition((position + juce::Point<float>(20, 20)).roundToInt());

    // Positions are relative to the content, so its offset of 20 is added. Each event is stamped
    // 50 ms after the previous one, which keeps time moving forward.
    if (auto* peer = holder->getPeer())
        peer->handleMouseEvent(
            juce::MouseInputSource::InputSourceType::mouse, position + juce::Point<float>(20, 20), modifiers,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 50);
}

void MouseHarness::moveTo(juce::Point<float> position)
{
    send(position, {});
}

void MouseHarness::press(juce::Point<float> position)
{
    send(position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
}

void MouseHarness::release(juce::Point<float> position)
{
    // Without the button flag, the framework sees a button that was down go up.
    send(position, {});
}

void MouseHarness::moveAway()
{
    // With the offset this is (5, 5) in the holder: in the margin, outside the content.
    send({-15.0f, -15.0f}, {});
}
} // namespace editortest
