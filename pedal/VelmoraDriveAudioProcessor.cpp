#include "pedal/VelmoraDriveAudioProcessor.h"

#include "editor/VelmoraDriveAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <set>

const juce::String editorWidthProperty("editorWidth");
const juce::String editorHeightProperty("editorHeight");

namespace
{
const juce::String versionString("1.1.0");
constexpr float maximumInputSample = 16.0f;

// A parameter value that compares unequal to the held one; NaN never does.
bool differs(float value, float held)
{
    return value < held || value > held;
}

constexpr int maximumStages = 3;

// The "oversampling" choice as a number of x2 stages; -1 for a value that is not a number.
int stagesFrom(float value)
{
    return std::isfinite(value) ? juce::jlimit(0, maximumStages, static_cast<int>(std::lround(value))) : -1;
}

// The value a parameter comes to hold when a state gives it this number: a number that is not
// finite gives the default; any other is clamped and snapped to a step as JUCE does, and passed
// through again until it no longer moves, so that loading the result gives it back unchanged.
float legalValueFor(const juce::RangedAudioParameter& parameter, double loaded)
{
    if (!std::isfinite(loaded))
        return parameter.convertFrom0to1(parameter.getDefaultValue());

    const auto& range = parameter.getNormalisableRange();
    auto value = static_cast<float>(juce::jlimit<double>(range.start, range.end, loaded));
    for (int pass = 0; pass < 8; ++pass)
    {
        const float next = parameter.convertFrom0to1(parameter.convertTo0to1(value));
        if (next == value)
            break;
        value = next;
    }
    // -0 compares equal to 0 but would be written with its sign.
    return value == 0.0f ? 0.0f : value;
}

// XML may repeat an attribute. The tree reads the first of a name while a save keeps the last, so
// only the first is kept: a save then carries what was read.
void keepTheFirstOfEachProperty(juce::ValueTree& tree)
{
    juce::NamedValueSet first;
    bool repeated = false;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName(i);
        if (first.contains(name))
            repeated = true;
        else
            first.set(name, tree.getProperty(name));
    }

    if (repeated)
    {
        tree.removeAllProperties(nullptr);
        for (const auto& property : first)
            tree.setProperty(property.name, property.value, nullptr);
    }
}

// Gives every parameter's value in a loaded tree the text JUCE writes for the value the parameter
// will hold, so that saving and loading again changes nothing. The number is read as JUCE reads it
// (the first "value"; none gives the default), and a damaged text (invalid bytes, spaces, signs,
// exponents, trailing junk) can read as one number and be written back as another. JUCE adopts
// every child of the root whose id names a parameter, whatever its tag. A parameter that no child
// names returns to its default; it gets a child here, since the one JUCE adds carries no value
// when the parameter already held its default.
void makeParameterValuesCanonical(juce::ValueTree& state, juce::AudioProcessorValueTreeState& apvts)
{
    static const juce::Identifier idProperty("id");
    static const juce::Identifier valueProperty("value");

    const auto canonicalText = [](const juce::RangedAudioParameter& parameter, const juce::var& loaded)
    {
        // The text JUCE writes for a float value.
        return juce::var(static_cast<double>(legalValueFor(parameter, static_cast<double>(loaded))))
            .toString();
    };
    const auto defaultOf = [](const juce::RangedAudioParameter& parameter)
    { return parameter.convertFrom0to1(parameter.getDefaultValue()); };

    std::set<juce::String> named;
    keepTheFirstOfEachProperty(state);
    for (auto child : state)
    {
        keepTheFirstOfEachProperty(child);
        const auto id = child.getProperty(idProperty).toString();
        if (auto* parameter = apvts.getParameter(id))
        {
            // Setting the same text again changes nothing.
            child.setProperty(
                valueProperty,
                canonicalText(*parameter, child.getProperty(valueProperty, defaultOf(*parameter))), nullptr);
            named.insert(id);
        }
    }

    for (auto* hosted : apvts.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(hosted);
        if (parameter == nullptr || named.count(parameter->getParameterID()) != 0)
            continue;
        juce::ValueTree child("PARAM");
        child.setProperty(idProperty, parameter->getParameterID(), nullptr);
        child.setProperty(valueProperty, canonicalText(*parameter, defaultOf(*parameter)), nullptr);
        state.appendChild(child, nullptr);
    }
}

