#include "web/VersionStatus.h"

namespace
{
constexpr const char* runningVersion = JucePlugin_VersionString;
constexpr const char* productId = "tarrowby-velmora-drive";

// Only a JSON string or number that is not blank names a version; anything else (null, true,
// an object or an array) would otherwise show up as "", "1", "Object 0x..." or "[Array]".
bool isUsableVersion(const juce::var& value)
{
    const bool isTextOrNumber = value.isString() || value.isInt() || value.isInt64() || value.isDouble();
    return isTextOrNumber && value.toString().trim().isNotEmpty();
}
} // namespace

VersionStatus::VersionStatus() = default;

VersionStatus::~VersionStatus() = default;

void VersionStatus::getVersionFromServer()
{
    const auto request = getBaseURL().getChildURL("version/current").withParameter("product_id", productId);

    runPostHTTP(request,
                [this](int status, const juce::String& reply) { versionReplyHandler(status, reply); });
}

void VersionStatus::versionReplyHandler(int, const juce::String& reply)
{
    // The status is not looked at: an error page that carries a version is still a version.
    const auto version = juce::JSON::parse(reply).getProperty("version_string", {});

    latestVersion = isUsableVersion(version) ? version.toString() : juce::String(runningVersion);
    upToDate = latestVersion == runningVersion;

    if (upToDate)
        return;

    // By index, so that a listener that unregisters while it is told cannot invalidate the loop.
    for (std::size_t i = 0; i < listeners.size(); ++i)
        if (auto* listener = listeners[i])
            listener->newVersionAvailable(juce::String(latestVersion));
}
