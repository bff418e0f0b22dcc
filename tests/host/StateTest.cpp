// The state chunk as a host stores and returns it through JUCE's VST3 hosting.
#include "HostTestSupport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace
{
constexpr juce::uint32 chunkMagic = 0x21324356; // "VC2!" little-endian

const char* const parameterIds[] = {"oversampling", "preGain",        "postGain",    "isMono",
                                    "pedal_active", "pedal_mids",     "pedal_drive", "pedal_level",
                                    "pedal_gate",   "interface_scale"};

juce::uint32 readU32(const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + offset);
}

// The processor's chunk taken apart by hand: magic, byte count, the XML text, a zero byte; then
// whatever JUCE's VST3 client appends.
struct ParsedChunk
{
    explicit ParsedChunk(const juce::MemoryBlock& block)
    {
        if (block.getSize() < 9)
            return;
        magic = readU32(block, 0);
        count = readU32(block, 4);
        if (8 + static_cast<size_t>(count) + 1 > block.getSize())
            return;
        const auto* bytes = static_cast<const char*>(block.getData());
        text = juce::String::fromUTF8(bytes + 8, static_cast<int>(count));
        terminated = bytes[8 + count] == 0;
        trailer = juce::MemoryBlock(bytes + 9 + count, block.getSize() - 9 - count);
        xml = juce::parseXML(text);
    }

    juce::uint32 magic = 0, count = 0;
    juce::String text;
    bool terminated = false;
    juce::MemoryBlock trailer;
    std::unique_ptr<juce::XmlElement> xml;
};

juce::MemoryBlock makeChunk(const juce::String& xmlText, juce::uint32 magic = chunkMagic)
{
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(magic));
    const auto utf8 = xmlText.toRawUTF8();
    const auto length = std::strlen(utf8);
    out.writeInt(static_cast<int>(length));
    out.write(utf8, length);
    out.writeByte(0);
    return out.getMemoryBlock();
}

juce::String singleLine(const juce::XmlElement& xml)
{
    return xml.toString(juce::XmlElement::TextFormat().singleLine());
}

class StateTest : public hosttest::PluginTest
{
protected:
    juce::MemoryBlock pluginChunk() { return OfflineHost::componentStateOf(host->getState()); }

    void loadChunk(const juce::MemoryBlock& chunk) { host->setState(OfflineHost::hostStateFor(chunk)); }

    // What the host shows for each of the ten parameters.
    std::map<juce::String, juce::String> shown()
    {
        std::map<juce::String, juce::String> values;
        for (auto* id : parameterIds)
        {
            auto* parameter = host->findParameter(id);
            values[id] = parameter != nullptr ? parameter->getCurrentValueAsText() : "(missing)";
        }
        return values;
    }

    // A state that differs from the defaults in every kind of parameter.
    void changeEverything()
    {
        for (const auto& [id, text] : {std::pair{"oversampling", "x4"},
                                       {"preGain", "-12"},
                                       {"postGain", "6"},
                                       {"isMono", "Off"},
                                       {"pedal_active", "Off"},
                                       {"pedal_mids", "On"},
                                       {"pedal_drive", "0.7"},
                                       {"pedal_level", "0.5"},
                                       {"pedal_gate", "-60"},
                                       {"interface_scale", "Large"}})
            ASSERT_TRUE(host->setParameter(id, text)) << id;
    }

    // The current chunk's XML with one PARAM's value replaced.
    std::unique_ptr<juce::XmlElement> currentXmlWith(const juce::String& id, const juce::String& value)
    {
        ParsedChunk parsed(pluginChunk());
        if (parsed.xml == nullptr)
            return nullptr;
        for (auto* param : parsed.xml->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id") == id)
                param->setAttribute("value", value);
        return std::move(parsed.xml);
    }
};
} // namespace