// The chunk's XML, read as getXmlFromBinary reads it. JUCE's parser steps over a multi-byte
// character by its first byte alone, so text that ends in the first byte of one would make it read
// past the end of the text: it parses a copy followed by zero bytes.
std::unique_ptr<juce::XmlElement> xmlFromChunk(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    constexpr int padding = 8;
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magic)
        return nullptr;

    const auto count = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (count <= 0)
        return nullptr;

    const auto length = static_cast<size_t>(juce::jmin(sizeInBytes - 8, count));
    juce::MemoryBlock text(length + padding, true);
    text.copyFrom(juce::addBytesToPointer(data, 8), 0, length);
    return juce::parseXML(
        juce::String::fromUTF8(static_cast<const char*>(text.getData()), static_cast<int>(text.getSize())));
}

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler(int channels, int stages, int blockSize)
{
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>>(
        static_cast<size_t>(channels), static_cast<size_t>(stages),
        juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->reset();
    oversampler->initProcessing(static_cast<size_t>(blockSize));
    return oversampler;
}
} // namespace

template <typename Function>
void VelmoraDriveAudioProcessor::forEachChannelProcessor(Function&& fn)
{
    for (auto& processor : processors)
        fn(processor);
    for (auto& extra : extraProcessors)
        fn(*extra);
}

VelmoraDriveAudioProcessor::VelmoraDriveAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , apvts(*this, &undoManager, "PARAMETERS", createParameterLayout())
{
    apvts.state.setProperty(editorWidthProperty, "297", nullptr);
    apvts.state.setProperty(editorHeightProperty, "540", nullptr);
    apvts.state.setProperty("version", versionString, nullptr);

    isMonoParam = apvts.getRawParameterValue("isMono");
    driveParam = apvts.getRawParameterValue("pedal_drive");
    gateParam = apvts.getRawParameterValue("pedal_gate");
    levelParam = apvts.getRawParameterValue("pedal_level");
    midsParam = apvts.getRawParameterValue("pedal_mids");
    activeParam = apvts.getRawParameterValue("pedal_active");
    oversamplingParam = apvts.getRawParameterValue("oversampling");

    oversampler = makeOversampler(oversamplerChannels, oversamplingIndex, lastBlockSize);
}

VelmoraDriveAudioProcessor::~VelmoraDriveAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraDriveAudioProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using Choice = juce::AudioParameterChoice;
    const auto id = [](const char* name) { return juce::ParameterID{name, 1}; };
    const auto range = [](float low, float high)
    { return juce::NormalisableRange<float>(low, high, 0.0f, 1.0f); };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<Choice>(id("oversampling"), "Oversampling",
                                        juce::StringArray{"x1", "x2", "x4", "x8"}, 1));
    layout.add(std::make_unique<Float>(id("preGain"), "Input Gain", range(-48.0f, 12.0f), 0.0f));
    layout.add(std::make_unique<Float>(id("postGain"), "Output Gain", range(-48.0f, 12.0f), 0.0f));
    layout.add(std::make_unique<Bool>(id("isMono"), "Mono Input", true));
    layout.add(std::make_unique<Bool>(id("pedal_active"), "Pedal Active", true));
    layout.add(std::make_unique<Bool>(id("pedal_mids"), "Pedal Mids", false));
    layout.add(std::make_unique<Float>(id("pedal_drive"), "Drive", range(0.0f, 1.0f), 0.0f));
    layout.add(std::make_unique<Float>(id("pedal_level"), "Level", range(0.0f, 1.0f), 0.8f));
    layout.add(std::make_unique<Float>(id("pedal_gate"), "Gate Threshold", range(-100.0f, 0.0f), -50.0f));
    layout.add(std::make_unique<Choice>(id("interface_scale"), "Interface Scale",
                                        juce::StringArray{"Small", "Medium", "Large"}, 1));
    return layout;
}

