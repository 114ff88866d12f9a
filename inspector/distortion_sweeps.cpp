// The sine THD measurement and the two sweeps built on it: the setting sweep
// (one parameter stepped across its range) and the distortion sweep (one
// continuous tone stepped across frequency). Both run on the Inspector
// thread after a full pass, with processorLock held by the loop.

#include "inspector/distortion_sweeps.h"
#include "inspector/inspector.h"
#include "inspector/status_texts.h"

#include "measure/level_amplitude.h"
#include "measure/power_db.h"
#include "measure/tone_metrics.h"
#include "measure/windows.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kestrom
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr auto levelFloorDb = (float) measure::levelFloorDb;

// The frequency plan
constexpr float fixedFrequenciesHz[] = { 25.0f, 31.5f, 40.0f, 50.0f, 63.0f, 80.0f, 100.0f, 125.0f,
                                         160.0f, 200.0f, 250.0f, 315.0f, 400.0f, 500.0f, 630.0f, 800.0f };
constexpr float seriesStartHz = 1000.0f;
constexpr int seriesStepsPerOctave = 6;
constexpr int seriesLastStep = 26;
constexpr float seriesTopHz = 20200.0f;
constexpr float usableBandOfRate = 0.45f;       // above this lie the converters' filters, not the processor
constexpr float middleClassFromHz = 63.0f;      // 32768 points from here
constexpr float shortClassFromHz = 250.0f;      // 16384 points from here
constexpr int longOrder = 16, middleOrder = 15, shortOrder = 14;

// The sine THD measurement
constexpr int thdOrder = 14;
constexpr int thdFftSize = 1 << thdOrder;
constexpr double thdSettleSeconds = 0.2;

// The setting sweep
constexpr int settingPinkSamples = 65536;
constexpr double settingPinkSettleSeconds = 0.5;
constexpr int parameterNameLength = 48;
constexpr int valueTextLength = 24;

// The distortion sweep
constexpr double distortionLeadSeconds = 0.05;  // each point's tone plays this long before it is analysed

/** One transform size of the distortion sweep with its window. */
struct FftClass
{
    explicit FftClass (int order) : size (1 << order), fft (order), window (measure::blackmanHarris7 (size, windowSum)) {}

    int size;
    juce::dsp::FFT fft;
    double windowSum = 0.0;
    std::vector<float> window;
    std::vector<float> buffer = std::vector<float> ((size_t) (2 * size));
};

/** Power spectrum (re^2 + im^2 per bin, size / 2 + 1 bins) of the windowed
    stretch y[start .. start + size - 1]. */
std::vector<double> powerSpectrum (FftClass& c, const std::vector<float>& y, size_t start)
{
    std::fill (c.buffer.begin(), c.buffer.end(), 0.0f);
    juce::FloatVectorOperations::multiply (c.buffer.data(), c.window.data(), y.data() + start, c.size);
    c.fft.performRealOnlyForwardTransform (c.buffer.data(), true);

    std::vector<double> power ((size_t) (c.size / 2 + 1));
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double re = c.buffer[2 * k], im = c.buffer[2 * k + 1];
        power[k] = re * re + im * im;
    }
    return power;
}

/** THD in dB from a measured profile: 20 log10 of the percentage, never
    below the profile's noise floor (a reading below what the measurement can
    see is not a reading) nor below the floor. */
float thdDbOf (const AnalysisSnapshot& profile)
{
    float t = levelFloorDb;
    if (profile.thdPercent > 0.0f)
        t = std::max (levelFloorDb, 20.0f * std::log10 (profile.thdPercent / 100.0f));

    return std::max (t, profile.noiseFloorDb);
}

/** Every setting-sweep field back to "no sweep". */
void clearSettingBlock (InspectionReport& r)
{
    r.settingIndex = -1;
    r.settingName = {};
    r.settingSteps = 0;
    r.settingDone = 0;
    for (int k = 0; k < settingStepsMax; ++k)
    {
        r.settingLabels[k] = {};
        r.settingValues[k] = 0.0f;
        r.settingGainDb[k] = 0.0f;
        r.settingThdDb[k] = 0.0f;
        r.settingLatency[k] = 0.0f;
        std::fill (std::begin (r.settingCurves[k]), std::end (r.settingCurves[k]), 0.0f);
        std::fill (std::begin (r.settingValid[k]), std::end (r.settingValid[k]), (std::uint8_t) 0);
    }
}

