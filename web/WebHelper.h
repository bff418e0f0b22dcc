#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Base of everything that talks to the maker's web service. It builds the service's base URL and
// sends one form-encoded POST per call on a short-lived worker thread of its own; the reply
// (status code and text) reaches the callback on the message thread, and only while the object
// that sent the request still exists.
//
// The service address is a build setting (VELMORA_SERVICE_URL). A build only ever talks HTTPS,
// unless it was configured with VELMORA_ALLOW_PLAIN_HTTP, which test builds use for a server
// on 127.0.0.1.
class WebHelper : public juce::WebInputStream::Listener
{
public:
    using ReplyCallback = std::function<void(int status, const juce::String& text)>;

    WebHelper();
    ~WebHelper() override;

#if VELMORA_ALLOW_PLAIN_HTTP
    // Test builds only: replaces the service address (scheme, host and port) for every WebHelper
    // in the process; an empty URL restores the built-in one. Call it on the message thread.
    static void setServiceAddressOverride(const juce::URL& address);
#endif

protected:
    // The service address with its child path "api"; every request goes below it.
    juce::URL getBaseURL() const;

    // Starts one POST of the URL's parameters (form-encoded, in the order they were added) and
    // returns at once. The callback runs later on the message thread, at most once: with
    // (0, empty text) when there was no connection or no HTTP answer, and never when this object
    // has been destroyed by then. Call it on the message thread.
    void runPostHTTP(const juce::URL& request, const ReplyCallback& callback);

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE(WebHelper)
    JUCE_DECLARE_NON_COPYABLE(WebHelper)
};