TEST_F(StateTest, FreshInstanceSavesTheDefaultsInTheBinaryXmlWrapper)
{
    ParsedChunk chunk(pluginChunk());
    EXPECT_EQ(chunk.magic, chunkMagic);
    EXPECT_TRUE(chunk.terminated);
    EXPECT_FALSE(chunk.text.containsAnyOf("\r\n"));
    ASSERT_NE(chunk.xml, nullptr) << chunk.text;

    const auto& root = *chunk.xml;
    EXPECT_EQ(root.getTagName(), "PARAMETERS");
    EXPECT_EQ(root.getStringAttribute("editorWidth"), "297");
    EXPECT_EQ(root.getStringAttribute("editorHeight"), "540");
    EXPECT_EQ(root.getStringAttribute("version"), "1.1.0");

    const std::map<juce::String, double> defaults = {
        {"oversampling", 1}, {"preGain", 0},         {"postGain", 0},    {"isMono", 1},
        {"pedal_active", 1}, {"pedal_mids", 0},      {"pedal_drive", 0}, {"pedal_level", 0.8},
        {"pedal_gate", -50}, {"interface_scale", 1},
    };
    std::map<juce::String, double> saved;
    for (auto* param : root.getChildWithTagNameIterator("PARAM"))
        saved[param->getStringAttribute("id")] = param->getDoubleAttribute("value");
    EXPECT_EQ(root.getNumChildElements(), 10);
    ASSERT_EQ(saved.size(), defaults.size());
    for (const auto& [id, value] : defaults)
        EXPECT_NEAR(saved[id], value, 1e-6) << id;
}

// JUCE's VST3 client appends its own record after the processor's chunk: eight zero bytes, a
// value tree with the bypass switch it adds, that tree's size and a closing tag. A chunk without
// that record (as written by the processor alone) must load all the same.
TEST_F(StateTest, ClientAppendsItsBypassRecordAfterTheProcessorsChunk)
{
    ParsedChunk chunk(pluginChunk());
    const auto& trailer = chunk.trailer;
    const juce::String tag("JUCEPrivateData");
    const auto tagLength = static_cast<size_t>(tag.length());
    ASSERT_GT(trailer.getSize(), 16 + tagLength);

    const auto* bytes = static_cast<const char*>(trailer.getData());
    EXPECT_EQ(juce::ByteOrder::littleEndianInt64(bytes), 0);
    EXPECT_EQ(juce::String::fromUTF8(bytes + trailer.getSize() - tagLength, static_cast<int>(tagLength)),
              tag);
    const auto treeSize = juce::ByteOrder::littleEndianInt64(bytes + trailer.getSize() - tagLength - 8);
    ASSERT_EQ(static_cast<size_t>(treeSize), trailer.getSize() - 16 - tagLength);

    const auto tree = juce::ValueTree::readFromData(bytes + 8, static_cast<size_t>(treeSize));
    EXPECT_EQ(tree.getType().toString(), tag);
    EXPECT_FALSE(static_cast<bool>(tree.getProperty("Bypass", true)));

    ASSERT_TRUE(host->setParameter("pedal_drive", "0.4"));
    loadChunk(makeChunk(chunk.text));
    EXPECT_NEAR(host->findParameter("pedal_drive")->getValue(), 0.0f, 1e-6f);
}

TEST_F(StateTest, SavedChangedRestoredAndSavedAgainIsIdentical)
{
    const auto saved = host->getState();
    const auto defaults = shown();

    changeEverything();
    const auto changedState = host->getState();
    const auto changed = shown();
    EXPECT_NE(changedState, saved);
    EXPECT_NE(changed, defaults);

    host->setState(saved);
    EXPECT_EQ(host->getState(), saved);
    EXPECT_EQ(shown(), defaults);

    host->setState(changedState);
    EXPECT_EQ(host->getState(), changedState);
    EXPECT_EQ(shown(), changed);

    // The same chunk in a new instance, as when a project is opened again.
    auto other = loadAnother();
    ASSERT_NE(other, nullptr);
    other->setState(changedState);
    EXPECT_EQ(other->getState(), changedState);
}

