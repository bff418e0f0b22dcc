#pragma once

#include "web/WebHelper.h"

#include <vector>

class VersionStatusScreen;

// Asks the maker's web service for the product's current version and tells the listeners when
// it differs from the running version. Creating it contacts nothing; the update notice screen
// starts each check. Everything here lives on the message thread.
class VersionStatus : public WebHelper
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void newVersionAvailable(const juce::String& version) = 0;
    };

    VersionStatus();
    ~VersionStatus() override;

    // The version text of the last reply, or the running version after a reply without a
    // usable one; empty until the first reply.
    juce::String latestVersion;

    // Whether latestVersion equals the running version after the last reply.
    bool upToDate = true;

private:
    friend class VersionStatusScreen;
    friend struct VersionStatusTestAccess;

    void getVersionFromServer();
    void versionReplyHandler(int status, const juce::String& reply);

    // Non-owning, in the order of registration; a null entry is skipped when notifying.
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VersionStatus)
};
