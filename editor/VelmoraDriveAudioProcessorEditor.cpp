/*
 * Builds the pedal's window and ties its controls to the parameter tree through attachments. The
 * stored width and height reach valueChanged, which sets the window's size; resized then writes
 * that size back and scales the children. Button changes pass through updateControlStates to the
 * knobs, labels and background. Channel counts may arrive on another thread and end in
 * applyChannelCountRule on the message thread. The constructor's order matters, because binding
 * the width already runs the whole size path.
 */
#include "editor/VelmoraDriveAudioProcessorEditor.h"

#include "BinaryData.h"
#include "editor/PedalImages.h"

namespace
{
const juce::Colour oversamplingLabelColour{0xFF0A0A0A};
const juce::Colour comboBoxFace{0xFF161616};
const juce::Colour transparent{0x00000000};

const juce::Identifier interfaceScaleProperty{"interface_scale"};
} // namespace

// Both arguments are kept by reference and used again in the destructor, so they must outlive the
// editor.
VelmoraDriveAudioProcessorEditor::VelmoraDriveAudioProcessorEditor(
    VelmoraDriveAudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& parameterTree)
    : AudioProcessorEditor(processorToEdit)
    , driveKnob(BinaryData::drive_png, BinaryData::drive_pngSize, BinaryData::drive_png,
                BinaryData::drive_pngSize, BinaryData::drive_png, BinaryData::drive_pngSize,
                BinaryData::drive_png, BinaryData::drive_pngSize)
    , levelKnob(BinaryData::level_png, BinaryData::level_pngSize, BinaryData::level_png,
                BinaryData::level_pngSize, BinaryData::level_png, BinaryData::level_pngSize,
                BinaryData::level_png, BinaryData::level_pngSize)
    , gateKnob(BinaryData::gate_png, BinaryData::gate_pngSize, BinaryData::gate_png, BinaryData::gate_pngSize,
               BinaryData::gate_png, BinaryData::gate_pngSize, BinaryData::gate_png, BinaryData::gate_pngSize)
    , footswitch(bypassUpImage, bypassDownImage, bypassUpImage, bypassDownImage)
    , midsToggle(midOnImage, midOffImage, midOnImage, midOffImage)
    , versionStatusScreen(processorToEdit.versionStatus)
    , valueTreeState(parameterTree)
    , audioProcessor(processorToEdit)
{
    // Added before the width is bound: referTo notifies only the listeners already present, and
    // that first call is what sizes the window.
    editorWidthValue.addListener(this);
    monoStereoToggle.addListener(this);

    // Height first: binding the width calls valueChanged at once, which reads both.
    editorHeightValue.referTo(
        valueTreeState.state.getPropertyAsValue(editorHeightProperty, valueTreeState.undoManager));
    // Only the width has a listener, so a change of the stored height alone does not resize the
    // window. With neither property stored, both read as 0 and the window opens at 297 x 540.
    editorWidthValue.referTo(
        valueTreeState.state.getPropertyAsValue(editorWidthProperty, valueTreeState.undoManager));

    tooltipWindow.setMillisecondsBeforeTipAppears(450);

    addAndMakeVisible(footswitch);

    // Each attachment is declared after its control in the header, so it is destroyed first and
    // detaches from a control that still exists.
    activeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        valueTreeState, "pedal_active", footswitch);
    midsAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        valueTreeState, "pedal_mids", midsToggle);

    midsToggle.setTooltip("Mids");
    footswitch.setTooltip("Bypass");

    // Added after the attachment has copied the parameter to the footswitch, so that first change
    // does not arrive here; the updateControlStates call at the end of the constructor accounts
    // for it.
    footswitch.addListener(this);

    addAndMakeVisible(driveKnob);
    addAndMakeVisible(gateKnob);
    addAndMakeVisible(levelKnob);
    addAndMakeVisible(midsToggle);
    addAndMakeVisible(feedbackButton);

    driveAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        valueTreeState, "pedal_drive", driveKnob);
    gateAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        valueTreeState, "pedal_gate", gateKnob);
    levelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        valueTreeState, "pedal_level", levelKnob);
    monoAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        valueTreeState, "isMono", monoStereoToggle);

    gateKnob.setTooltip("Gate Threshold");
    gateKnob.suffix = " dB";
    gateKnob.setNumDecimalPlacesToDisplay(1);
    driveKnob.setTooltip("Drive");
    levelKnob.setTooltip("Level");

    aboutLabel.setText(juce::String("Developed by Quillfen\nVersion: ") + JucePlugin_VersionString,
                       juce::dontSendNotification);
    addAndMakeVisible(aboutLabel);
    aboutLabel.setJustificationType(juce::Justification::centred);
    aboutLabel.setLookAndFeel(&lookAndFeel);

    oversamplingLabel.setText("Oversampling", juce::dontSendNotification);
    addAndMakeVisible(oversamplingLabel);
    oversamplingLabel.setJustificationType(juce::Justification::centred);
    oversamplingLabel.setLookAndFeel(&lookAndFeel);
    oversamplingLabel.setColour(juce::Label::textColourId, oversamplingLabelColour);

    setupOversamplingBox();

    setupLabel(inputModeLabel, "Input Mode");
    setupLabel(monoLabel, "Mono");
    setupLabel(stereoLabel, "Stereo");

    addAndMakeVisible(monoStereoToggle);
    // The toggle is on for mono, while the Mono label stands on the left. Inverting the picture
    // puts the knob on the side of the mode in force.
    monoStereoToggle.inverted = true;

    // Read after the attachment has set the switch and before the channel rule runs. With two
    // inputs the rule writes this value straight back; left at its default of true, it would turn
    // a stored stereo setting into mono.
    savedMonoState = monoStereoToggle.getToggleState();

    // Registered before the present count is applied, so that a change between the two steps is
    // still notified.
    audioProcessor.addChannelCountListener(this);
    applyChannelCountRule(audioProcessor.getTotalNumInputChannels());

    // setupLabel has centred both texts, so this must follow it. Each text now sits against the
    // switch between them.
    monoLabel.setJustificationType(juce::Justification::centredRight);
    stereoLabel.setJustificationType(juce::Justification::centredLeft);

    setResizable(true, true);

    // The size set from the state above was applied before these limits; they act on later
    // resizing by the user or the host.
    auto* constrainer = getConstrainer();
    constrainer->setFixedAspectRatio(designWidth / designHeight);
    constrainer->setMinimumSize(minimumWidth(), minimumHeight());

    feedbackButton.addListener(this);
    feedbackButton.setLookAndFeel(&lookAndFeel);
    feedbackButton.setButtonText("Feedback");
    feedbackButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);

    // Added hidden and after the controls, so that it lies above them once buttonClicked shows it.
    addChildComponent(bugReportScreen);

    // The size that came with the width binding was set before this flag, so resized is called by
    // hand to run the layout again with the flag set.
    versionStatusScreen.compact = true;
    versionStatusScreen.repaint();
    versionStatusScreen.resized();

    // A different version found by a check for an earlier editor shows at once; from here on the
    // screen's own timer decides.
    if (audioProcessor.versionStatus.upToDate)
        addChildComponent(versionStatusScreen);
    else
        addAndMakeVisible(versionStatusScreen);

    // Registered on the processor's own ValueTree object, not on a copy: valueTreeRedirected is
    // called only for the object that is assigned another tree.
    valueTreeState.state.addListener(this);

    // Bound without an undo manager, so writing 1 to the property records no undo step.
    interfaceScale.referTo(valueTreeState.state.getPropertyAsValue(interfaceScaleProperty, nullptr));
    interfaceScale = 1;

    // The Mono and Stereo labels are dimmed for the switch's state from the start, not only after
    // the first change of a button.
    updateControlStates();
}

