// JUCE's VST3 client as this build compiles it, fed what a damaged project or a careless host hands
// it. Each such call runs in a child process (gtest's death-test machinery re-runs the test there),
// so that a crash or an AddressSanitizer report fails that test alone; the child reports what it
// saw on its standard error and ends with status 0 only when that is what the test expects.
#include "HostTestSupport.h"

#include <cstdio>
#include <cstdlib>

using namespace hosttest;

namespace
{
const juce::String recordTag("JUCEPrivateData");

[[noreturn]] void endChild(bool asExpected, const char* outcome)
{
    std::fprintf(stderr, "outcome: %s\n", outcome);
    std::fflush(stderr);
    std::_Exit(asExpected ? 0 : 1);
}

// Where the client's record ends a component state: a zero word, the record, its 64-bit size
// and the tag.
size_t sizeFieldOffset(const juce::MemoryBlock& state)
{
    return state.getSize() - static_cast<size_t>(recordTag.length()) - 8;
}

juce::uint64 sizeFieldOf(const juce::MemoryBlock& state)
{
    return juce::ByteOrder::littleEndianInt64(static_cast<const char*>(state.getData()) +
                                              sizeFieldOffset(state));
}

struct SizeFieldCase
{
    std::string name;
    // The damaged field, from the state's length and the field as saved.
    std::function<juce::uint64(juce::uint64 stateLength, juce::uint64 saved)> damage;
};

std::vector<SizeFieldCase> sizeFieldCases()
{
    std::vector<SizeFieldCase> cases = {
        {"TwoToThe31MinusOne", [](juce::uint64, juce::uint64) { return juce::uint64(0x7fffffff); }},
        {"TwoToThe31", [](juce::uint64, juce::uint64) { return juce::uint64(0x80000000); }},
        {"TwoToThe32PlusEight", [](juce::uint64, juce::uint64) { return (juce::uint64(1) << 32) + 8; }},
        {"StateLengthPlusOne", [](juce::uint64 length, juce::uint64) { return length + 1; }},
        {"StateLengthMinusOne", [](juce::uint64 length, juce::uint64) { return length - 1; }},
    };
    for (int byte = 0; byte < 8; ++byte)
        for (const juce::uint64 mask : {0x01, 0x10, 0x80, 0xff})
            cases.push_back(
                {"Byte" + std::to_string(byte) + "Xor" + juce::String::toHexString(int(mask)).toStdString(),
                 [byte, mask](juce::uint64, juce::uint64 saved) { return saved ^ (mask << (8 * byte)); }});
    return cases;
}

std::ostream& operator<<(std::ostream& out, const SizeFieldCase& sizeCase)
{
    return out << sizeCase.name;
}

class PrivateRecordSizeTest : public PluginTest, public ::testing::WithParamInterface<SizeFieldCase>
{
};
} // namespace

// A record whose size does not fit in the state, with its tag, its size field and the zero word
// before it, counts as absent: the whole state goes to the processor, which finds its own chunk by
// its header. A size that still fits takes the record from the wrong place, and the processor then
// gets its chunk whole or cut short: the state is either loaded or left as it was.
TEST_P(PrivateRecordSizeTest, HostSurvivesAndTheStateLoadsOrStaysAsItWas)
{
    for (const auto& [id, text] :
         {std::pair{"pedal_drive", "0.9"}, {"pedal_gate", "-30"}, {"oversampling", "x4"}})
        ASSERT_TRUE(host->setParameter(id, text));
    const auto saved = OfflineHost::componentStateOf(host->getState());
    ASSERT_GT(saved.getSize(), 64u);
    ASSERT_EQ(juce::String::fromUTF8(static_cast<const char*>(saved.getData()) + saved.getSize() -
                                         recordTag.length(),
                                     recordTag.length()),
              recordTag);

    host->setState(OfflineHost::hostStateFor(saved));
    const auto loaded = host->getState();
    for (const auto& [id, text] :
         {std::pair{"pedal_drive", "0.2"}, {"pedal_gate", "-70"}, {"oversampling", "x1"}})
        ASSERT_TRUE(host->setParameter(id, text));
    const auto before = host->getState();
    ASSERT_NE(before, loaded);

    const auto length = static_cast<juce::uint64>(saved.getSize());
    const auto size = GetParam().damage(length, sizeFieldOf(saved));
    auto damaged = saved;
    const auto field = juce::ByteOrder::swapIfBigEndian(size);
    std::memcpy(static_cast<char*>(damaged.getData()) + sizeFieldOffset(damaged), &field, sizeof(field));

    const auto overhead = static_cast<juce::uint64>(recordTag.length()) + 16;
    const bool fits = size <= length - overhead;
    EXPECT_EXIT(
        {
            host->setState(OfflineHost::hostStateFor(damaged));
            const auto after = host->getState();
            endChild(after == loaded || (fits && after == before),
                     after == loaded ? "loaded" : (after == before ? "unchanged" : "something else"));
        },
        ::testing::ExitedWithCode(0), "outcome: ")
        << "size field " << size << " in a state of " << length << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PrivateRecordSizeTest, ::testing::ValuesIn(sizeFieldCases()),
                         [](const auto& info) { return info.param.name; });

namespace
{
struct OversizedBlock
{
    int announced;
    int passed;
};

std::ostream& operator<<(std::ostream& out, const OversizedBlock& block)
{
    return out << block.announced << " announced, " << block.passed << " passed";
}

class OversizedBlockTest : public PluginTest, public ::testing::WithParamInterface<OversizedBlock>
{
};
} // namespace

// A host that passes more samples than it announced in setupProcessing breaks the VST3 contract;
// the client leaves that call's output silent, and the blocks after it sound as usual.
TEST_P(OversizedBlockTest, IsLeftSilentAndTheNextBlocksSound)
{
    const auto [announced, passed] = GetParam();
    ASSERT_TRUE(host->setChannels(2, 2));
    host->prepare(sampleRate, announced);
    const int later = static_cast<int>(0.2 * sampleRate);

    EXPECT_EXIT(
        {
            auto oversized = guitarBuffer(2, passed, {1.0f, 0.8f}, {later, later});
            juce::MidiBuffer midi;
            host->getPlugin().processBlock(oversized, midi);
            const bool silent = peak(oversized, 0) == 0.0f && peak(oversized, 1) == 0.0f;

            auto next = guitarBuffer(2, 8 * announced, {1.0f, 0.8f}, {later + passed, later + passed});
            host->process(next);
            const bool sounds = allFinite(next, 0) && allFinite(next, 1) && rms(next, 0) > 1e-3;
            endChild(silent && sounds,
                     silent ? (sounds ? "silent, then sound" : "silent, then nothing") : "not silent");
        },
        ::testing::ExitedWithCode(0), "outcome: ");
}

INSTANTIATE_TEST_SUITE_P(Blocks, OversizedBlockTest,
                         ::testing::Values(OversizedBlock{64, 128}, OversizedBlock{512, 1024}),
                         [](const auto& info)
                         {
                             return std::to_string(info.param.announced) + "Announced" +
                                    std::to_string(info.param.passed) + "Passed";
                         });
