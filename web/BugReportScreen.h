#pragma once

#include "editor/QuillfenLookAndFeel.h"
#include "web/WebHelper.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The feedback form: an optional e-mail address and a feedback text, sent to the web service with
// "Submit". The form stays usable while a report travels; a report that arrives (status 200)
// closes and clears it, any other outcome shows a message on the status line.
class BugReportScreen : public juce::Component,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::Timer,
                        public WebHelper
{
public:
    BugReportScreen();
    ~BugReportScreen() override;

    // Hides the screen and empties both fields; the status message stays.
    void closeAndClear();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void timerCallback() override;

private:
    friend struct BugReportScreenTestAccess;

    void setupTextEditor(juce::TextEditor& editor, const juce::String& hint);
    void setupButton(juce::TextButton& button, const juce::String& text);
    void runSubmit(juce::String email, const juce::String& content);
    // sentEmail and sentContent are what the fields held when the report was sent.
    void feedbackReplyHandler(int status, const juce::String& reply, const juce::String& sentEmail,
                              const juce::String& sentContent);

    juce::Image logo;
    juce::TextEditor emailEditor;
    juce::TextEditor feedbackEditor;
    double progressValue = -1.0; // indeterminate
    juce::ProgressBar spinner{progressValue};
    juce::TextButton submitButton{"Submit"};
    juce::TextButton cancelButton{"Cancel"};
    juce::String statusText;
    juce::Label statusLabel;
    int maxContentWidth = 300;
    // Declared last: the destructor detaches it from the fields and buttons before it goes.
    QuillfenLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BugReportScreen)
};
