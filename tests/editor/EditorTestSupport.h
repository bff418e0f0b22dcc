#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// Shared by the editor tests: a GUI-initialised fixture, rendering into images, snapshots written
// under the build tree, and a window peer that needs no display so that real mouse events can be
// sent to a component.
namespace editortest
{
class GuiTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// Paints the component (and its children) over a solid background into an ARGB image.
juce::Image render(juce::Component& component, juce::Colour background = juce::Colours::magenta);

// Writes the image as <name>.png into the snapshot folder of the build tree.
void saveSnapshot(const juce::Image& image, const juce::String& name);

// PNG bytes of an image encoded in memory.
juce::MemoryBlock encodePng(const juce::Image& image);

// A 10 x 10 strip of 85 x 100 cells, each filled with cellColour(index).
juce::Image makeCellStrip();
juce::Colour cellColour(int index);
// The cell index that cellColour gave this colour, or -1.
int cellIndexOf(juce::Colour colour);

// The smallest rectangle holding every pixel whose colour differs from the background by more
// than the threshold in some channel.
juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Colour background, int threshold = 60);

bool coloursNear(juce::Colour a, juce::Colour b, int tolerance);

// A window peer without a native window, at the screen's origin; with takesFocus it keeps the
// keyboard focus when asked, as a real window would.
class StandInPeer : public juce::ComponentPeer
{
public:
    StandInPeer(juce::Component& component, int styleFlags, bool takesFocus);

    void* getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String&) override {}
    void setBounds(const juce::Rectangle<int>& newBounds, bool) override;
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal(juce::Point<float> p) override
    {
        return p + bounds.getPosition().toFloat();
    }
    juce::Point<float> globalToLocal(juce::Point<float> p) override
    {
        return p - bounds.getPosition().toFloat();
    }
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image&) override {}
    bool contains(juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains(p); }
    juce::ComponentPeer::OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return false; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer*) override {}
    bool isFocused() const override { return focused; }
    void grabFocus() override;
    void repaint(const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }
    void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
    bool takesFocus;
    bool focused = false;
};

// A top-level holder whose window peer is a stand-in without a native window: mouse events sent
// through it reach the child components exactly as the framework dispatches them. Hover state is
// read back from the window system's pointer, so tests of it also move that pointer (which needs a
// display).
class MouseHarness
{
public:
    explicit MouseHarness(juce::Component& content, bool moveSystemPointer = false);
    ~MouseHarness();

    void moveTo(juce::Point<float> position);
    void press(juce::Point<float> position);
    void release(juce::Point<float> position);
    void moveAway();

private:
    class Holder;
    std::unique_ptr<Holder> holder;
    juce::Component& content;
    bool moveSystemPointer;
    juce::int64 time = 0;
    void send(juce::Point<float> position, juce::ModifierKeys modifiers);
};
} // namespace editortest

// Lets gtest print colours in failure messages.
namespace juce
{
inline void PrintTo(const Colour& colour, std::ostream* os)
{
    *os << "0x" << colour.toDisplayString(true).toStdString();
}
} // namespace juce
