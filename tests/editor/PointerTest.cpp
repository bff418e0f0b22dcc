// Behaviour that depends on where the system's pointer is: the framework asks the window system
// for it, so these run under a virtual X server (see CMakeLists.txt) and skip without a display.
#include "EditorTestSupport.h"

#include "editor/AmplifierToggleButton.h"
#include "editor/QuillfenLookAndFeel.h"
#include "editor/SimpleImageButton.h"

#include <cmath>
#include <cstdlib>

namespace
{
class WithDisplayTest : public editortest::GuiTest
{
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

juce::Image solid(juce::Colour colour, int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, false);
    image.clear(image.getBounds(), colour);
    return image;
}
} // namespace

TEST_F(WithDisplayTest, ComboBoxFaceLightensUnderTheMouse)
{
    QuillfenLookAndFeel lookAndFeel;
    juce::ComboBox box;
    box.setLookAndFeel(&lookAndFeel);
    box.setBounds(0, 0, 220, 40);
    box.addItemList({"No Oversampling", "2x Oversampling"}, 1);
    box.setSelectedId(1, juce::dontSendNotification);
    const auto face = [&] { return editortest::render(box).getPixelAt(4, 20); };

    EXPECT_EQ(face(), juce::Colour(0xFF373737));
    {
        editortest::MouseHarness mouse(box, true);
        mouse.moveTo({100.0f, 20.0f});
        ASSERT_TRUE(box.isMouseOver());
        editortest::saveSnapshot(editortest::render(box), "combobox_under_mouse");
        EXPECT_EQ(face(), juce::Colour(0xFF414141));

        mouse.moveAway();
        ASSERT_FALSE(box.isMouseOver());
        EXPECT_EQ(face(), juce::Colour(0xFF373737));
    }
    box.setLookAndFeel(nullptr);
}

TEST_F(WithDisplayTest, ImageButtonGrowsByAPixelUnderTheMouse)
{
    SimpleImageButton button;
    button.image = solid(juce::Colours::red, 10, 10);
    button.setBounds(0, 0, 20, 20);
    EXPECT_EQ(editortest::render(button, juce::Colours::white).getPixelAt(0, 0), juce::Colours::white);

    editortest::MouseHarness mouse(button, true);
    mouse.moveTo({10.0f, 10.0f});
    ASSERT_TRUE(button.isMouseOver());
    const auto image = editortest::render(button, juce::Colours::white);
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colours::red);
    EXPECT_TRUE(editortest::coloursNear(image.getPixelAt(19, 19), juce::Colours::red, 4));
}

// The bubble itself: sized by the popup-menu font and placed above or below its button. (Putting it
// on the desktop needs a window manager's atoms, which a bare virtual server lacks.)
TEST_F(WithDisplayTest, ToggleBubbleSizesItselfByItsText)
{
    AmplifierToggleButton toggle(solid(juce::Colours::red, 10, 10), solid(juce::Colours::lime, 10, 10), {},
                                 {});
    toggle.setBounds(0, 0, 37, 44);
    editortest::MouseHarness holder(toggle, true);

    PopupDisplayToggleButton::PopupDisplayComponent bubble(toggle);
    EXPECT_TRUE(bubble.isAlwaysOnTop());
    bubble.setPopupText("Mids boosted");
    EXPECT_EQ(bubble.text, juce::String("Mids boosted"));

    int width = 0, height = 0;
    bubble.getContentSize(width, height);
    const auto font = toggle.getLookAndFeel().getPopupMenuFont();
    EXPECT_EQ(width, static_cast<int>(std::ceil(font.getStringWidthFloat("Mids boosted"))) + 18);
    EXPECT_EQ(height, static_cast<int>(font.getHeight() * 1.6f));

    const auto owner = toggle.getScreenBounds();
    const auto placed = bubble.getBounds();
    // Centred over or under the button, never beside it.
    EXPECT_NEAR(placed.getCentreX(), owner.getCentreX(), 1);
    EXPECT_TRUE(placed.getCentreY() > owner.getBottom() || placed.getCentreY() < owner.getY())
        << placed.toString() << " against " << owner.toString();
}
