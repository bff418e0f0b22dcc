#pragma once

#include "editor/QuillfenLookAndFeel.h"
#include "web/VersionStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The update notice: darkens the editor and tells the user that the web service reports a version
// other than the running one. "Ok" closes it while the editor stays open; "Skip this version" also
// remembers the reported version in "version.skip", so that it stays away at later openings.
// Creating it registers with the version check and starts one; a 100 ms timer shows or hides it.
class VersionStatusScreen : public juce::Component,
                            public VersionStatus::Listener,
                            private juce::Button::Listener,
                            public juce::Timer
{
public:
    explicit VersionStatusScreen(VersionStatus& status);
    ~VersionStatusScreen() override;

    void newVersionAvailable(const juce::String& version) override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The layout for the editor's narrow window; the editor sets it right after construction.
    bool compact = false;

private:
    friend struct VersionStatusScreenTestAccess;

    void buttonClicked(juce::Button* button) override;
    void setupButton(juce::TextButton& button, const juce::String& text);
    juce::String getMessage() const;
    bool isSkipped(const juce::String& version) const;

    // Whether the timer keeps the screen visible.
    bool shouldShow = false;
    // "version.skip" in the user's application-data folder; its path never depends on a reply.
    juce::File skipFile;
    juce::Image logo;
    VersionStatus& versionStatus;
    juce::TextButton okButton{"Ok"};
    juce::TextButton skipButton{"Skip this version"};
    juce::Label titleLabel{{}, "A new version is available!"};
    // Declared last: the destructor detaches it from the buttons before it goes.
    QuillfenLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VersionStatusScreen)
};