void VelmoraDriveAudioProcessor::prepareToPlay(double sampleRate, int blockSize)
{
    // The warm-up below lets the chain's state decay towards zero: without flushing, through
    // denormal numbers, at a hundred times the cost. (A change of oversampling prepares from
    // inside processBlock, before its own flush.)
    juce::ScopedNoDenormals noDenormals;

    // A host that reports no rate or no block size gets the defaults rather than a broken state.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = 44100.0;
    blockSize = juce::jmax(1, blockSize);

    monoBuffer.allocate(static_cast<size_t>(blockSize), true);

    const int minimumStages = sampleRate < 88200.0 ? 1 : 0;
    if (const int requested = stagesFrom(oversamplingParam->load()); requested >= 0)
        oversamplingIndex = requested;

    // Every channel of the host buffer is up- and down-sampled in the stereo path.
    oversamplerChannels = juce::jmax(2, getTotalNumInputChannels(), getTotalNumOutputChannels());
    oversampler =
        makeOversampler(oversamplerChannels, juce::jmax(oversamplingIndex, minimumStages), blockSize);

    lastSampleRate = sampleRate;
    lastBlockSize = blockSize;

    // Channels 2 and up each get a processor of their own, set like the second one.
    const auto extraChannels = static_cast<size_t>(juce::jmax(0, getTotalNumInputChannels() - 2));
    if (extraProcessors.size() != extraChannels)
    {
        extraProcessors.resize(extraChannels);
        for (auto& extra : extraProcessors)
        {
            if (extra != nullptr)
                continue;
            extra = std::make_unique<VelmoraDriveProcessor>();
            const auto& model = processors[1];
            extra->setMidsEnabled(model.getMidsEnabled());
            if (model.getDrive() >= 0.0f)
                extra->setDrive(model.getDrive());
            extra->setLevel(model.getLevel());
            extra->setActive(model.getActive());
        }
    }

    preparePortLines(sampleRate, minimumStages);

    const auto factor = static_cast<int>(oversampler->getOversamplingFactor());
    forEachChannelProcessor([&](VelmoraDriveProcessor& p)
                            { p.prepare(sampleRate * factor, blockSize * factor); });

    // The warm-up: 2000 x factor passes of four zero samples, each through the first channel
    // processor and then, in place, through the second. Run as one pass, which gives the same
    // result: neither processor's output depends on how its input is cut into blocks.
    const int warmUpLength = 2000 * factor * 4;
    VelmoraDriveProcessor::processZerosInSeries(processors[0], processors[1], warmUpLength);
    for (auto& extra : extraProcessors)
    {
        constexpr int piece = 256;
        float zeros[piece];
        for (int remaining = warmUpLength; remaining > 0; remaining -= piece)
        {
            std::fill(zeros, zeros + piece, 0.0f);
            extra->process(zeros, juce::jmin(piece, remaining));
        }
    }

    const int numInputs = getTotalNumInputChannels();
    const juce::ScopedLock lock(channelCountListenerLock);
    for (auto* listener : channelCountListeners)
        if (listener != nullptr)
            listener->channelCountChanged(numInputs);
}

