#pragma once

#include "editor/AmplifierToggleButton.h"
#include "editor/ImageRotary.h"
#include "editor/PedalButton.h"
#include "editor/QuillfenLookAndFeel.h"
#include "editor/ResizeButton.h"
#include "editor/SmallToggle.h"
#include "pedal/VelmoraDriveAudioProcessor.h"
#include "web/BugReportScreen.h"
#include "web/VersionStatusScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The pedal's window. Everything is laid out in a fixed design space of 297.5 x 540 units and
// scaled as a whole to the window's width; the background follows the footswitch. The window's
// size lives in the state tree ("editorWidth", "editorHeight"), so the editor reopens at the size
// it had. A single input channel forces and locks the mono switch.
class VelmoraDriveAudioProcessorEditor : public juce::AudioProcessorEditor,
                                         private juce::Slider::Listener,
                                         private juce::Button::Listener,
                                         private juce::ValueTree::Listener,
                                         public VelmoraDriveAudioProcessor::ChannelCountListener,
                                         public juce::Value::Listener
{
public:
    VelmoraDriveAudioProcessorEditor(VelmoraDriveAudioProcessor& processorToEdit,
                                     juce::AudioProcessorValueTreeState& parameterTree);
    ~VelmoraDriveAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Follows "editorWidth": sizes the window from the two stored properties.
    void valueChanged(juce::Value& value) override;

    // May be called on any thread; the components change on the message thread only.
    void channelCountChanged(int numInputChannels) override;

    // The design space, and the window a new instance or an unusable stored size opens at.
    static constexpr double designWidth = 297.5;
    static constexpr double designHeight = 540.0;
    static constexpr int defaultWidth = 297;
    static constexpr int defaultHeight = 540;

private:
    friend struct VelmoraDriveAudioProcessorEditorTestAccess;

    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void valueTreeRedirected(juce::ValueTree& tree) override;

    void setupLabel(juce::Label& label, juce::String text);
    void setupOversamplingBox();
    void saveEditorSize(int width, int height);
    void setUiScale(float scale);

    // With one input channel the mono switch is forced on and disabled; otherwise it is enabled
    // and set back to the state remembered at the last single-channel notification.
    void applyChannelCountRule(int numInputChannels);
    // The knobs' pictures and the Mono/Stereo labels follow the footswitch and the mono switch.
    void updateControlStates();

    int minimumWidth() const;
    int minimumHeight() const;
    bool isUsableSize(int width, int height);

    bool savedMonoState = true;
    SmallToggle monoStereoToggle;
    ImageRotary driveKnob;
    ImageRotary levelKnob;
    ImageRotary gateKnob;
    juce::Label inputModeLabel;
    juce::Label monoLabel;
    juce::Label stereoLabel;
    juce::TextButton feedbackButton;
    BugReportScreen bugReportScreen;
    juce::Value editorWidthValue;
    juce::Value editorHeightValue;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driveAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gateAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> levelAttachment;
    PedalButton footswitch;
    AmplifierToggleButton midsToggle;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> activeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> midsAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> monoAttachment;
    double uiScale = 1.0;
    juce::ComboBox oversamplingBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> oversamplingAttachment;
    juce::Value interfaceScale;
    VersionStatusScreen versionStatusScreen;
    juce::AudioProcessorValueTreeState& valueTreeState;
    ResizeButton resizeButton;
    juce::Label aboutLabel;
    juce::Label oversamplingLabel;
    // Declared after the components that use it: the destructor detaches it from them first.
    QuillfenLookAndFeel lookAndFeel;
    VelmoraDriveAudioProcessor& audioProcessor;
    // Made on the message thread, so that a notification on another thread only copies it.
    const juce::Component::SafePointer<VelmoraDriveAudioProcessorEditor> safeThis{this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraDriveAudioProcessorEditor)
};