/** The value text with its unit, unless the text already ends with it. */
juce::String labelWithUnit (const juce::String& text, const juce::String& unit)
{
    return unit.isEmpty() || text.endsWith (unit) ? text : text + " " + unit;
}
} // namespace

//==============================================================================
std::vector<float> distortionSweepFrequencies (double sampleRate)
{
    std::vector<float> list (std::begin (fixedFrequenciesHz), std::end (fixedFrequenciesHz));
    const float limit = usableBandOfRate * (float) sampleRate;

    for (int k = 0; k <= seriesLastStep; ++k)
    {
        const float f = seriesStartHz * std::pow (2.0f, (float) k / (float) seriesStepsPerOctave);
        if (f > seriesTopHz || f > limit)
            break;
        list.push_back (f);
    }

    if (list.size() > (size_t) distortionPoints)
        list.resize ((size_t) distortionPoints);
    return list;
}

int distortionFftOrder (float listedHz)
{
    return listedHz < middleClassFromHz ? longOrder : (listedHz < shortClassFromHz ? middleOrder : shortOrder);
}

float binCentredFrequency (float wantedHz, int fftSize, double sampleRate)
{
    const float product = (float) fftSize * wantedHz;
    const double bin = std::round ((double) product / sampleRate);
    return (float) ((bin > 1.0 ? bin : 1.0) * sampleRate / fftSize);
}

juce::String sweepFrequencyText (float hz)
{
    if (hz < 1000.0f)
        return juce::String ((int) std::nearbyint (hz)) + " Hz";   // the default rounding mode: halves to even

    return juce::String (hz / 1000.0f, 1) + " kHz";
}

//==============================================================================
bool Inspector::sineThd (float frequency, float amplitude, double latency, float& thdDb)
{
    const double fs = sampleRate;
    const int settle = (int) (thdSettleSeconds * fs);
    const int lat = std::max (0, (int) std::round (latency));
    const float f = binCentredFrequency (frequency, thdFftSize, fs);

    std::vector<float> x ((size_t) (settle + lat + thdFftSize));
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = amplitude * (float) std::sin (twoPi * (double) f * (double) j / fs);

    std::vector<float> y;
    if (! renderFromReset (x, y))
        return false;

    FftClass c (thdOrder);
    const auto power = powerSpectrum (c, y, (size_t) (settle + lat));
    const auto profile = std::make_unique<AnalysisSnapshot>();
    const double scale = (2.0 / c.windowSum) * (2.0 / c.windowSum);

    thdDb = measure::harmonicProfile (power, fs / thdFftSize, fs, f, scale, *profile, nullptr)
                ? thdDbOf (*profile)
                : levelFloorDb;     // no fundamental came out
    return true;
}

//==============================================================================
bool Inspector::sweepSetting (float levelDb, float frequency)
{
    const auto& parameters = processor->getParameters();
    const int index = sweepParameterIndex.load();

    if (index < 0 || index >= parameters.size())
    {
        publish ([] (InspectionReport& report) { clearSettingBlock (report); });
        return true;
    }

    auto* q = parameters[index];
    const float saved = q->getValue();
    const int discreteSteps = q->getNumSteps();
    const int steps = discreteSteps >= 2 && discreteSteps <= settingStepsMax
                          ? discreteSteps
                          : juce::jlimit (2, settingStepsMax, sweepSteps.load());
    const auto name = q->getName (parameterNameLength);
    const auto unit = q->getLabel().trim();

    publish ([&] (InspectionReport& report)
    {
        clearSettingBlock (report);
        report.settingIndex = index;
        report.settingName = name;
        report.settingSteps = steps;
    });

    const float amplitude = measure::amplitudeOfLevel (levelDb);
    auto scratch = std::make_unique<AnalysisSnapshot>();
    bool completed = true;

    for (int k = 0; k < steps && completed; ++k)
    {
        const float v = (float) k / (float) (steps - 1);
        q->setValue (v);
        const auto text = q->getText (v, valueTextLength).trim();
        reportStatus (statusText::settingSweep + name + " at " + text);

        *scratch = AnalysisSnapshot();
        PinkResult result;
        float thd = 0.0f;
        completed = pinkNoise (settingPinkSamples, amplitude, *scratch, result, settingPinkSettleSeconds)
                 && sineThd (frequency, amplitude, result.latency, thd);
        if (! completed)
            break;

        const auto label = labelWithUnit (text, unit);
        publish ([&] (InspectionReport& report)
        {
            report.settingValues[k] = v;
            report.settingLabels[k] = label;
            report.settingGainDb[k] = result.loudnessGainDb;   // down to the floors for a silent output
            report.settingThdDb[k] = thd;
            report.settingLatency[k] = (float) result.latency;
            std::copy (std::begin (scratch->magnitudeDb), std::end (scratch->magnitudeDb), report.settingCurves[k]);
            std::copy (std::begin (scratch->valid), std::end (scratch->valid), report.settingValid[k]);
            report.settingDone = k + 1;
        });
    }

    // Finished or not, the processor goes back to the setting it had.
    q->setValue (saved);
    processor->reset();
    return completed;
}