TEST_F(StateTest, SavingRightAfterAChangeCarriesIt)
{
    ASSERT_TRUE(host->setParameter("pedal_drive", "0.7"));
    ParsedChunk chunk(pluginChunk());
    ASSERT_NE(chunk.xml, nullptr);
    auto* drive = chunk.xml->getChildByAttribute("id", "pedal_drive");
    ASSERT_NE(drive, nullptr);
    EXPECT_NEAR(drive->getDoubleAttribute("value"), 0.7, 1e-6);
}

TEST_F(StateTest, LowerCaseRootTagIsAccepted)
{
    auto xml = currentXmlWith("pedal_drive", "0.7");
    ASSERT_NE(xml, nullptr);
    xml->setTagName("parameters");
    loadChunk(makeChunk(singleLine(*xml)));
    EXPECT_NEAR(host->findParameter("pedal_drive")->getValue(), 0.7f, 1e-6f);

    // Saved and loaded again, it still comes back.
    const auto again = host->getState();
    ASSERT_TRUE(host->setParameter("pedal_drive", "0.2"));
    host->setState(again);
    EXPECT_NEAR(host->findParameter("pedal_drive")->getValue(), 0.7f, 1e-6f);
}

TEST_F(StateTest, MissingParametersReturnToTheirDefaultsAndUnknownOnesAreKept)
{
    changeEverything();
    juce::XmlElement root("PARAMETERS");
    root.setAttribute("editorWidth", "400");
    root.setAttribute("editorHeight", "700");
    root.setAttribute("version", "1.1.0");
    auto* drive = root.createNewChildElement("PARAM");
    drive->setAttribute("id", "pedal_drive");
    drive->setAttribute("value", 0.25);
    auto* stranger = root.createNewChildElement("PARAM");
    stranger->setAttribute("id", "from_a_later_version");
    stranger->setAttribute("value", 3);
    loadChunk(makeChunk(singleLine(root)));

    auto values = shown();
    EXPECT_NEAR(values["pedal_drive"].getFloatValue(), 0.25f, 1e-4f);
    EXPECT_NEAR(values["pedal_gate"].getFloatValue(), -50.0f, 1e-4f);
    EXPECT_EQ(values["oversampling"], "x2");
    EXPECT_EQ(values["isMono"], "On");
    EXPECT_EQ(values["pedal_mids"], "Off");

    ParsedChunk saved(pluginChunk());
    ASSERT_NE(saved.xml, nullptr);
    EXPECT_EQ(saved.xml->getStringAttribute("editorWidth"), "400");
    EXPECT_EQ(saved.xml->getStringAttribute("editorHeight"), "700");
    EXPECT_NE(saved.xml->getChildByAttribute("id", "from_a_later_version"), nullptr);
}

namespace
{
struct IgnoredChunk
{
    const char* name;
    std::function<juce::MemoryBlock(const juce::String& validXml)> make;
};

std::ostream& operator<<(std::ostream& out, const IgnoredChunk& chunk)
{
    return out << chunk.name;
}

juce::MemoryBlock bytes(std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int v : values)
        block.append(&v, 1);
    return block;
}

