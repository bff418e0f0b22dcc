// The command-line tools as the demo runs them: the clip synthesiser, then the offline host.
#include "HostTestSupport.h"
#include "WavFile.h"

namespace
{
// The exit code stays at -1 when the process could not be started, so a test expecting 0, 1 or 2
// fails instead of taking a missing tool for a result.
struct Run
{
    int exitCode = -1;
    juce::String output;
};

// Standard output and standard error are collected into one string, so a failing assertion can
// print whatever the tool said on either.
Run run(const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    Run result;
    if (!process.start(arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    // The output is drained before the wait: a child that filled its pipe while nobody read it
    // would block and never exit.
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

class CommandLineTest : public ::testing::Test
{
protected:
    // Runs after a failed ASSERT as well, so files from a half-finished test are removed too.
    void TearDown() override { folder.deleteRecursively(); }

    // createTempFile only picks an unused name and creates nothing, which is why each test starts
    // with createDirectory.
    juce::File folder = juce::File::createTempFile("host-tools");
};
} // namespace

TEST_F(CommandLineTest, RendersTheDemoClipThroughThePedal)
{
    ASSERT_TRUE(folder.createDirectory());
    const auto clip = folder.getChildFile("clip.wav");
    // The spaces in this name mean the path has to reach the tool as a single argument.
    const auto rendered = folder.getChildFile("clip drive 1.wav");

    const auto synthesised = run({VELMORA_DEMO_CLIP_TOOL, clip.getFullPathName()});
    ASSERT_EQ(synthesised.exitCode, 0) << synthesised.output;

    const auto hosted = run({VELMORA_HOST_TOOL, "--plugin", hosttest::bundle().getFullPathName(), "--input",
                             clip.getFullPathName(), "--output", rendered.getFullPathName(), "--block", "256",
                             "--set", "pedal_drive=1"});
    ASSERT_EQ(hosted.exitCode, 0) << hosted.output;
    EXPECT_TRUE(hosted.output.contains("Drive = 1")) << hosted.output;
    EXPECT_TRUE(hosted.output.contains("real-time factor")) << hosted.output;

    WavFile::Audio in, out;
    juce::String error;
    ASSERT_TRUE(WavFile::read(clip, in, error)) << error;
    ASSERT_TRUE(WavFile::read(rendered, out, error)) << error;
    EXPECT_EQ(in.sampleRate, 44100.0);
    EXPECT_EQ(out.sampleRate, in.sampleRate);
    EXPECT_EQ(out.samples.getNumChannels(), 1);
    EXPECT_EQ(out.samples.getNumSamples(), in.samples.getNumSamples());
    EXPECT_TRUE(hosttest::allFinite(out.samples, 0));
    // A silent file would satisfy every check above; the level floor rules it out.
    EXPECT_GT(hosttest::rms(out.samples, 0), 1e-3);
}

TEST_F(CommandLineTest, RefusesWhatItCannotDo)
{
    ASSERT_TRUE(folder.createDirectory());
    const auto clip = folder.getChildFile("clip.wav");
    ASSERT_EQ(run({VELMORA_DEMO_CLIP_TOOL, clip.getFullPathName()}).exitCode, 0);
    const auto out = folder.getChildFile("out.wav").getFullPathName();
    const auto plugin = hosttest::bundle().getFullPathName();

    const auto unknown = run({VELMORA_HOST_TOOL, "--plugin", plugin, "--input", clip.getFullPathName(),
                              "--output", out, "--set", "pedal_fuzz=1"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.output.contains("pedal_fuzz")) << unknown.output;

    const auto noPlugin =
        run({VELMORA_HOST_TOOL, "--plugin", folder.getChildFile("none.vst3").getFullPathName(), "--input",
             clip.getFullPathName(), "--output", out});
    EXPECT_EQ(noPlugin.exitCode, 1);

    // The plug-in bundle exists but is not a WAV file, so the run gets past a missing-input check
    // and has to fail on the content.
    const auto notWav = run({VELMORA_HOST_TOOL, "--plugin", plugin, "--input", plugin, "--output", out});
    EXPECT_EQ(notWav.exitCode, 1);

    // Incomplete arguments give 2, while a complete command that cannot be carried out gives 1.
    EXPECT_EQ(run({VELMORA_HOST_TOOL, "--plugin", plugin}).exitCode, 2);
    // The three refused renders all name this output, so one check at the end shows that none of
    // them left a file behind.
    EXPECT_FALSE(folder.getChildFile("out.wav").exists());
}
