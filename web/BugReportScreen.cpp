/*
 * Shows a feedback form over the editor and posts its content to the web service. Typing decides
 * whether the form can be sent; a click on "Submit" builds the request and hands it to WebHelper,
 * whose worker thread brings the reply back on the message thread. The reply either closes the
 * form or leaves a message in statusText, which a timer copies to the label. The message therefore
 * has one source, and code that wants to change the label has to change statusText.
 */
#include "web/BugReportScreen.h"

#include "BinaryData.h"

namespace
{
constexpr const char* runningVersion = JucePlugin_VersionString;
constexpr const char* productId = "tarrowby-velmora-drive";
constexpr const char* failureMessage = "Something went wrong, please try again.";

const juce::Colour shade{0xCC1A1A1A};
const juce::Colour opaque{0xFF1A1A1A};
const juce::Colour hintColour{0xAAF5F9EE};
const juce::Colour selectionColour{0x77F9F5EE};

juce::Font boldFontWithPointHeight(float points)
{
    return juce::Font(getBoldTypeface()).withPointHeight(points);
}

// A disabled button gets the normal arrow, so this has to be asked again after a change of the
// enabled state.
juce::MouseCursor cursorFor(const juce::Button& button)
{
    return button.isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
}
} // namespace

BugReportScreen::BugReportScreen()
{
    setupTextEditor(emailEditor, "Email (optional)");
    setupTextEditor(feedbackEditor, "Please provide your feedback");

    emailEditor.setTooltip("Your email will only be used to contact you if more details are needed");
    feedbackEditor.setTooltip(
        "Please provide your feedback detail. Provide any steps needed to reproduce any issues.");

    logo = juce::ImageFileFormat::loadFrom(BinaryData::logo_png, BinaryData::logo_pngSize);

    // Added without being made visible, unlike the other children.
    addChildComponent(spinner);
    spinner.setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0x00000000));
    spinner.setColour(juce::ProgressBar::foregroundColourId, QuillfenColours::cream);

    setupButton(submitButton, "Submit");
    setupButton(cancelButton, "Cancel");
    // The feedback field starts empty; textEditorTextChanged enables the button once there is
    // text.
    submitButton.setEnabled(false);

    addAndMakeVisible(statusLabel);
    statusLabel.setFont(boldFontWithPointHeight(20.0f));
    statusLabel.setJustificationType(juce::Justification::centred);

    // About 30 times a second; each tick brings statusText to the label.
    startTimer(33);

    feedbackEditor.setMultiLine(true, true);
}

BugReportScreen::~BugReportScreen()
{
    // Members are destroyed in reverse order, so lookAndFeel goes before the fields and buttons
    // that point to it. Each of them must let go of it here.
    emailEditor.setLookAndFeel(nullptr);
    feedbackEditor.setLookAndFeel(nullptr);
    cancelButton.setLookAndFeel(nullptr);
    submitButton.setLookAndFeel(nullptr);

    submitButton.removeListener(this);
    cancelButton.removeListener(this);
}

void BugReportScreen::setupTextEditor(juce::TextEditor& editor, const juce::String& hint)
{
    editor.setLookAndFeel(&lookAndFeel);
    editor.setTextToShowWhenEmpty(hint, hintColour);
    editor.setFont(boldFontWithPointHeight(13.0f));
    editor.setIndents(10, 10);

    // On the shared look-and-feel, so both fields get them alike.
    lookAndFeel.setColour(juce::TextEditor::highlightColourId, selectionColour);
    lookAndFeel.setColour(juce::TextEditor::textColourId, QuillfenColours::cream);
    lookAndFeel.setColour(juce::CaretComponent::caretColourId, QuillfenColours::cream);

    editor.addListener(this);
    addAndMakeVisible(editor);
}

void BugReportScreen::setupButton(juce::TextButton& button, const juce::String& text)
{
    button.setButtonText(text);
    button.addListener(this);
    button.setLookAndFeel(&lookAndFeel);

    applyScreenButtonColours(button);

    addAndMakeVisible(button);
}

// Serves both fields, but only the feedback text counts, as the address is optional. One character
// is enough, even a space.
void BugReportScreen::textEditorTextChanged(juce::TextEditor&)
{
    submitButton.setEnabled(feedbackEditor.getTotalNumChars() > 0);
    submitButton.setMouseCursor(cursorFor(submitButton));
    cancelButton.setMouseCursor(cursorFor(cancelButton));
}

