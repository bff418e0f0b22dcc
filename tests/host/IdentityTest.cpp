// What a host learns about the built plug-in from its VST3 factory and its instance.
#include "HostTestSupport.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

using hosttest::PluginTest;

// These strings and channel counts come from the description the host holds for the loaded
// plug-in, not from calls on the instance, which the next test covers.
TEST_F(PluginTest, FactoryDescribesTheDrivePedal)
{
    const auto& description = host->getDescription();
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_EQ(description.name, "Velmora Drive Pedal");
    EXPECT_EQ(description.descriptiveName, "Velmora Drive Pedal");
    EXPECT_EQ(description.manufacturerName, "Quillfen");
    EXPECT_EQ(description.version, "1.1.0");
    EXPECT_EQ(description.category, "Fx|Distortion|EQ");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
}

TEST_F(PluginTest, InstanceHasOneStereoBusEachWayNoMidiNoLatencyNoTail)
{
    auto& plugin = host->getPlugin();
    EXPECT_EQ(plugin.getName(), "Velmora Drive Pedal");

    // The counts are asserted first because getBus returns null for a bus that does not exist, and
    // the lines below dereference it.
    ASSERT_EQ(plugin.getBusCount(true), 1);
    ASSERT_EQ(plugin.getBusCount(false), 1);
    EXPECT_EQ(plugin.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_FALSE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
    EXPECT_FALSE(plugin.isMidiEffect());

    // Latency and tail are read again after each prepare, since a plug-in may change them when the
    // sample rate changes. Oversampling is at its x2 default here, so the zero latency holds with
    // it switched on.
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        host->prepare(rate, 256);
        EXPECT_EQ(plugin.getLatencySamples(), 0) << rate;
        EXPECT_EQ(plugin.getTailLengthSeconds(), 0.0) << rate;
    }
}

TEST_F(PluginTest, AcceptsTheLayoutsAHostProposes)
{
    // All layouts are set on the same instance, so each one is also a change from the layout
    // before it. Spelling out the first pair gives the list its element type, which the bare
    // braces after it convert to.
    for (const auto& [in, out] : {std::pair{1, 1}, {1, 2}, {2, 2}, {6, 6}})
    {
        EXPECT_TRUE(host->setChannels(in, out)) << in << " in, " << out << " out";
        EXPECT_EQ(host->getNumInputChannels(), in);
        EXPECT_EQ(host->getNumOutputChannels(), out);
    }
}

namespace
{
// One row of the table below. An empty choices list marks a continuous parameter, checked through
// minimum and maximum; otherwise defaultText and choices are compared and the two limits are
// unused.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    // The default on the host's 0 to 1 scale: 0.8 on a range of -48 to 12 is -48 + 0.8 * 60 = 0.
    float defaultNormalised;
    const char* defaultText; // nullptr: a number, compared as minimum and maximum below
    float minimum, maximum;
    std::vector<const char*> choices; // the texts at every step of a choice or switch
};

// Host order. Numbers are the parameters' own units; the host sees 0 to 1.
const std::vector<ExpectedParameter> expectedParameters = {
    {"oversampling", "Oversampling", 1.0f / 3.0f, "x2", 0, 0, {"x1", "x2", "x4", "x8"}},
    {"preGain", "Input Gain", 0.8f, nullptr, -48.0f, 12.0f, {}},
    {"postGain", "Output Gain", 0.8f, nullptr, -48.0f, 12.0f, {}},
    {"isMono", "Mono Input", 1.0f, "On", 0, 0, {"Off", "On"}},
    {"pedal_active", "Pedal Active", 1.0f, "On", 0, 0, {"Off", "On"}},
    {"pedal_mids", "Pedal Mids", 0.0f, "Off", 0, 0, {"Off", "On"}},
    {"pedal_drive", "Drive", 0.0f, nullptr, 0.0f, 1.0f, {}},
    {"pedal_level", "Level", 0.8f, nullptr, 0.0f, 1.0f, {}},
    {"pedal_gate", "Gate Threshold", 0.5f, nullptr, -100.0f, 0.0f, {}},
    {"interface_scale", "Interface Scale", 0.5f, "Medium", 0, 0, {"Small", "Medium", "Large"}},
};
} // namespace

