// A test plug-in in LV2's own terms: a mono gain of exactly one half
// (-6.02 dB), for the tests of an LV2 bundle outside the standard folders.

#include <lv2/core/lv2.h>

#include <cstdint>

namespace
{

struct Half
{
    const float* in = nullptr;
    float* out = nullptr;
};

LV2_Handle instantiate (const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new Half();
}

void connect (LV2_Handle handle, uint32_t port, void* data)
{
    auto* half = static_cast<Half*> (handle);
    if (port == 0)
        half->in = static_cast<const float*> (data);
    else if (port == 1)
        half->out = static_cast<float*> (data);
}

void run (LV2_Handle handle, uint32_t samples)
{
    auto* half = static_cast<Half*> (handle);
    for (uint32_t i = 0; i < samples; ++i)
        half->out[i] = 0.5f * half->in[i];
}

void cleanup (LV2_Handle handle)
{
    delete static_cast<Half*> (handle);
}

const LV2_Descriptor descriptor { "urn:kestrom:test:half", instantiate, connect, nullptr, run, nullptr, cleanup, nullptr };

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
