#include "tools/report_summary.h"

#include <cmath>

namespace kestrom
{

namespace
{

constexpr float floorDb = -160.0f;      // the report's floor for levels that were not there

juce::String db (float value, int decimals = 1)
{
    if (value <= floorDb)
        return "below -160 dB";

    auto text = juce::String (value, decimals);

    if (text.startsWith ("-") && text.substring (1).containsOnly ("0."))   // a tiny negative value rounds to "-0.00"
        text = text.substring (1);

    return (text.getDoubleValue() > 0.0 ? "+" : "") + text + " dB";
}

juce::String ms (float value)
{
    return value < 0.0f ? juce::String ("never reached") : juce::String (value, 1) + " ms";
}

juce::String line (const char* label, const juce::String& text)
{
    return juce::String (label).paddedRight (' ', 14) + text + "\n";
}

juce::String thdText (const AnalysisSnapshot& a)
{
    if (! a.harmonicsValid)
        return "not measured";

    const auto percent = a.thdPercent;
    const auto asDb = percent > 0.0f ? 20.0f * std::log10 (percent / 100.0f) : floorDb;
    return juce::String (percent, percent < 0.01f ? 5 : 3) + " % (" + db (asDb) + ")";
}

juce::String eqText (const measure::EqFit& fit)
{
    if (! fit.valid)
        return "not fitted: too few valid points in the magnitude response";

    const auto sentence = fit.describe();
    return (sentence.isNotEmpty() ? sentence + " Overall " : juce::String ("Flat, overall "))
           + db (fit.gainDb) + ", fits within " + juce::String (fit.rmsDb, 2) + " dB rms";
}

} // namespace

juce::String summariseReport (const InspectionReport& r, const measure::EqFit* eqFit)
{
    const auto& a = r.analysis;
    juce::String text;

    if (a.latencyFound)
        text << line ("Latency", juce::String (a.latencySamples, 2) + " samples (reported "
                                 + juce::String (r.reportedLatency) + "), polarity "
                                 + (a.polarityInverted ? "inverted" : "normal"));
    else
        text << line ("Latency", "not found (reported " + juce::String (r.reportedLatency) + " samples)");

    text << line ("Loudness gain", db (r.loudnessGainDb, 2) + " (K-weighted), null residual " + db (r.nullResidualDb));
    text << line ("Test tone", juce::String (r.testFrequencyHz, 1) + " Hz at " + juce::String (r.testLevelDb, 1)
                               + " dBFS: THD " + thdText (a) + ", THD+N " + db (r.thdNoiseDb));
    text << line ("Noise floor", a.harmonicsValid ? db (a.noiseFloorDb) + " re the fundamental"
                                                  : juce::String ("not measured"));
    text << line ("Silence", r.silenceDb <= floorDb ? juce::String ("below -160 dBFS")
                                                    : juce::String (r.silenceDb, 1) + " dBFS");
    text << line ("IMD", r.imdMeasured ? "SMPTE " + db (r.imdSmpteDb) + ", twin-tone " + db (r.imdTwinToneDb)
                                       : juce::String ("not measured"));

    if (eqFit != nullptr)
        text << line ("EQ", eqText (*eqFit));

    const auto& d = r.dynamics;

    if (! d.measured)
        text << line ("Dynamics", "not measured");
    else if (! d.levelDependent)
        text << line ("Dynamics", "gain does not depend on the level (" + db (d.lowGainDb, 2) + " at "
                                  + juce::String (d.lowLevelDb, 0) + " dBFS, " + db (d.highGainDb, 2) + " at "
                                  + juce::String (d.highLevelDb, 0) + " dBFS)");
    else
        text << line ("Dynamics", "gain " + db (d.lowGainDb, 2) + " at " + juce::String (d.lowLevelDb, 0)
                                  + " dBFS, " + db (d.highGainDb, 2) + " at " + juce::String (d.highLevelDb, 0)
                                  + " dBFS; attack " + ms (d.attack63Ms) + " (63 %), " + ms (d.attack90Ms)
                                  + " (90 %); release " + ms (d.release63Ms) + " (63 %), " + ms (d.release90Ms)
                                  + " (90 %)");

    return text;
}

} // namespace kestrom
