// JUCE's VST3 client as this build compiles it, fed what a damaged project or a careless host hands
// it. Each such call runs in a child process (gtest's death-test machinery re-runs the test there),
// so that a crash or an AddressSanitizer report fails that test alone; the child reports what it
// saw on its standard error and ends with status 0 only when that is what the test expects.
#include "HostTestSupport.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <climits>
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

namespace
{
// The client's IAudioProcessor, called directly as a host does; released by the caller.
Steinberg::Vst::IAudioProcessor* audioProcessorOf(juce::AudioPluginInstance& plugin)
{
    struct : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions(visitor);

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (visitor.component == nullptr ||
        visitor.component->queryInterface(Steinberg::Vst::IAudioProcessor::iid,
                                          reinterpret_cast<void**>(&processor)) != Steinberg::kResultOk)
        return nullptr;
    return processor;
}

// Calls process with this sample count, stereo buses in and out holding a marker value; true when
// no sample was touched and the outputs came back flagged silent.
bool processLeavesTheBuffersAndFlagsSilence(Steinberg::Vst::IAudioProcessor& processor, int numSamples,
                                            int bufferLength)
{
    constexpr float marker = 0.25f;
    std::vector<float> channels[4];
    float* pointers[4];
    for (int c = 0; c < 4; ++c)
    {
        channels[c].assign(static_cast<size_t>(bufferLength), marker);
        pointers[c] = channels[c].data();
    }

    Steinberg::Vst::AudioBusBuffers input;
    Steinberg::Vst::AudioBusBuffers output;
    input.numChannels = output.numChannels = 2;
    input.channelBuffers32 = pointers;
    output.channelBuffers32 = pointers + 2;

    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    processor.process(data);

    for (const auto& channel : channels)
        if (!std::all_of(channel.begin(), channel.end(), [](float sample) { return sample == marker; }))
            return false;
    return output.silenceFlags == 3;
}

class BadSampleCountTest : public PluginTest, public ::testing::WithParamInterface<int>
{
};
} // namespace

// A process call whose sample count is zero or negative: it returns without touching a sample (a
// negative count has no samples to clear), flags the outputs silent, and the blocks after it sound
// as usual.
TEST_P(BadSampleCountTest, LeavesTheOutputsSilentAndTheNextBlocksSound)
{
    constexpr int blockSize = 512;
    ASSERT_TRUE(host->setChannels(2, 2));
    host->prepare(sampleRate, blockSize);
    auto* processor = audioProcessorOf(host->getPlugin());
    ASSERT_NE(processor, nullptr);
    const int later = static_cast<int>(0.2 * sampleRate);

    EXPECT_EXIT(
        {
            const bool silent = processLeavesTheBuffersAndFlagsSilence(*processor, GetParam(), blockSize);
            auto next = guitarBuffer(2, 8 * blockSize, {1.0f, 0.8f}, {later, later});
            host->process(next);
            const bool sounds = allFinite(next, 0) && allFinite(next, 1) && rms(next, 0) > 1e-3;
            endChild(silent && sounds,
                     silent ? (sounds ? "silent, then sound" : "silent, then nothing") : "not silent");
        },
        ::testing::ExitedWithCode(0), "outcome: ");
    processor->release();
}

INSTANTIATE_TEST_SUITE_P(Counts, BadSampleCountTest, ::testing::Values(0, -1, -512, INT_MIN),
                         [](const auto& info)
                         {
                             return info.param == 0
                                        ? std::string("Zero")
                                        : "Minus" + std::to_string(-static_cast<long long>(info.param));
                         });

namespace
{
// Bytes in the client's record format (ValueTree::writeToStream): zero-terminated names and
// compressed integers, which may be given any value.
struct RecordBytes
{
    RecordBytes& name(const char* text)
    {
        out.write(text, std::strlen(text) + 1);
        return *this;
    }

    RecordBytes& raw(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            out.writeByte(static_cast<char>(b));
        return *this;
    }