void VelmoraDriveAudioProcessor::preparePortLines(double sampleRate, int minimumStages)
{
    const auto rateFor = [&](int stages)
    { return sampleRate * double(1 << juce::jmax(stages, minimumStages)); };
    const auto linesFor = [](const std::vector<VelmoraDriveCircuit::SharedPortLines>& set, double rate)
    {
        const auto found =
            std::find_if(set.begin(), set.end(), [rate](const auto& l) { return l->sampleRate == rate; });
        return found != set.end() ? *found : nullptr;
    };

    bool complete = true;
    for (int stages = 0; stages <= maximumStages; ++stages)
        complete = complete && linesFor(portLines, rateFor(stages)) != nullptr;

    // Made once for all circuits; lines of another host rate are let go.
    if (!complete)
    {
        std::vector<VelmoraDriveCircuit::SharedPortLines> lines;
        for (int stages = 0; stages <= maximumStages; ++stages)
        {
            const double rate = rateFor(stages);
            if (linesFor(lines, rate) != nullptr)
                continue;
            auto kept = linesFor(portLines, rate);
            lines.push_back(kept != nullptr ? kept : processors[0].getCircuit().makePortLines(rate));
        }
        portLines = std::move(lines);
    }

    forEachChannelProcessor([this](VelmoraDriveProcessor& p)
                            { p.getCircuit().setPreparedPortLines(portLines); });
}

void VelmoraDriveAudioProcessor::releaseResources()
{
}

void VelmoraDriveAudioProcessor::updateParameters()
{
    auto& first = processors[0];

    const float gate = gateParam->load();
    if (std::isfinite(gate))
        forEachChannelProcessor([gate](VelmoraDriveProcessor& p) { p.getNoiseGate().setThreshold(gate); });

    const bool mids = midsParam->load() > 0.5f;
    if (mids != first.getMidsEnabled())
        forEachChannelProcessor([mids](VelmoraDriveProcessor& p) { p.setMidsEnabled(mids); });

    const float drive = driveParam->load();
    if (differs(drive, first.getDrive()))
        forEachChannelProcessor([drive](VelmoraDriveProcessor& p) { p.setDrive(drive); });

    const float level = levelParam->load();
    if (differs(level, first.getLevel()))
        forEachChannelProcessor([level](VelmoraDriveProcessor& p) { p.setLevel(level); });

    const float active = activeParam->load();
    if (differs(active, first.getActive()))
        forEachChannelProcessor([active](VelmoraDriveProcessor& p) { p.setActive(active); });

    const int requested = stagesFrom(oversamplingParam->load());
    if (requested >= 0 && requested != oversamplingIndex)
        prepareToPlay(lastSampleRate, lastBlockSize);
}

void VelmoraDriveAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    updateParameters();

    juce::ScopedNoDenormals noDenormals;

    const int numIn = juce::jmin(getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    for (int channel = numIn; channel < numOut; ++channel)
        buffer.clear(channel, 0, numSamples);

    // Samples beyond +24 dB over full scale are no audio: they are limited, which keeps the
    // model's arithmetic in range, and a NaN becomes silence before it can reach any state.
    for (int channel = 0; channel < numIn; ++channel)
    {
        float* samples = buffer.getWritePointer(channel);
        for (int n = 0; n < numSamples; ++n)
        {
            const float s = samples[n];
            samples[n] = s > maximumInputSample
                             ? maximumInputSample
                             : (s < -maximumInputSample ? -maximumInputSample : (s == s ? s : 0.0f));
        }
    }

    const bool mono = isMonoParam->load() > 0.5f || numIn == 1;

    // A host block longer than the prepared one runs in slices of the prepared size.
    juce::dsp::AudioBlock<float> whole(buffer);
    for (int start = 0; start < numSamples; start += lastBlockSize)
    {
        const int length = juce::jmin(lastBlockSize, numSamples - start);
        processSlice(whole.getSubBlock(static_cast<size_t>(start), static_cast<size_t>(length)), numIn,
                     numOut, mono);
    }

    for (int channel = 0; channel < numOut; ++channel)
    {
        const float* samples = buffer.getReadPointer(channel);
        for (int n = 0; n < numSamples; ++n)
        {
            if (!std::isfinite(samples[n]))
            {
                recoverFromNonFiniteOutput(buffer);
                return;
            }
        }
    }
}