VelmoraDriveAudioProcessorEditor::~VelmoraDriveAudioProcessorEditor()
{
    // The root menu holds a look-and-feel pointer apart from the box's own, so it is cleared
    // separately.
    if (auto* menu = oversamplingBox.getRootMenu())
        menu->setLookAndFeel(nullptr);
    aboutLabel.setLookAndFeel(nullptr);
    oversamplingBox.setLookAndFeel(nullptr);
    oversamplingLabel.setLookAndFeel(nullptr);

    valueTreeState.state.removeListener(this);

    monoLabel.setLookAndFeel(nullptr);
    stereoLabel.setLookAndFeel(nullptr);
    inputModeLabel.setLookAndFeel(nullptr);

    // Once this returns no notification is running for this editor or will come.
    audioProcessor.removeChannelCountListener(this);

    feedbackButton.setLookAndFeel(nullptr);
}

// Centres the text; a caller that wants another alignment sets it afterwards. The label is added
// but not owned, and it must be detached from lookAndFeel in the destructor like the others.
void VelmoraDriveAudioProcessorEditor::setupLabel(juce::Label& label, juce::String text)
{
    label.setText(text, juce::dontSendNotification);
    label.setLookAndFeel(&lookAndFeel);
    label.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(label);
}

void VelmoraDriveAudioProcessorEditor::setupOversamplingBox()
{
    // A heading does not count as an item, so index 0 is still "No Oversampling".
    oversamplingBox.addSectionHeading("Oversampling");
    oversamplingBox.addItemList({"No Oversampling", "2x Oversampling", "4x Oversampling", "8x Oversampling"},
                                1);
    oversamplingBox.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    oversamplingBox.setTooltip("Oversampling");

    oversamplingBox.setLookAndFeel(&lookAndFeel);
    oversamplingBox.getRootMenu()->setLookAndFeel(&lookAndFeel);

    // getLookAndFeel returns the editor's own lookAndFeel only because it was set on the box
    // above. Moved before that call, these lines would recolour a look and feel shared with other
    // components.
    oversamplingBox.getLookAndFeel().setColour(juce::ComboBox::backgroundColourId, comboBoxFace);
    oversamplingBox.getLookAndFeel().setColour(juce::PopupMenu::backgroundColourId, transparent);
    oversamplingBox.setColour(juce::PopupMenu::backgroundColourId, transparent);

    // The items must exist by now: the attachment spreads the parameter's range over their count.
    // With four items the normalised values 0, 1/3, 2/3 and 1 select indexes 0 to 3.
    oversamplingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        valueTreeState, "oversampling", oversamplingBox);

    addAndMakeVisible(oversamplingBox);
}