    // A byte giving the length and sign, then the magnitude's bytes, least significant first.
    RecordBytes& number(long long value)
    {
        auto magnitude = static_cast<juce::uint32>(value < 0 ? -value : value);
        juce::uint8 bytes[4];
        int length = 0;
        for (; magnitude != 0; magnitude >>= 8)
            bytes[length++] = static_cast<juce::uint8>(magnitude);
        out.writeByte(static_cast<char>(length | (value < 0 ? 0x80 : 0)));
        out.write(bytes, static_cast<size_t>(length));
        return *this;
    }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }

    juce::MemoryOutputStream out;
};

struct GarbageRecord
{
    std::string name;
    juce::MemoryBlock bytes;
};

juce::MemoryBlock validRecord(bool bypass)
{
    juce::ValueTree tree(recordTag);
    tree.setProperty("Bypass", bypass, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return out.getMemoryBlock();
}

// Records that fit in the state but hold garbage: counts of properties, children, array elements
// and value lengths far beyond the record (and negative), malformed compressed integers, names
// without their zero byte, empty names, values cut short, nesting 100000 deep; then, from a fixed
// seed, a valid record with bytes replaced, random bytes, and a valid start with a random end.
std::vector<GarbageRecord> garbageRecords()
{
    std::vector<GarbageRecord> records;
    const auto add = [&records](std::string name, const RecordBytes& bytes) {
        records.push_back({std::move(name), bytes.block()});
    };
    const char* type = "JUCEPrivateData";

    const std::pair<const char*, long long> hostileCounts[] = {
        {"2^31-1", 0x7fffffff}, {"2^30", 1 << 30}, {"2^24", 1 << 24},
        {"2^16", 1 << 16},      {"-1", -1},        {"-2^31", -0x80000000ll},
    };
    for (const auto& [text, count] : hostileCounts)
    {
        const std::string suffix = std::string(" ") + text;
        add("property count" + suffix, RecordBytes().name(type).number(count));
        add("child count" + suffix, RecordBytes().name(type).number(0).number(count));
        add("grandchild count" + suffix,
            RecordBytes().name(type).number(0).number(1).name("Child").number(0).number(count));
        for (const auto& [kind, marker] : {std::pair{"string", 5}, {"binary", 8}, {"unknown type", 0x7f}})
            add(std::string(kind) + " length" + suffix,
                RecordBytes().name(type).number(1).name("Bypass").number(count).raw({marker, 'x'}));
        add("array count" + suffix,
            RecordBytes().name(type).number(1).name("Bypass").number(2).raw({7}).number(count));
    }

    for (const int sizeByte : {0x05, 0x7f, 0xff, 0x84})
        add("compressed integer of size byte " + std::to_string(sizeByte),
            RecordBytes().name(type).raw({sizeByte, 1, 2}));
    add("type without its zero byte", RecordBytes().raw({'J', 'U', 'C', 'E'}));
    add("name without its zero byte", RecordBytes().name(type).number(1).raw({'B', 'y', 'p'}));
    add("empty type", RecordBytes().raw({0, 1, 1}));
    add("empty name", RecordBytes().name(type).number(1).name("").number(1).raw({2}).number(0));
    add("int cut short", RecordBytes().name(type).number(1).name("Bypass").number(5).raw({1, 1, 2}));
    add("double cut short", RecordBytes().name(type).number(1).name("Bypass").number(9).raw({4, 1, 2, 3}));
    add("value without its type", RecordBytes().name(type).number(1).name("Bypass").number(1));

    constexpr int deep = 100000;
    RecordBytes children;
    children.name(type).number(0).number(1);
    for (int level = 0; level < deep; ++level)
        children.name("c").number(0).number(1);
    add("children nested 100000 deep", children.name("c").number(0).number(0));
    RecordBytes arrays;
    arrays.name(type).number(1).name("Bypass");
    for (int level = 0; level < deep; ++level)
        arrays.number(2).raw({7}).number(1);
    add("arrays nested 100000 deep", arrays.number(0).number(0));

    juce::Random random(0x9a4ba9e);
    const auto valid = validRecord(true);
    const auto randomBytes = [&random](int length)
    {
        juce::MemoryBlock bytes(static_cast<size_t>(length));
        for (size_t n = 0; n < bytes.getSize(); ++n)
            bytes[n] = static_cast<char>(random.nextInt(256));
        return bytes;
    };
    for (int i = 0; i < 150; ++i)
    {
        auto bytes = valid;
        for (int n = 1 + random.nextInt(4); --n >= 0;)
        {
            const auto at = static_cast<size_t>(random.nextInt(static_cast<int>(bytes.getSize())));
            bytes[at] = static_cast<char>(random.nextInt(256));
        }
        records.push_back({"valid record with bytes replaced, " + std::to_string(i), bytes});
    }
    for (int i = 0; i < 100; ++i)
        records.push_back({"random bytes, " + std::to_string(i), randomBytes(1 + random.nextInt(64))});
    for (int i = 0; i < 50; ++i)
    {
        auto bytes = randomBytes(1 + random.nextInt(32));
        bytes.insert(valid.getData(),
                     static_cast<size_t>(1 + random.nextInt(static_cast<int>(valid.getSize()))), 0);
        records.push_back({"valid start, random end, " + std::to_string(i), bytes});
    }
    return records;
}

// The processor's own chunk, without the client's record after it.
juce::MemoryBlock processorChunkOf(const juce::MemoryBlock& state)
{
    const auto count = juce::ByteOrder::littleEndianInt(static_cast<const char*>(state.getData()) + 4);
    return juce::MemoryBlock(state.getData(), 8 + static_cast<size_t>(count) + 1);
}

// A component state as the client writes it: the chunk, a zero word, the record, its size, the tag.
juce::MemoryBlock stateWithRecord(const juce::MemoryBlock& chunk, const juce::MemoryBlock& record)
{
    juce::MemoryOutputStream out;
    out << chunk;
    out.writeInt64(0);
    out << record;
    out.writeInt64(static_cast<juce::int64>(record.getSize()));
    out << recordTag;
    return out.getMemoryBlock();
}
} // namespace