void BugReportScreen::buttonClicked(juce::Button* button)
{
    if (button == &submitButton)
        runSubmit(emailEditor.getText(), feedbackEditor.getText());
    else if (button == &cancelButton)
        closeAndClear();
}

void BugReportScreen::runSubmit(juce::String email, const juce::String& content)
{
    spinner.setVisible(true);
    submitButton.setEnabled(false);
    cancelButton.setEnabled(false);
    emailEditor.setEnabled(false);
    feedbackEditor.setEnabled(false);

    statusText.clear();
    statusLabel.setText(statusText, juce::dontSendNotification);

    // The reply compares the fields with what they held, not with what was sent in their place.
    const auto typedEmail = email;

    // With an empty field the service receives "No Email" while typedEmail stays empty, so an
    // untouched form still matches when the reply comes.
    if (email.isEmpty())
        email = "No Email";

    // The parameters travel in the body of the POST, not in the address, because runPostHTTP asks
    // for inPostData.
    const auto request = getBaseURL()
                             .getChildURL("support/bugreport")
                             .withParameter("email", email)
                             .withParameter("content", content)
                             .withParameter("product_id", productId)
                             .withParameter("product_version", runningVersion)
                             .withParameter("machine_os", juce::SystemStats::getOperatingSystemName());

    // The texts are captured by value, as the fields may change before the reply. Capturing this
    // is possible because WebHelper drops the callback when its sender no longer exists.
    runPostHTTP(request, [this, typedEmail, content](int status, const juce::String& reply)
                { feedbackReplyHandler(status, reply, typedEmail, content); });

    // The form stays usable while the report travels.
    spinner.setVisible(false);
    // Same condition as in textEditorTextChanged, which does not run here because the text has not
    // changed.
    submitButton.setEnabled(feedbackEditor.getTotalNumChars() > 0);
    cancelButton.setEnabled(true);
    emailEditor.setEnabled(true);
    feedbackEditor.setEnabled(true);
    emailEditor.grabKeyboardFocus();
}

void BugReportScreen::feedbackReplyHandler(int status, const juce::String&, const juce::String& sentEmail,
                                           const juce::String& sentContent)
{
    // A request that got no answer arrives with status 0 and takes the failure path like any error
    // status.
    if (status == 200)
    {
        // A report that arrived clears only the form it was sent from: once the user has changed
        // either field (or cancelled), the fields hold work that is not sent yet.
        if (emailEditor.getText() == sentEmail && feedbackEditor.getText() == sentContent)
            closeAndClear();
        return;
    }

    // The fields keep their text, so the user can send it again. The next timer tick shows the
    // message, and the next submit clears it.
    statusText = failureMessage;
}

void BugReportScreen::closeAndClear()
{
    setVisible(false);
    // With change notifications, so that "Submit" is disabled again afterwards.
    emailEditor.setText({}, true);
    feedbackEditor.setText({}, true);
}

void BugReportScreen::timerCallback()
{
    statusLabel.setText(statusText, juce::dontSendNotification);
}

void BugReportScreen::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    // Alpha 0xCC is 80 percent, so the editor stays faintly visible behind the form.
    g.setColour(shade);
    g.fillAll();

    // An image is drawn with the opacity of the current colour; without this change the logo would
    // be as translucent as the shade.
    g.setColour(opaque);
    g.drawImageWithin(logo, w / 2 - 45, h / 3 - 150, 90, 90, juce::RectanglePlacement::centred);
}

void BugReportScreen::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Leaves 10 pixels on each side until the limit is reached: a width of 280 gives 260, a width
    // of 600 gives 300 starting at x = 150.
    const int cw = juce::jmin(w - 20, maxContentWidth);
    const int x = w / 2 - cw / 2;
    const int t = h / 3;

    // The rows hang from one third of the height and end at t + 310, the bottom of "Cancel". They
    // fit from a height of 465, where t is 155.
    emailEditor.setBounds(x, t - 30, cw, 40);
    feedbackEditor.setBounds(x, t + 30, cw, 120);
    // In the gap between the feedback field and "Submit", so that it stays inside the screen.
    statusLabel.setBounds(x, t + 150, cw, 60);
    submitButton.setBounds(x, t + 210, cw, 40);
    cancelButton.setBounds(x, t + 270, cw, 40);
    // The same rectangle as the logo in paint; move both together.
    spinner.setBounds(w / 2 - 45, t - 150, 90, 90);
}