// Slider::Listener declares this pure virtual, so the override must exist; the knobs reach their
// parameters through attachments.
void VelmoraDriveAudioProcessorEditor::sliderValueChanged(juce::Slider*)
{
}

void VelmoraDriveAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    // The toggles reach their parameters through their attachments.
    if (button == &feedbackButton)
        bugReportScreen.setVisible(true);
}

// JUCE also calls this when a button is hovered or pressed. updateControlStates derives everything
// from the present toggle states, so extra calls set the same values again.
void VelmoraDriveAudioProcessorEditor::buttonStateChanged(juce::Button*)
{
    updateControlStates();
}

void VelmoraDriveAudioProcessorEditor::updateControlStates()
{
    driveKnob.active = footswitch.getToggleState();
    levelKnob.active = footswitch.getToggleState();

    stereoLabel.setEnabled(!monoStereoToggle.getToggleState());
    monoLabel.setEnabled(monoStereoToggle.getToggleState());

    // The background follows the footswitch.
    repaint();
}

void VelmoraDriveAudioProcessorEditor::paint(juce::Graphics& g)
{
    // Fills the strips left beside the picture when the window's proportions differ from the
    // picture's.
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));

    const auto& background = footswitch.getToggleState() ? backgroundActiveImage : backgroundBypassImage;
    g.drawImageWithin(background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
}

void VelmoraDriveAudioProcessorEditor::resized()
{
    saveEditorSize(getWidth(), getHeight());
    // The factor comes from the width alone: 595 gives 2, and the default 297 gives just under 1.
    setUiScale(static_cast<float>(getWidth() * (1.0 / designWidth)));

    // Design units; a few positions are given relative to the design space's centre line.
    const auto scaled = [this](double units, double offset = 0.0)
    { return static_cast<int>(units * uiScale + offset); };

    versionStatusScreen.setBounds(0, 0, scaled(297), scaled(540));
    bugReportScreen.setBounds(0, 0, scaled(297), scaled(540));
    aboutLabel.setBounds(0, 450, 297, 65);
    // Bounds are given before the transform. In a window 595 wide this knob appears at x = 174 and
    // is 84 wide.
    driveKnob.setBounds(87, 195, 42, 50);
    levelKnob.setBounds(170, 157, 42, 50);
    gateKnob.setBounds(170, 232, 42, 50);
    footswitch.setBounds(115, 340, 65, 105);
    midsToggle.setBounds(192, 79, 37, 44);
    // With uiScale at 1.0, 148.5 - 15 is 133.5, cut to 133.
    monoStereoToggle.setBounds(scaled(148.5, -15), 25, 30, 15);
    inputModeLabel.setBounds(scaled(148.5, -50), 8, 100, 15);
    monoLabel.setBounds(scaled(148.5, -120), 25, 100, 15);
    stereoLabel.setBounds(scaled(148.5, 20), 25, 100, 15);
    feedbackButton.setBounds(scaled(148.5, -35), scaled(540, -35), 70, 20);

    repaint();
}