const IgnoredChunk ignoredChunks[] = {
    {"Empty", [](const juce::String&) { return juce::MemoryBlock(); }},
    {"OneByte", [](const juce::String&) { return bytes({0x56}); }},
    {"MagicOnly",
     [](const juce::String&) {
         return bytes({0x56, 0x43, 0x32, 0x21});
     }},
    {"MagicAndCountOnly",
     [](const juce::String&) {
         return bytes({0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0});
     }},
    {"WrongMagic", [](const juce::String& xml) { return makeChunk(xml, 0x21324357); }},
    {"BigEndianMagic", [](const juce::String& xml) { return makeChunk(xml, 0x56433221); }},
    {"ForeignRootTag",
     [](const juce::String& xml) { return makeChunk(xml.replace("PARAMETERS", "OTHER_PLUGIN_STATE")); }},
    {"PrefixOfTheTag",
     [](const juce::String& xml) { return makeChunk(xml.replace("PARAMETERS", "PARAMS")); }},
    {"NotXml", [](const juce::String&) { return makeChunk("drive=0.9;gate=-10"); }},
    {"XmlCutShort", [](const juce::String& xml) { return makeChunk(xml.substring(0, xml.length() / 2)); }},
    {"CountLongerThanTheText",
     [](const juce::String& xml)
     {
         auto chunk = makeChunk(xml.substring(0, xml.length() / 2));
         const auto count = juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(xml.length()));
         std::memcpy(static_cast<char*>(chunk.getData()) + 4, &count, 4);
         return chunk;
     }},
    {"InvalidUtf8InAValue",
     [](const juce::String& xml)
     {
         auto chunk = makeChunk(xml.replace("value=\"0.9\"", "value=\"1#0\""));
         auto* text = static_cast<char*>(chunk.getData());
         std::replace(text, text + chunk.getSize(), '#', static_cast<char>(0xff));
         return chunk;
     }},
    {"ForeignPluginsBinaryState",
     [](const juce::String&) {
         return bytes({'C', 'c', 'n', 'K', 0, 0, 1, 0, 'F', 'x', 'C', 'k'});
     }},
};

class IgnoredChunkTest : public StateTest, public ::testing::WithParamInterface<IgnoredChunk>
{
};
} // namespace

TEST_P(IgnoredChunkTest, LeavesTheStateAsItWas)
{
    changeEverything();
    const auto before = host->getState();
    const auto shownBefore = shown();

    // The chunk is built from a valid one that would set the drive to 0.9.
    auto xml = currentXmlWith("pedal_drive", "0.9");
    ASSERT_NE(xml, nullptr);
    loadChunk(GetParam().make(singleLine(*xml)));

    EXPECT_EQ(host->getState(), before);
    EXPECT_EQ(shown(), shownBefore);
}

INSTANTIATE_TEST_SUITE_P(Chunks, IgnoredChunkTest, ::testing::ValuesIn(ignoredChunks),
                         [](const auto& info) { return std::string(info.param.name); });

// Random bytes, random bytes behind a plausible header, and every cut of a valid chunk: a load
// either takes the whole chunk or nothing of it.
TEST_F(StateTest, RandomAndTruncatedChunksNeverCrashAndNeverLoadHalfAState)
{
    changeEverything();
    const auto before = host->getState();

    juce::Random random(0x5eed);
    for (int i = 0; i < 300; ++i)
    {
        juce::MemoryOutputStream out;
        if (i % 2 == 1)
        {
            out.writeInt(static_cast<int>(chunkMagic));
            out.writeInt(i % 4 == 1 ? random.nextInt(2000) : random.nextInt());
        }
        const int length = random.nextInt(600);
        for (int n = 0; n < length; ++n)
            out.writeByte(static_cast<char>(random.nextInt(256)));

        loadChunk(out.getMemoryBlock());
        ASSERT_EQ(host->getState(), before) << "random chunk " << i;
    }

    auto xml = currentXmlWith("pedal_drive", "0.9");
    ASSERT_NE(xml, nullptr);
    const auto whole = makeChunk(singleLine(*xml));
    loadChunk(whole);
    const auto other = host->getState();
    ASSERT_NE(other, before);
    host->setState(before);

    for (size_t cut = 0; cut < whole.getSize(); cut += (cut + 40 < whole.getSize() ? 7 : 1))
    {
        loadChunk(juce::MemoryBlock(whole.getData(), cut));
        const auto after = host->getState();
        ASSERT_TRUE(after == before || after == other) << "cut after " << cut << " of " << whole.getSize();
        if (after == other)
            host->setState(before);
    }
}