void VelmoraDriveAudioProcessor::processSlice(juce::dsp::AudioBlock<float> block, int numIn, int numOut,
                                              bool mono)
{
    const auto length = block.getNumSamples();

    if (mono)
    {
        float* sum = monoBuffer.get();
        juce::FloatVectorOperations::clear(sum, static_cast<int>(length));
        if (numIn > 0)
        {
            for (int channel = 0; channel < numIn; ++channel)
                juce::FloatVectorOperations::add(sum, block.getChannelPointer(size_t(channel)), int(length));
            juce::FloatVectorOperations::multiply(sum, 1.0f / static_cast<float>(numIn), int(length));
        }

        juce::dsp::AudioBlock<float> monoBlock(&sum, 1, length);
        auto up = oversampler->processSamplesUp(monoBlock);
        processors[0].process(up.getChannelPointer(0), static_cast<int>(up.getNumSamples()));
        oversampler->processSamplesDown(monoBlock);

        for (int channel = 0; channel < numOut; ++channel)
            juce::FloatVectorOperations::copy(block.getChannelPointer(size_t(channel)), sum, int(length));
        return;
    }

    // Channels beyond what the oversampler was prepared for (a layout change without a new
    // preparation) are left silent rather than overrun it.
    const auto channels = juce::jmin(block.getNumChannels(), static_cast<size_t>(oversamplerChannels));
    for (auto channel = channels; channel < block.getNumChannels(); ++channel)
        block.getSingleChannelBlock(channel).clear();

    auto processed = block.getSubsetChannelBlock(0, channels);
    auto up = oversampler->processSamplesUp(processed);
    const int upLength = static_cast<int>(up.getNumSamples());
    const int upChannels = juce::jmin(numIn, static_cast<int>(channels));
    if (upChannels > 1)
        VelmoraDriveProcessor::processPair(processors[0], up.getChannelPointer(0), processors[1],
                                           up.getChannelPointer(1), upLength);
    else if (upChannels > 0)
        processors[0].process(up.getChannelPointer(0), upLength);
    for (int channel = 2; channel < upChannels; ++channel)
    {
        const auto extra = static_cast<size_t>(channel - 2);
        auto& processor = extra < extraProcessors.size() ? *extraProcessors[extra] : processors[1];
        processor.process(up.getChannelPointer(size_t(channel)), upLength);
    }
    oversampler->processSamplesDown(processed);
}

void VelmoraDriveAudioProcessor::recoverFromNonFiniteOutput(juce::AudioBuffer<float>& buffer)
{
    forEachChannelProcessor([](VelmoraDriveProcessor& p) { p.reset(); });
    oversampler->reset();
    buffer.clear();
}

juce::AudioProcessorEditor* VelmoraDriveAudioProcessor::createEditor()
{
    return new VelmoraDriveAudioProcessorEditor(*this, apvts);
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
const juce::String VelmoraDriveAudioProcessor::getProgramName(int index)
{
    return index == 0 ? "Default" : juce::String();
}
void VelmoraDriveAudioProcessor::changeProgramName(int, const juce::String&)
{
}

void VelmoraDriveAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VelmoraDriveAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // JUCE's parser accepts a root tag cut off among its attributes, so a chunk cut short would
    // load as an empty state and reset every parameter: its byte count must fit in what arrived.
    if (sizeInBytes >= 8 &&
        juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)) > juce::uint32(sizeInBytes - 8))
        return;

    if (auto xml = xmlFromChunk(data, sizeInBytes))
    {
        if (xml->hasTagName(apvts.state.getType()))
        {
            auto state = juce::ValueTree::fromXml(*xml);
            makeParameterValuesCanonical(state, apvts);
            apvts.replaceState(state);
        }
    }
}

void VelmoraDriveAudioProcessor::addChannelCountListener(ChannelCountListener* listener)
{
    const juce::ScopedLock lock(channelCountListenerLock);
    channelCountListeners.push_back(listener);
}

void VelmoraDriveAudioProcessor::removeChannelCountListener(ChannelCountListener* listener)
{
    const juce::ScopedLock lock(channelCountListenerLock);
    channelCountListeners.erase(
        std::remove(channelCountListeners.begin(), channelCountListeners.end(), listener),
        channelCountListeners.end());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraDriveAudioProcessor();
}