void VelmoraDriveAudioProcessorEditor::setUiScale(float scale)
{
    const auto transform = juce::AffineTransform::scale(scale);

    // The transform scales position and size about the editor's top left corner. A child left out
    // of this list would stay at design size while the rest grows.
    juce::Component* const children[] = {
        &versionStatusScreen, &aboutLabel, &oversamplingBox, &oversamplingLabel, &footswitch,
        &driveKnob,           &levelKnob,  &gateKnob,        &midsToggle,        &monoStereoToggle,
        &inputModeLabel,      &monoLabel,  &stereoLabel,     &feedbackButton,    &bugReportScreen};
    for (auto* child : children)
        child->setTransform(transform);
}

void VelmoraDriveAudioProcessorEditor::saveEditorSize(int width, int height)
{
    // An unchanged value records no undo step.
    valueTreeState.state.setProperty(editorWidthProperty, juce::String(width), valueTreeState.undoManager);
    // The width's Value reports tree changes asynchronously, so both properties are stored before
    // valueChanged reads them. A synchronous report would pair the new width with the old height.
    valueTreeState.state.setProperty(editorHeightProperty, juce::String(height), valueTreeState.undoManager);
}

// Half the design width, cut to a whole number: 148 at a uiScale of 1.0. It serves both as the
// constrainer's limit and as the test for a stored size.
int VelmoraDriveAudioProcessorEditor::minimumWidth() const
{
    return static_cast<int>(148.5 * uiScale);
}

int VelmoraDriveAudioProcessorEditor::minimumHeight() const
{
    return static_cast<int>(270.0 * uiScale);
}

bool VelmoraDriveAudioProcessorEditor::isUsableSize(int width, int height)
{
    // The first call comes from the constructor before the constrainer has its minimum, which is
    // why the lower limits come from the functions instead. Without a constrainer the upper test
    // compares the size with itself and passes.
    const auto* constrainer = getConstrainer();
    const int maximumWidth = constrainer != nullptr ? constrainer->getMaximumWidth() : width;
    const int maximumHeight = constrainer != nullptr ? constrainer->getMaximumHeight() : height;

    return width >= minimumWidth() && height >= minimumHeight() && width <= maximumWidth &&
           height <= maximumHeight;
}

void VelmoraDriveAudioProcessorEditor::valueChanged(juce::Value&)
{
    // Decimal text gives its leading integer; no text, no number or a missing property give 0.
    int width = static_cast<int>(editorWidthValue.getValue());
    int height = static_cast<int>(editorHeightValue.getValue());

    // A corrupt or foreign state must not leave a window too small to use or to resize: it opens
    // at the default size, which resized() then stores.
    if (!isUsableSize(width, height))
    {
        // One unusable dimension replaces both: a stored 600 x 0 opens at 297 x 540, not at a
        // mixture.
        width = defaultWidth;
        height = defaultHeight;
    }

    // Storing the size in resized changes the width property and leads back here; the equal size
    // ends the round trip.
    if (width == getWidth() && height == getHeight())
        return;

    setSize(width, height);
}

void VelmoraDriveAudioProcessorEditor::valueTreeRedirected(juce::ValueTree& tree)
{
    // The size Values keep following the tree the editor was built on, so a state loaded while
    // the window is open does not resize it.
    interfaceScale.referTo(tree.getPropertyAsValue(interfaceScaleProperty, nullptr));
}

void VelmoraDriveAudioProcessorEditor::channelCountChanged(int numInputChannels)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyChannelCountRule(numInputChannels);
        return;
    }

    // Off the message thread no component is touched; a change that arrives after the editor
    // has gone is dropped.
    juce::MessageManager::callAsync(
        [editor = safeThis, numInputChannels]
        {
            // The pointer is tested on the message thread, where components are also destroyed, so
            // the editor cannot vanish between the test and the call.
            if (auto* e = editor.getComponent())
                e->applyChannelCountRule(numInputChannels);
        });
}

void VelmoraDriveAudioProcessorEditor::applyChannelCountRule(int numInputChannels)
{
    if (numInputChannels == 1)
    {
        savedMonoState = monoStereoToggle.getToggleState();
        // The notification lets the attachment write the forced mono to the parameter and lets
        // buttonStateChanged update the labels.
        monoStereoToggle.setToggleState(true, juce::sendNotification);
        monoStereoToggle.setEnabled(false);
    }
    else
    {
        // Any count other than 1 comes here, including 0. A switch on stereo before a change from
        // two channels to one was remembered as false, so a return to two sets it to stereo again.
        monoStereoToggle.setEnabled(true);
        monoStereoToggle.setToggleState(savedMonoState, juce::sendNotification);
    }
}
