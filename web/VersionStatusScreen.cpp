/*
 * Shows a notice when the version check reports a version other than the running one, unless the
 * user chose to skip that version. A reply sets only the shouldShow flag, and the timer turns the
 * flag into visibility. A click on either button ends this for the life of the object by stopping
 * the timer. The skipped version lives in a small text file that is compared with each reported
 * version. The VersionStatus passed in must outlive the screen, whose destructor still uses it.
 */
#include "web/VersionStatusScreen.h"

#include "BinaryData.h"

#include <algorithm>

namespace
{
constexpr const char* runningVersion = JucePlugin_VersionString;

const juce::Colour shade{0xDD1A1A1A};
const juce::Colour opaque{0xFF1A1A1A};

// Builds the path only; nothing is created until the user skips a version.
juce::File skipFileLocation()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Quillfen")
        .getChildFile("Velmora Drive")
        .getChildFile("version.skip");
}

juce::Font boldFont()
{
    return juce::Font(getBoldTypeface());
}
} // namespace

VersionStatusScreen::VersionStatusScreen(VersionStatus& status)
    : skipFile(skipFileLocation())
    , logo(juce::ImageFileFormat::loadFrom(BinaryData::logo_png, BinaryData::logo_pngSize))
    , versionStatus(status)
{
    setupButton(okButton, "Ok");
    setupButton(skipButton, "Skip this version");

    addAndMakeVisible(titleLabel);
    titleLabel.setText("A new version is available!", juce::dontSendNotification);
    titleLabel.setJustificationType(juce::Justification::centred);
    titleLabel.setFont(boldFont().withHeight(40.0f));

    // Registered before the check starts, so that its reply finds this listener. The reply is
    // delivered through the message queue and so cannot arrive inside the constructor.
    versionStatus.listeners.push_back(this);
    startTimer(100);
    versionStatus.getVersionFromServer();
}

VersionStatusScreen::~VersionStatusScreen()
{
    // lookAndFeel is destroyed before the components declared above it, so they must stop using it
    // first.
    titleLabel.setLookAndFeel(nullptr);
    okButton.setLookAndFeel(nullptr);
    skipButton.setLookAndFeel(nullptr);

    // The list holds plain pointers; an entry left behind would dangle at the next notification.
    // The cast gives the address of the Listener base, which is what the list stores.
    auto& listeners = versionStatus.listeners;
    listeners.erase(
        std::remove(listeners.begin(), listeners.end(), static_cast<VersionStatus::Listener*>(this)),
        listeners.end());
}

void VersionStatusScreen::setupButton(juce::TextButton& button, const juce::String& text)
{
    button.setButtonText(text);
    button.addListener(this);
    button.setLookAndFeel(&lookAndFeel);

    applyScreenButtonColours(button);

    addAndMakeVisible(button);
}

// The match is exact: a file holding "1.2.0" silences 1.2.0 but not 1.2.1. A missing file means
// that nothing was skipped.
bool VersionStatusScreen::isSkipped(const juce::String& version) const
{
    if (!skipFile.existsAsFile())
        return false;

    // Only a file with content is opened: a pipe or a device in its place reports no size, and
    // opening one could block the message thread. An empty file holds no version.
    return skipFile.getSize() > 0 && skipFile.loadFileAsString() == version;
}

void VersionStatusScreen::newVersionAvailable(const juce::String& version)
{
    // Taken at once on the message thread; lets another thread call in as well.
    const juce::MessageManagerLock lock;

    // Only shows or hides through the timer.
    shouldShow = !isSkipped(version);
}

void VersionStatusScreen::timerCallback()
{
    if (shouldShow && !isVisible())
        setVisible(true);

    // Also hides a screen that was made visible from outside before a reply called for it.
    if (!shouldShow)
        setVisible(false);
}

void VersionStatusScreen::buttonClicked(juce::Button* button)
{
    const juce::MessageManagerLock lock;

    if (button == &skipButton)
    {
        // The reported text is the file's content only. A failure to write is not reported: the
        // notice then comes back at the next opening.
        if (!skipFile.existsAsFile())
            skipFile.create();

        // Replaces the old content, so just the latest skipped version is remembered. Written
        // without a byte order mark or a trailing line break, the text compares equal in
        // isSkipped.
        skipFile.replaceWithText(versionStatus.latestVersion, false, false, "\r\n");
    }
    else if (button != &okButton)
    {
        return;
    }

    // Closed for the rest of this editor's life.
    setVisible(false);
    // A later reply may set shouldShow again, but with the timer stopped nothing acts on it.
    stopTimer();
    shouldShow = false;
}

// The two line breaks at the end put a blank line before the download sentence that the wide
// layout appends.
juce::String VersionStatusScreen::getMessage() const
{
    return juce::String("You are currently running version ") + runningVersion + ", but version " +
           versionStatus.latestVersion + " is now available.\n\n";
}

void VersionStatusScreen::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setColour(shade);
    g.fillAll();

    // Opaque again, because the logo would otherwise take on the shade's alpha.
    g.setColour(opaque);
    g.drawImageWithin(logo, w / 2 - 45, h / 3 - 150, 90, 90, juce::RectanglePlacement::centred);

    g.setColour(QuillfenColours::cream);

    // The width of the title text, at most w - 10. resized computes the same value, which keeps
    // the message and the wide layout's buttons in one column.
    const int tw = juce::jmin(w - 10, titleLabel.getFont().getStringWidth(titleLabel.getText()));

    g.setFont(boldFont());
    // Changes the height alone and keeps the bold typeface set just before.
    g.setFont(16.0f);

    if (compact)
    {
        g.setFont(13.0f);
        // The y value is the baseline of the first line, not the top of the text.
        g.drawMultiLineText(getMessage(), 10, h / 2 - 50, w - 20, juce::Justification::centred);
    }
    else
    {
        g.drawMultiLineText(getMessage() + "Download it from " + JucePlugin_ManufacturerWebsite + ".",
                            w / 2 - tw / 2, h / 3 + 40, tw, juce::Justification::centred);
    }
}

void VersionStatusScreen::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int tw = juce::jmin(w - 10, titleLabel.getFont().getStringWidth(titleLabel.getText()));

    titleLabel.setBounds(0, h / 3 - 40, w, 40);

    if (compact)
    {
        // Chosen here and not in the constructor, because compact is set after construction; a
        // change of it takes effect at the next resized.
        titleLabel.setFont(juce::Font(20.0f));
        // Two 100-pixel buttons with a gap of 20 around the centre: a width of 300 puts them at 40
        // to 140 and 160 to 260.
        okButton.setBounds(w / 2 - 110, h / 2 + 20, 100, 30);
        skipButton.setBounds(w / 2 + 10, h / 2 + 20, 100, 30);
    }
    else
    {
        // Stacked below the message, each as wide as the title, with 20 pixels between them.
        okButton.setBounds(w / 2 - tw / 2, h / 3 + 180, tw, 40);
        skipButton.setBounds(w / 2 - tw / 2, h / 3 + 240, tw, 40);
    }
}
