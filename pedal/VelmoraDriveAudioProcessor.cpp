#include "VelmoraDriveAudioProcessor.h"

VelmoraDriveAudioProcessor::VelmoraDriveAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

VelmoraDriveAudioProcessor::~VelmoraDriveAudioProcessor() = default;

void VelmoraDriveAudioProcessor::prepareToPlay(double, int)
{
}
void VelmoraDriveAudioProcessor::releaseResources()
{
}
void VelmoraDriveAudioProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
}

juce::AudioProcessorEditor* VelmoraDriveAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

bool VelmoraDriveAudioProcessor::hasEditor() const
{
    return true;
}
const juce::String VelmoraDriveAudioProcessor::getName() const
{
    return "Velmora Drive Pedal";
}
bool VelmoraDriveAudioProcessor::acceptsMidi() const
{
    return false;
}
bool VelmoraDriveAudioProcessor::producesMidi() const
{
    return false;
}
bool VelmoraDriveAudioProcessor::isMidiEffect() const
{
    return false;
}
double VelmoraDriveAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
int VelmoraDriveAudioProcessor::getNumPrograms()
{
    return 1;
}
int VelmoraDriveAudioProcessor::getCurrentProgram()
{
    return 0;
}
void VelmoraDriveAudioProcessor::setCurrentProgram(int)
{
}
const juce::String VelmoraDriveAudioProcessor::getProgramName(int)
{
    return {};
}
void VelmoraDriveAudioProcessor::changeProgramName(int, const juce::String&)
{
}
void VelmoraDriveAudioProcessor::getStateInformation(juce::MemoryBlock&)
{
}
void VelmoraDriveAudioProcessor::setStateInformation(const void*, int)
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraDriveAudioProcessor();
}
