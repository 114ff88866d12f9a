#pragma once

#include "support/inspector_probe.h"
#include "support/later_stage_probe.h"

#ifdef KESTROM_FIXTURE_EFFECT
 #include "fixtures/fixture_host.h"
#endif

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrom::testing
{

/** An Inspector whose loop is parked (the test drives the stages itself,
    from the message thread, as a pass would), with every status text and
    the report published at that moment. */
struct StageRig
{
    struct Status
    {
        juce::String text;
        std::shared_ptr<const InspectionReport> published;
    };

    StageRig (std::unique_ptr<juce::AudioProcessor> processor, double sampleRate = 48000.0, int blockSize = 512)
    {
        inspector.setStatusCallback ([this] (const juce::String& text)
        {
            auto r = std::make_shared<InspectionReport>();
            inspector.getReport (*r);
            const std::lock_guard<std::mutex> l (lock);
            log.push_back ({ text, std::move (r) });
        });
        inspector.setPlugin (std::move (processor), sampleRate, blockSize);
    }

    ~StageRig()
    {
        inspector.setStatusCallback (nullptr);
        inspector.setPlugin (nullptr, 48000.0, 512);
    }

    std::vector<Status> statuses() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return log;
    }

    std::vector<juce::String> texts() const
    {
        std::vector<juce::String> t;
        for (const auto& s : statuses())
            t.push_back (s.text);
        return t;
    }

    void clearStatuses()
    {
        const std::lock_guard<std::mutex> l (lock);
        log.clear();
    }

    std::unique_ptr<InspectionReport> published() const
    {
        auto r = std::make_unique<InspectionReport>();
        inspector.getReport (*r);
        return r;
    }

    mutable std::mutex lock;    // guards log
    std::vector<Status> log;
    Inspector inspector;
    InspectorProbe::Parked parked { inspector };
};

#ifdef KESTROM_FIXTURE_EFFECT
/** The effect fixture through JUCE's VST3 host, with parameters set by
    name from their value texts; nullptr when it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> effectWith (const std::vector<std::pair<const char*, const char*>>& texts,
                                                              double sampleRate = 48000.0)
{
    auto instance = hostFixture (KESTROM_FIXTURE_EFFECT, sampleRate, 512);
    if (instance != nullptr)
        for (const auto& [name, text] : texts)
            setParameterText (*instance, name, text);
    return instance;
}
#endif

} // namespace kestrom::testing
