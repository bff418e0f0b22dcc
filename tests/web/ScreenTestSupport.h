#pragma once

#include "WebTestSupport.h"
#include "tests/editor/EditorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace velmora::test
{
// The empty home folder that this test program gives itself before anything asks JUCE for the
// user's folders; empty when none could be made.
juce::File temporaryHome();

// Where the update screen must keep its skip file, worked out from JUCE's Linux rule
// (userApplicationDataDirectory is $HOME/.config) rather than asked from JUCE.
juce::File expectedSkipFile();

// The file's bytes as they are on disk, without any decoding.
std::string readBytes(const juce::File& file);
void writeBytes(const juce::File& file, const std::string& bytes);

// The editor's window as the screens see it: the pedal's background scaled into 297 x 540.
juce::Image renderOverPedal(juce::Component& screen);

// Puts a component on a stand-in window that needs no display and takes keyboard focus when
// asked, so that focus moves between the component's children as on a real window.
class FocusWindow
{
public:
    explicit FocusWindow(juce::Component& content);
    ~FocusWindow();

private:
    class Holder;
    std::unique_ptr<Holder> holder;
    juce::Component& content;
};

// A test against the local server with a screen on top: the timer thread is running before the
// fixture counts threads, and the user's application-data folder is the temporary one.
class ScreenTest : public LocalServiceTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps the message loop until the version check has been answered and handled.
    bool waitForVersionReply(VersionStatus& status, const juce::String& reported);
};
} // namespace velmora::test