//==============================================================================
bool Inspector::sweepDistortion (double latency, float levelDb)
{
    const double fs = sampleRate;
    const auto listed = distortionSweepFrequencies (fs);

    DistortionSweep sweep;
    sweep.count = (int) listed.size();
    sweep.done = 0;
    sweep.levelDb = levelDb;

    // A complete earlier sweep stays on show until the new one is complete;
    // otherwise the new one is shown as it grows.
    bool progressive = false;
    publish ([&] (InspectionReport& report)
    {
        progressive = report.distortion.count == 0 || report.distortion.done < report.distortion.count;
        if (progressive)
            report.distortion = sweep;
    });

    std::array<std::unique_ptr<FftClass>, 3> classes;   // indexed by 16 - order
    for (int order = shortOrder; order <= longOrder; ++order)
        classes[(size_t) (longOrder - order)] = std::make_unique<FftClass> (order);

    const double amplitude = levelDb > measure::silenceLevelDb ? std::pow (10.0, 0.05 * (double) levelDb) : 0.0;
    const int pre = (int) (distortionLeadSeconds * fs) + std::max (0, (int) std::round (latency));
    auto profile = std::make_unique<AnalysisSnapshot>();
    double phase = 0.0;
    std::vector<float> x, y;

    processor->reset();     // once: the tone runs on from one point to the next

    for (size_t l = 0; l < listed.size(); ++l)
    {
        auto& c = *classes[(size_t) (longOrder - distortionFftOrder (listed[l]))];
        const int N = c.size;
        const float f = binCentredFrequency (listed[l], N, fs);
        reportStatus (statusText::distortionSweep + sweepFrequencyText (f));

        const double step = twoPi * (double) f / fs;
        x.resize ((size_t) (N + pre));
        for (auto& s : x)
        {
            s = (float) (amplitude * std::sin (phase));
            phase = std::fmod (phase + step, twoPi);
        }

        if (! render (x, y))
            return false;   // the report keeps what was published

        const auto power = powerSpectrum (c, y, (size_t) pre);
        const double binHz = fs / N;
        *profile = AnalysisSnapshot();
        const double scale = (2.0 / c.windowSum) * (2.0 / c.windowSum);

        sweep.frequencyHz[l] = f;
        if (measure::harmonicProfile (power, binHz, fs, f, scale, *profile, nullptr))
        {
            sweep.thdDb[l] = thdDbOf (*profile);
            sweep.thdNoiseDb[l] = measure::thdPlusNoiseDb (power, binHz, fs, f);
            sweep.noiseFloorDb[l] = profile->noiseFloorDb;
            sweep.spurDb[l] = profile->spurDb;
        }
        else
        {
            // No fundamental came out: floors, never a 0 dB reading of nothing.
            sweep.thdDb[l] = sweep.thdNoiseDb[l] = sweep.noiseFloorDb[l] = sweep.spurDb[l] = levelFloorDb;
        }

        double sum = 0.0;
        for (int k = 0; k < N; ++k)
            sum += (double) y[(size_t) (pre + k)] * y[(size_t) (pre + k)];
        const double rms = std::sqrt (sum / N);
        sweep.gainDb[l] = amplitude > 0.0 ? measure::amplitudeDb (rms / (amplitude / std::sqrt (2.0)), levelFloorDb) : levelFloorDb;

        sweep.done = (int) l + 1;
        if (progressive || sweep.done == sweep.count)
            publish ([&] (InspectionReport& report) { report.distortion = sweep; });
    }

    processor->reset();
    return true;
}

} // namespace kestrom
