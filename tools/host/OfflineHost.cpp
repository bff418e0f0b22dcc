/*
 * Hosts one plug-in instance for offline work, from finding it in a bundle to pushing audio
 * through it. load() hands out a host only once its instance exists, so the other methods use the
 * plug-in without checking for null. The prepared rate and block size are the shared state:
 * setChannels() zeroes them, prepare() sets them, and process() does nothing while the block size
 * is zero. Parameters are looked up by id or name before each change, and two static helpers
 * convert between the host's state container and the plug-in's own chunk.
 */
#include "OfflineHost.h"

namespace
{
// The tags of the container that JUCE's VST3 host writes around a plug-in's state.
const char* const containerTag = "VST3PluginState";
const char* const componentTag = "IComponent";

// Zero or fewer channels means a disabled bus. The size check guarantees the requested count,
// falling back to unnamed discrete channels when the canonical set has another size.
juce::AudioChannelSet channelSetFor(int numChannels)
{
    if (numChannels <= 0)
        return juce::AudioChannelSet::disabled();

    auto set = juce::AudioChannelSet::canonicalChannelSet(numChannels);
    return set.size() == numChannels ? set : juce::AudioChannelSet::discreteChannels(numChannels);
}
} // namespace

std::unique_ptr<OfflineHost> OfflineHost::load(const juce::File& bundle, juce::String& error)
{
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<OfflineHost> host(new OfflineHost());

    if (!bundle.exists())
    {
        error = "no such plug-in: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    host->format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in could be loaded from " + bundle.getFullPathName();
        return nullptr;
    }

    // A bundle may describe several plug-ins; the first one is taken, and copied because the array
    // deletes its entries on return.
    host->description = *types.getFirst();
    // The rate and block size here only serve creation. The prepared values stay zero, so
    // prepare() is still needed before audio is processed.
    host->plugin = host->format.createInstanceFromDescription(host->description, 44100.0, 512, error);
    if (host->plugin == nullptr)
    {
        // A reason already supplied by JUCE is kept; the general message only fills an empty one.
        if (error.isEmpty())
            error = "the plug-in in " + bundle.getFullPathName() + " could not be instantiated";
        return nullptr;
    }
    return host;
}

OfflineHost::~OfflineHost()
{
    // The pointer is still null when load() gives up early and destroys the host.
    if (plugin != nullptr)
        plugin->releaseResources();
}

bool OfflineHost::setChannels(int numInputs, int numOutputs)
{
    plugin->releaseResources();
    // Forgetting the preparation even if the layout is then refused makes process() return early
    // until prepare() is called again.
    preparedRate = 0.0;
    preparedBlockSize = 0;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSetFor(numInputs));
    layout.outputBuses.add(channelSetFor(numOutputs));
    return plugin->setBusesLayout(layout);
}

int OfflineHost::getNumInputChannels() const
{
    return plugin->getTotalNumInputChannels();
}

int OfflineHost::getNumOutputChannels() const
{
    return plugin->getTotalNumOutputChannels();
}

void OfflineHost::prepare(double sampleRate, int blockSize)
{
    jassert(blockSize > 0);
    plugin->prepareToPlay(sampleRate, blockSize);
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
}

// The mask keeps the low 31 bits: a hash of -1 becomes 4294967295 unsigned and then 2147483647.
juce::String OfflineHost::vst3IdFor(const juce::String& parameterId)
{
    // JUCE's client hashes the string id and clears the top bit, as some hosts drop negative ids.
    return juce::String(static_cast<juce::uint32>(parameterId.hashCode()) & 0x7fffffffu);
}

juce::AudioProcessorParameter* OfflineHost::findParameter(const juce::String& id) const
{
    // An id match anywhere in the list wins at once. A display name is only a fallback, so one
    // parameter's name cannot hide another's id; among equal names the first is kept.
    const auto hashed = vst3IdFor(id);
    juce::AudioProcessorParameter* byName = nullptr;

    for (auto* parameter : plugin->getParameters())
    {
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (hosted->getParameterID() == id || hosted->getParameterID() == hashed)
                return parameter;

        if (byName == nullptr && parameter->getName(1024).equalsIgnoreCase(id))
            byName = parameter;
    }
    return byName;
}

bool OfflineHost::setParameter(const juce::String& id, const juce::String& text)
{
    if (auto* parameter = findParameter(id))
    {
        // The parameter itself turns the text into a normalised value, so units and accepted words
        // are its own.
        parameter->setValueNotifyingHost(parameter->getValueForText(text));
        return true;
    }
    return false;
}

bool OfflineHost::setNormalised(const juce::String& id, float value)
{
    if (auto* parameter = findParameter(id))
    {
        parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
        return true;
    }
    return false;
}

void OfflineHost::process(juce::AudioBuffer<float>& audio)
{
    process(audio, {});
}

void OfflineHost::process(juce::AudioBuffer<float>& audio, const std::function<void(int, int)>& beforeBlock)
{
    // Input and output share the same channels, so the wider of the two sides decides how many the
    // buffer needs.
    const auto numChannels = juce::jmax(getNumInputChannels(), getNumOutputChannels());
    jassert(preparedBlockSize > 0 && audio.getNumChannels() >= numChannels);
    // The assertion disappears in release builds; this check then leaves the audio untouched.
    if (preparedBlockSize <= 0 || audio.getNumChannels() < numChannels)
        return;

    // With 1200 samples and a block size of 512 the blocks start at 0, 512 and 1024, and the last
    // holds 176 samples.
    for (int start = 0, index = 0; start < audio.getNumSamples(); start += preparedBlockSize, ++index)
    {
        if (beforeBlock)
            beforeBlock(index, start);

        const auto length = juce::jmin(preparedBlockSize, audio.getNumSamples() - start);
        // This buffer refers to the caller's memory without copying, so the plug-in's output lands
        // directly in audio.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), numChannels, start, length);
        // The buffer is reused, and events a plug-in leaves in it would otherwise come back as
        // input to the next block.
        midi.clear();
        plugin->processBlock(block, midi);
    }
}

juce::MemoryBlock OfflineHost::getState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    return state;
}

void OfflineHost::setState(const juce::MemoryBlock& state)
{
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

// Data that is not JUCE's binary XML, a different root tag, a missing child or bad base64 all give
// an empty block, so callers test the size.
juce::MemoryBlock OfflineHost::componentStateOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(),
                                                          static_cast<int>(hostState.getSize())))
        if (xml->hasTagName(containerTag))
            if (auto* child = xml->getChildByName(componentTag))
                if (!component.fromBase64Encoding(child->getAllSubText()))
                    component.reset();
    return component;
}

// The inverse of componentStateOf(); the container gets the component entry and no other.
juce::MemoryBlock OfflineHost::hostStateFor(const juce::MemoryBlock& componentState)
{
    juce::XmlElement container(containerTag);
    container.createNewChildElement(componentTag)->addTextElement(componentState.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(container, state);
    return state;
}