// A record whose size fits but whose contents are garbage neither crashes the host nor keeps it
// loading: the client reads such a record only when every count, length and type marker in it stays
// inside it and its nesting is shallow, and otherwise leaves the bypass as it was; the processor's
// chunk in front of it loads either way. A valid record still sets the bypass.
TEST_F(PluginTest, GarbageInAFittingPrivateRecordIsIgnoredAndTheChunkStillLoads)
{
    auto* bypass = host->getPlugin().getBypassParameter();
    auto* drive = host->findParameter("pedal_drive");
    ASSERT_NE(bypass, nullptr);
    ASSERT_NE(drive, nullptr);

    juce::MemoryBlock chunks[2];
    float drives[2];
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(host->setParameter("pedal_drive", i == 0 ? "0.9" : "0.2"));
        drives[i] = drive->getValue();
        chunks[i] = processorChunkOf(OfflineHost::componentStateOf(host->getState()));
    }

    for (const bool on : {true, false, true})
    {
        host->setState(OfflineHost::hostStateFor(stateWithRecord(chunks[0], validRecord(on))));
        EXPECT_EQ(bypass->getValue(), on ? 1.0f : 0.0f);
    }

    const auto records = garbageRecords();
    EXPECT_EXIT(
        {
            int loaded = 0;
            std::string firstFailure;
            for (size_t i = 0; i < records.size(); ++i)
            {
                host->setState(OfflineHost::hostStateFor(stateWithRecord(chunks[i % 2], records[i].bytes)));
                const float value = bypass->getValue();
                if (drive->getValue() == drives[i % 2] && (value == 0.0f || value == 1.0f))
                    ++loaded;
                else if (firstFailure.empty())
                    firstFailure = records[i].name;
            }
            const auto outcome = std::to_string(loaded) + " of " + std::to_string(records.size()) +
                                 " loaded the chunk" + (firstFailure.empty() ? "" : "; not: " + firstFailure);
            endChild(loaded == static_cast<int>(records.size()), outcome.c_str());
        },
        ::testing::ExitedWithCode(0), "outcome: ");
}
