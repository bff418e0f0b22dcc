#include "web/WebHelper.h"

#include <juce_events/juce_events.h>

#ifndef VELMORA_SERVICE_URL
#error "VELMORA_SERVICE_URL must be defined by the build (web/CMakeLists.txt)"
#endif

#ifndef VELMORA_ALLOW_PLAIN_HTTP
#error "VELMORA_ALLOW_PLAIN_HTTP must be defined by the build (web/CMakeLists.txt)"
#endif

namespace
{
constexpr bool startsWith(const char* text, const char* prefix)
{
    for (; *prefix != 0; ++prefix, ++text)
        if (*text != *prefix)
            return false;

    return true;
}

static_assert(VELMORA_ALLOW_PLAIN_HTTP || startsWith(VELMORA_SERVICE_URL, "https://"),
              "the service address must be https:// unless the build allows plain http");

constexpr int connectionTimeoutMs = 5000;

#if VELMORA_ALLOW_PLAIN_HTTP
juce::URL& serviceAddressOverride()
{
    static juce::URL address;
    return address;
}
#endif

juce::URL serviceAddress()
{
#if VELMORA_ALLOW_PLAIN_HTTP
    if (!serviceAddressOverride().isEmpty())
        return serviceAddressOverride();
#endif
    return juce::URL(VELMORA_SERVICE_URL);
}

// The transport never leaves HTTPS in a shipped build, whatever URL a caller builds; a file://
// URL in particular would otherwise be read from the local disk.
bool isPermittedScheme(const juce::URL& url)
{
    const auto scheme = url.getScheme();
    return scheme == "https" || (VELMORA_ALLOW_PLAIN_HTTP && scheme == "http");
}
} // namespace

WebHelper::WebHelper() = default;

WebHelper::~WebHelper()
{
    masterReference.clear();
}

#if VELMORA_ALLOW_PLAIN_HTTP
void WebHelper::setServiceAddressOverride(const juce::URL& address)
{
    serviceAddressOverride() = address;
}
#endif

juce::URL WebHelper::getBaseURL() const
{
    return serviceAddress().getChildURL("api");
}

void WebHelper::runPostHTTP(const juce::URL& request, const ReplyCallback& callback)
{
    // The worker owns copies of everything it needs; the sender is reached again only through
    // the weak reference, and only on the message thread.
    juce::Thread::launch(
        [request, callback, sender = juce::WeakReference<WebHelper>(this)]
        {
            int status = 0;
            std::unique_ptr<juce::InputStream> stream;

            if (isPermittedScheme(request))
                stream = request.createInputStream(
                    juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                        .withStatusCode(&status)
                        .withConnectionTimeoutMs(connectionTimeoutMs));

            juce::String text;

            if (status != 0 && stream != nullptr)
                text = stream->readString();

            juce::MessageManager::callAsync(
                [sender, callback, status, text]
                {
                    if (sender.get() != nullptr)
                        callback(status, text);
                });

            stream.reset();
        });
}