namespace
{
struct IllegalValue
{
    const char* name;
    const char* text;
    bool discreteOnly;
    // The normalised value the host should then read; none when any legal value will do.
    std::function<std::optional<float>(const juce::AudioProcessorParameter&)> expected;
};

std::ostream& operator<<(std::ostream& out, const IllegalValue& value)
{
    return out << value.name;
}

const auto theDefault = [](const juce::AudioProcessorParameter& p)
{ return std::optional(p.getDefaultValue()); };
const auto theMaximum = [](const juce::AudioProcessorParameter&) { return std::optional(1.0f); };
const auto theMinimum = [](const juce::AudioProcessorParameter&) { return std::optional(0.0f); };
const auto theSecondStep = [](const juce::AudioProcessorParameter& p)
{ return std::optional(1.0f / static_cast<float>(p.getNumSteps() - 1)); };
const auto anyLegalValue = [](const juce::AudioProcessorParameter&) { return std::optional<float>(); };

const IllegalValue illegalValues[] = {
    {"NaN", "nan", false, theDefault},
    {"MinusNaN", "-nan", false, theDefault},
    {"Infinity", "inf", false, theDefault},
    {"MinusInfinity", "-inf", false, theDefault},
    {"BeyondTheFloats", "1e39", false, theMaximum},
    {"FarAbove", "1e6", false, theMaximum},
    {"FarBelow", "-1e6", false, theMinimum},
    {"PointDamagedIntoADigit", "100", false, theMaximum},
    {"DigitDamagedIntoALetter", "1x0", false, anyLegalValue},
    {"JustUnderHalfAStep", "0.4", true, theMinimum},
    {"JustOverHalfAStep", "0.6", true, theSecondStep},
};

// A normalised value the parameter can hold: within 0 to 1 and, for a choice or switch, on a step.
bool isLegal(const juce::AudioProcessorParameter& parameter, float value)
{
    if (!(value >= 0.0f && value <= 1.0f))
        return false;
    if (!parameter.isDiscrete())
        return true;
    const auto scaled = value * static_cast<float>(parameter.getNumSteps() - 1);
    return std::abs(scaled - std::round(scaled)) < 1e-4f;
}

class IllegalValueTest : public StateTest, public ::testing::WithParamInterface<IllegalValue>
{
};
} // namespace