// JUCE's VST3 client publishes each parameter under a numeric id (a hash of the string id) with
// its name; the host lists them in that order, followed by the bypass switch the client adds.
TEST_F(PluginTest, HostSeesTheTenParametersInOrderThenTheClientsBypass)
{
    auto& plugin = host->getPlugin();
    const auto& parameters = plugin.getParameters();
    // Ten table rows plus the bypass make eleven. This has to stop the test on a mismatch, because
    // the loop indexes the host's list by table row.
    ASSERT_EQ(parameters.size(), static_cast<int>(expectedParameters.size()) + 1);

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE(expected.id);
        auto* parameter = parameters[static_cast<int>(i)];
        // The parameter id is available only on the hosted subclass, hence the cast; the assertion
        // guards the calls made through it.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        ASSERT_NE(hosted, nullptr);

        EXPECT_EQ(hosted->getParameterID(), OfflineHost::vst3IdFor(expected.id));
        EXPECT_EQ(parameter->getName(64), expected.name);
        // Looking the parameter up by its string id must lead to the very object at this position,
        // not merely to one with equal values.
        EXPECT_EQ(host->findParameter(expected.id), parameter);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_NEAR(parameter->getDefaultValue(), expected.defaultNormalised, 1e-6f);
        // A fresh instance must start at its defaults, so the current value is held to the same
        // number as the default.
        EXPECT_NEAR(parameter->getValue(), expected.defaultNormalised, 1e-6f);

        if (expected.choices.empty())
        {
            // The limits are read back from the display text at 0 and 1, which checks the range
            // and the text conversion together.
            EXPECT_FALSE(parameter->isDiscrete());
            EXPECT_NEAR(parameter->getText(0.0f, 64).getFloatValue(), expected.minimum, 1e-4f);
            EXPECT_NEAR(parameter->getText(1.0f, 64).getFloatValue(), expected.maximum, 1e-4f);
            // Assumes a linear range: the gate's 0.5 between -100 and 0 gives -50. A skewed range
            // would fail here even with the right limits.
            const auto plainDefault =
                expected.minimum + expected.defaultNormalised * (expected.maximum - expected.minimum);
            EXPECT_NEAR(parameter->getCurrentValueAsText().getFloatValue(), plainDefault, 1e-4f);
        }
        else
        {
            const auto steps = static_cast<int>(expected.choices.size());
            EXPECT_TRUE(parameter->isDiscrete());
            EXPECT_EQ(parameter->getNumSteps(), steps);
            EXPECT_EQ(parameter->getCurrentValueAsText(), expected.defaultText);
            // The steps are spread evenly over 0 to 1: with four choices they lie at 0, 1/3, 2/3
            // and 1, so the oversampling default of 1/3 is the second, "x2". A choice row needs at
            // least two entries, or this would divide by zero.
            for (int k = 0; k < steps; ++k)
                EXPECT_EQ(parameter->getText(static_cast<float>(k) / static_cast<float>(steps - 1), 64),
                          expected.choices[static_cast<size_t>(k)]);
        }
    }

    // The client's own switch comes last, after the table's rows, and must be the same object the
    // instance reports as its bypass. It starts at 0, so the plug-in is not bypassed when loaded.
    auto* bypass = parameters.getLast();
    EXPECT_EQ(bypass, plugin.getBypassParameter());
    EXPECT_EQ(bypass->getName(64), "Bypass");
    EXPECT_EQ(bypass->getValue(), 0.0f);
}

TEST_F(PluginTest, ParametersAreFoundByStringIdNumericIdAndName)
{
    auto* drive = host->findParameter("pedal_drive");
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(host->findParameter(OfflineHost::vst3IdFor("pedal_drive")), drive);
    // The parameter is named "Drive", so this lookup by name also shows that case is ignored.
    EXPECT_EQ(host->findParameter("drive"), drive);
    EXPECT_EQ(host->findParameter("no_such_parameter"), nullptr);

    // Values are given as text in the parameter's own units: "-60" on the range -100 to 0 is 0.4
    // on the host's scale, and reads back as -60.
    ASSERT_TRUE(host->setParameter("pedal_gate", "-60"));
    EXPECT_NEAR(host->findParameter("pedal_gate")->getCurrentValueAsText().getFloatValue(), -60.0f, 1e-3f);
    ASSERT_TRUE(host->setParameter("oversampling", "x8"));
    EXPECT_EQ(host->findParameter("oversampling")->getCurrentValueAsText(), "x8");
    // An unknown id is reported through the return value.
    EXPECT_FALSE(host->setParameter("no_such_parameter", "1"));
}

namespace
{
// The plug-in's factory program list as a host reads it from the component's IUnitInfo: the name of
// each program of the first list.
juce::StringArray factoryProgramNames(juce::AudioPluginInstance& plugin)
{
    // The component is handed over only through the visitor's VST3 callback; for an instance of
    // another format the pointer would stay null.
    struct : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions(visitor);

    juce::StringArray names;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    // A missing component or interface yields an empty list, which the caller's size check turns
    // into a failure. No reference is held on this path, so there is nothing to release.
    if (visitor.component == nullptr ||
        visitor.component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units)) !=
            Steinberg::kResultOk)
        return names;

    Steinberg::Vst::ProgramListInfo list{};
    if (units->getProgramListCount() > 0 && units->getProgramListInfo(0, list) == Steinberg::kResultOk)
    {
        for (Steinberg::int32 index = 0; index < list.programCount; ++index)
        {
            // Zeroed for each program, so a name the plug-in does not fill in reads as empty
            // rather than as the previous one.
            Steinberg::Vst::String128 name{};
            units->getProgramName(list.id, index, name);
            names.add(juce::String(
                juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
        }
    }
    // A successful queryInterface adds a reference that the caller owns; this gives it back once
    // the names have been copied.
    units->release();
    return names;
}
} // namespace

// JUCE's client publishes one factory program; it has a name, which hosts list in their preset menus.
TEST_F(PluginTest, TheFactoryProgramIsNamedDefault)
{
    const auto names = factoryProgramNames(host->getPlugin());
    // The exact count matters as much as the name: an additional program would show up in a host's
    // menu too.
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0], "Default");
}