// Whatever a state gives a parameter, the host reads a value the parameter can hold, and saving,
// loading and saving again gives the same bytes twice. The rest of the state loads as it is.
TEST_P(IllegalValueTest, HostReadsALegalValueAndTheStateSavesStably)
{
    const auto& illegal = GetParam();
    changeEverything();

    int loads = 0;
    for (auto* id : parameterIds)
    {
        SCOPED_TRACE(id);
        auto* parameter = host->findParameter(id);
        ASSERT_NE(parameter, nullptr);
        if (illegal.discreteOnly && !parameter->isDiscrete())
            continue;

        auto xml = currentXmlWith(id, illegal.text);
        ASSERT_NE(xml, nullptr);
        const auto width = juce::String(400 + ++loads);
        xml->setAttribute("editorWidth", width);
        loadChunk(makeChunk(singleLine(*xml)));

        const float value = parameter->getValue();
        EXPECT_TRUE(isLegal(*parameter, value)) << value;
        if (const auto expected = illegal.expected(*parameter))
        {
            EXPECT_NEAR(value, *expected, 1e-6f);
        }

        ParsedChunk saved(pluginChunk());
        ASSERT_NE(saved.xml, nullptr);
        EXPECT_EQ(saved.xml->getStringAttribute("editorWidth"), width);
        auto* param = saved.xml->getChildByAttribute("id", id);
        ASSERT_NE(param, nullptr);
        EXPECT_TRUE(std::isfinite(param->getStringAttribute("value").getDoubleValue()))
            << param->getStringAttribute("value");

        // Saved, then loaded into this instance and into a fresh one (as when the project is
        // opened again), it saves the same bytes.
        const auto once = host->getState();
        host->setState(once);
        EXPECT_EQ(host->getState(), once);
        EXPECT_EQ(parameter->getValue(), value);
        auto other = loadAnother();
        ASSERT_NE(other, nullptr);
        other->setState(once);
        EXPECT_EQ(other->getState(), once);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, IllegalValueTest, ::testing::ValuesIn(illegalValues),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
// A state document, as raw bytes, in which every parameter's value is the same text.
std::string documentWithEveryValue(const std::string& text)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS editorWidth=\"297\" "
                      "editorHeight=\"540\" version=\"1.1.0\">";
    for (auto* id : parameterIds)
        xml += std::string("<PARAM id=\"") + id + "\" value=\"" + text + "\"/>";
    return xml + "</PARAMETERS>";
}

juce::MemoryBlock makeChunk(const std::string& xmlBytes)
{
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(chunkMagic));
    out.writeInt(static_cast<int>(xmlBytes.size()));
    out.write(xmlBytes.data(), xmlBytes.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// The normalised value of every parameter the host lists (JUCE's bypass included).
std::vector<float> hostValues(juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* parameter : plugin.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

struct DamagedText
{
    const char* name;
    std::string text;
    // The same number written plainly: what JUCE reads from the damaged text.
    const char* reading;
};

std::ostream& operator<<(std::ostream& out, const DamagedText& damaged)
{
    return out << damaged.name;
}

// A byte of 0x80 to 0xbf on its own ends the number when it is read but is written back as the
// character of its low seven bits ("1\xb0\x30" reads as 1 and was saved as "100"); an overlong
// sequence is written back as the character it encodes. (\x30 is "0", \x35 is "5".)
const DamagedText damagedTexts[] = {
    {"InvalidByteInsideTheNumber", "1\xb0\x30", "1"},
    {"InvalidByteAfterTheNumber", "2\xb0", "2"},
    {"InvalidByteAfterTheSign", "+\xb2", "0"},
    {"OverlongPointInsideTheNumber", "1\xc0\xae\x35", "1.5"},
    {"LeadByteWithoutItsContinuation", "1\xc3\x32", "1"},
    {"LeadingSpaces", "  2", "2"},
    {"LeadingTab", "\t2", "2"},
    {"TrailingSpace", "2 ", "2"},
    {"PlusSign", "+2", "2"},
    {"MinusZero", "-0", "0"},
    {"Exponent", "2e0", "2"},
    {"NegativeExponent", "25e-1", "2.5"},
    {"ExponentUnderflowing", "1e-999", "0"},
    {"Denormal", "1e-40", "1e-40"},
    {"TrailingJunk", "2junk", "2"},
    {"HexPrefix", "0x2", "0"},
    {"DecimalComma", "1,5", "1"},
    {"LeadingZeros", "002", "2"},
    {"TrailingPoint", "2.", "2"},
    {"LeadingPoint", ".5", "0.5"},
    {"Empty", "", "0"},
    {"OnlySpaces", "   ", "0"},
    {"NonAsciiCharacterAsEntity", "1&#176;0", "1"},
    {"MoreDigitsThanAFloatHolds", "0.3000000000000000000001", "0.3"},
    {"PlainTextOfAFloat", "0.3", "0.3"},
    // Attributes repeated after the value: the tree reads the first of a name, a save kept the last.
    {"RepeatedValueAttribute", "2\" value=\"3", "2"},
    {"RepeatedIdAttribute", "2\" id=\"another_id", "2"},
};

class DamagedTextTest : public StateTest, public ::testing::WithParamInterface<DamagedText>
{
};
} // namespace

// A value whose text is damaged loads as the number JUCE reads from it, and is saved as the text
// JUCE writes for that number: the state saves exactly as one with the number written plainly, and
// saving, loading and saving again gives the same bytes, in this instance and in a fresh one.
TEST_P(DamagedTextTest, LoadsAsItReadsAndSavesTheCanonicalText)
{
    const auto& damaged = GetParam();

    loadChunk(makeChunk(documentWithEveryValue(damaged.reading)));
    const auto plainly = host->getState();
    const auto plainValues = hostValues(host->getPlugin());

    changeEverything();
    loadChunk(makeChunk(documentWithEveryValue(damaged.text)));
    EXPECT_EQ(hostValues(host->getPlugin()), plainValues);
    const auto once = host->getState();
    EXPECT_EQ(once, plainly);

    ParsedChunk parsed(OfflineHost::componentStateOf(once));
    ASSERT_NE(parsed.xml, nullptr);
    for (auto* param : parsed.xml->getChildWithTagNameIterator("PARAM"))
    {
        const auto text = param->getStringAttribute("value");
        EXPECT_EQ(text, juce::var(text.getDoubleValue()).toString()) << param->getStringAttribute("id");
    }

    changeEverything();
    host->setState(once);
    EXPECT_EQ(host->getState(), once);
    EXPECT_EQ(hostValues(host->getPlugin()), plainValues);

    auto other = loadAnother();
    ASSERT_NE(other, nullptr);
    other->setState(once);
    EXPECT_EQ(other->getState(), once);
}

INSTANTIATE_TEST_SUITE_P(Texts, DamagedTextTest, ::testing::ValuesIn(damagedTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that ends in the first byte of a multi-byte character, as after a damaged closing tag: JUCE's
// parser steps over the bytes that such a character would take, beyond the end of the text. The
// state loads or is ignored without reading outside the chunk, and saves the same bytes twice.
TEST_F(StateTest, TextEndingInTheFirstByteOfACharacterIsReadWithinTheChunk)
{
    changeEverything();
    const auto before = host->getState();
    auto xml = currentXmlWith("pedal_drive", "0.9");
    ASSERT_NE(xml, nullptr);
    const auto whole = singleLine(*xml).toStdString();
    const auto closingTag = whole.rfind("</");
    ASSERT_NE(closingTag, std::string::npos);

    for (const char* ending : {"\xc3", "\xe2", "\xf0", "x\xf0", "\xe2\x82", "\xfc"})
    {
        SCOPED_TRACE(::testing::PrintToString(std::string(ending)));
        host->setState(before);
        loadChunk(makeChunk(whole.substr(0, closingTag) + ending));
        const auto once = host->getState();
        host->setState(before);
        host->setState(once);
        EXPECT_EQ(host->getState(), once);
    }
}

// Bytes of a saved state flipped at random, anywhere in it (header, XML, the client's record): the
// damaged state is loaded or ignored, and what the instance then saves loads back, after another
// state, to the same values and saves the same bytes again.
TEST_F(StateTest, RandomByteFlipsLoadToAStateThatSavesTheSameBytesTwice)
{
    const auto defaults = host->getState();
    changeEverything();
    const auto saved = pluginChunk();
    ASSERT_GT(saved.getSize(), 64u);

    juce::Random random(0xf11b5);
    for (int i = 0; i < 400; ++i)
    {
        auto damaged = saved;
        auto* bytes = static_cast<juce::uint8*>(damaged.getData());
        juce::String flips;
        for (int n = 1 + random.nextInt(3); --n >= 0;)
        {
            const auto at = static_cast<size_t>(random.nextInt(static_cast<int>(damaged.getSize())));
            const auto mask = random.nextBool() ? static_cast<juce::uint8>(1 << random.nextInt(8))
                                                : static_cast<juce::uint8>(1 + random.nextInt(255));
            bytes[at] ^= mask;
            flips << " " << static_cast<int>(at) << "^0x" << juce::String::toHexString(mask);
        }
        SCOPED_TRACE("case " + juce::String(i) + ", flips" + flips);

        loadChunk(damaged);
        const auto once = host->getState();
        const auto values = hostValues(host->getPlugin());

        host->setState(defaults);
        host->setState(once);
        ASSERT_EQ(hostValues(host->getPlugin()), values);
        ASSERT_EQ(host->getState(), once);
    }
}
