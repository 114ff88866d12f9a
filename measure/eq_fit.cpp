#include "measure/eq_fit.h"
#include "measure/frequency_grid.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace kestrom::measure
{

namespace
{

enum BandType
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    highPass = 3,
    lowPass = 4,
};

constexpr double pi = 3.14159265358979323846;
constexpr double lowestDesignHz = 5.0;          // below this a section's design would degenerate
constexpr double highestDesignRatio = 0.49;     // x sample rate: just under Nyquist
constexpr double smallestQ = 0.05;              // at or below this alpha uses 2q = 0.1
constexpr double magnitudeFloor = 1.0e-12;      // keeps log10 finite at a zero of the response

constexpr double fitTopRatio = 0.45;            // x sample rate: points and frequencies above this are not fitted
constexpr int fewestPoints = 48;                // a fit needs at least this many usable points
constexpr int mostBands = 5;
constexpr double goodEnoughRmsDb = 0.1;         // no section is added once the fit is this close
constexpr double worthwhileGainRmsDb = 0.04;    // a new section must lower the error by this much
constexpr double keepNewBandDb = 0.25;          // a new bell or shelf refined below this gain is not kept
constexpr double pruneToleranceDb = 0.03;       // a section goes when the fit without it is this close
constexpr double cleanupGainDb = 0.2;           // bells and shelves below this gain are dropped at the end

constexpr double scanLowHz = 20.0;
constexpr double scanTopHz = 20000.0;
constexpr double scanStepRatio = 1.122462048309373;   // 2^(1/6): six candidate frequencies per octave
constexpr double lowestBellHz = 30.0;
constexpr double bellHalfWidthRatio = 1.12;     // a bell's starting gain is the residual over fc / 1.12 .. 1.12 fc
constexpr double residualLowHz = 15.0;
constexpr double residualTopHz = 24000.0;
constexpr double highPassBelowHz = 400.0;
constexpr double lowPassAboveHz = 3000.0;
constexpr double passResidualDb = -2.0;         // a pass is only tried where the residual beyond it averages below this
constexpr double bellQs[] = { 0.4, 0.7, 1.0, 1.5, 2.5, 4.0 };
constexpr double shelfQs[] = { 0.5, 0.707 };
constexpr double passQs[] = { 0.5, 0.707, 1.0 };

constexpr int refineRounds = 14;
constexpr double refineShrink = 0.6;            // the step after each round
constexpr double acceptMarginDb = 1.0e-6;       // a trial must beat the error by more than rounding
constexpr double lowestBellFitHz = 30.0;
constexpr double lowestOtherFitHz = 15.0;
constexpr double lowestFitQ = 0.2;
constexpr double highestFitQ = 12.0;

constexpr double fiveHzStep = 5.0;              // frequencies from 100 Hz to 1 kHz are written to the nearest 5 Hz

/** U+2212 MINUS SIGN, which a negative gain is written with (not a hyphen). */
juce::String minusSign()
{
    return juce::String::charToString ((juce::juce_wchar) 0x2212);
}

/** Response of one section at f Hz, in dB. */
double bandDb (const EqBand& band, double frequency, double sampleRate)
{
    double f0 = band.frequency;

    if (f0 < lowestDesignHz)
        f0 = lowestDesignHz;
    else if (f0 > highestDesignRatio * sampleRate)
        f0 = highestDesignRatio * sampleRate;

    const double w0 = 2.0 * pi * f0 / sampleRate;
    const double twoQ = band.q <= smallestQ ? 0.1 : 2.0 * band.q;
    const double alpha = std::sin (w0) / twoQ;
    const double a = std::pow (10.0, band.gainDb / 40.0);
    const double c = std::cos (w0);
    const double rootA = std::sqrt (a);

    double b0, b1, b2, a0, a1, a2;

    switch (band.type)
    {
        case bell:
            b0 = 1.0 + alpha * a;
            b1 = -2.0 * c;
            b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha / a;
            break;

        case lowShelf:
            b0 = a * ((a + 1.0) - (a - 1.0) * c + 2.0 * rootA * alpha);
            b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
            b2 = a * ((a + 1.0) - (a - 1.0) * c - 2.0 * rootA * alpha);
            a0 = (a + 1.0) + (a - 1.0) * c + 2.0 * rootA * alpha;
            a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
            a2 = (a + 1.0) + (a - 1.0) * c - 2.0 * rootA * alpha;
            break;

        case highShelf:
            b0 = a * ((a + 1.0) + (a - 1.0) * c + 2.0 * rootA * alpha);
            b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
            b2 = a * ((a + 1.0) + (a - 1.0) * c - 2.0 * rootA * alpha);
            a0 = (a + 1.0) - (a - 1.0) * c + 2.0 * rootA * alpha;
            a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
            a2 = (a + 1.0) - (a - 1.0) * c - 2.0 * rootA * alpha;
            break;

        case highPass:
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = (1.0 + c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;

        default:    // low-pass, and any type this code does not know
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = (1.0 - c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
    }

    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);    // z^-1
    const std::complex<double> z2 = z1 * z1;
    const auto numerator = b0 + b1 * z1 + b2 * z2;
    const auto denominator = a0 + a1 * z1 + a2 * z2;
    return 20.0 * std::log10 (std::abs (numerator / denominator) + magnitudeFloor);
}

/** Frequency as a person reads it: "47 Hz", "125 Hz", "2.5 kHz", "12 kHz". */
juce::String hzText (double frequency)
{
    if (frequency < 1000.0)
    {
        double value = frequency;

        if (value >= 100.0)
            value = std::round (value / fiveHzStep) * fiveHzStep;

        return juce::String ((long long) std::nearbyint (value)) + " Hz";
    }

    const double khz = frequency / 1000.0;
    return juce::String (khz, khz < 10.0 ? 1 : 0) + " kHz";
}

bool hasGain (int type)
{
    return type == bell || type == lowShelf || type == highShelf;
}

/** The usable grid points of one fit and the curve there, built once. */
struct FitPoints
{
    std::vector<double> frequencyHz;
    std::vector<double> curveDb;

    int size() const { return (int) frequencyHz.size(); }
};

/** rms difference between the curve and the fit over the usable points;
    not-a-number when there are none. */
double rmsError (const EqFit& fit, const FitPoints& points)
{
    if (points.size() == 0)
        return std::numeric_limits<double>::quiet_NaN();

    double sum = 0.0;

    for (int i = 0; i < points.size(); ++i)
    {
        const double difference = points.curveDb[(size_t) i] - fit.magnitudeDb (points.frequencyHz[(size_t) i]);
        sum += difference * difference;
    }

    return std::sqrt (sum / points.size());
}

/** Mean of the residual over the points whose frequency lies in [low, high];
    `count` says how many there were (the mean is 0 without any). */
double meanResidual (const std::vector<double>& residual, const FitPoints& points, double low, double high, int& count)
{
    double sum = 0.0;
    count = 0;

    for (int i = 0; i < points.size(); ++i)
    {
        const double f = points.frequencyHz[(size_t) i];

        if (f >= low && f <= high)
        {
            sum += residual[(size_t) i];
            ++count;
        }
    }

    return count > 0 ? sum / count : 0.0;
}

double meanResidual (const std::vector<double>& residual, const FitPoints& points, double low, double high)
{
    int count = 0;
    return meanResidual (residual, points, low, high, count);
}

/** Tries `move` on one parameter in both directions; keeps the first trial
    that lowers the error. */
template <typename Move>
void tryBothWays (EqFit& fit, double& error, const FitPoints& points, Move move)
{
    for (const double direction : { 1.0, -1.0 })
    {
        EqFit trial = fit;
        move (trial, direction);
        const double trialError = rmsError (trial, points);

        if (trialError < error - acceptMarginDb)
        {
            fit = std::move (trial);
            error = trialError;
            return;
        }
    }
}

/** Pattern search over the overall gain and every section's frequency, gain
    and Q with a shrinking step. Returns the final error. */
double refine (EqFit& fit, const FitPoints& points)
{
    double error = rmsError (fit, points);
    double step = 1.0;
    const double topHz = fitTopRatio * fit.sampleRate;

    for (int round = 0; round < refineRounds; ++round)
    {
        tryBothWays (fit, error, points, [step] (EqFit& trial, double direction)
        {
            trial.gainDb += (float) (direction * 0.5 * step);
        });

        for (size_t b = 0; b < fit.bands.size(); ++b)
        {
            tryBothWays (fit, error, points, [step, b, topHz] (EqFit& trial, double direction)
            {
                auto& band = trial.bands[b];
                double f = band.frequency * std::pow (2.0, direction * 0.5 * step);
                const double lowest = band.type == bell ? lowestBellFitHz : lowestOtherFitHz;
                f = std::min (std::max (f, lowest), topHz);
                band.frequency = (float) f;
            });

            if (hasGain (fit.bands[b].type))
            {
                tryBothWays (fit, error, points, [step, b] (EqFit& trial, double direction)
                {
                    trial.bands[b].gainDb += (float) (direction * step);
                });
            }

            tryBothWays (fit, error, points, [step, b] (EqFit& trial, double direction)
            {
                auto& band = trial.bands[b];
                band.q = (float) std::clamp (band.q * std::pow (2.0, direction * 0.5 * step), lowestFitQ, highestFitQ);
            });
        }

        step *= refineShrink;
    }

    return error;
}

/** The best single section to add to `fit`, from the scan of candidates;
    false when none lowers the error below `error`. */
bool bestCandidate (const EqFit& fit, const FitPoints& points, double error, EqFit& best, double& bestError)
{
    std::vector<double> residual ((size_t) points.size());

    for (int i = 0; i < points.size(); ++i)
        residual[(size_t) i] = points.curveDb[(size_t) i] - fit.magnitudeDb (points.frequencyHz[(size_t) i]);

    bool found = false;
    bestError = error;
    EqFit candidate = fit;
    candidate.bands.push_back ({});

    const auto consider = [&] (int type, double fc, double gainDb, double q)
    {
        candidate.bands.back() = { type, (float) fc, (float) gainDb, (float) q };
        const double candidateError = rmsError (candidate, points);

        if (candidateError < bestError)
        {
            best = candidate;
            bestError = candidateError;
            found = true;
        }
    };

    const double topHz = std::min (fitTopRatio * fit.sampleRate, scanTopHz);

    for (double fc = scanLowHz; fc < topHz; fc *= scanStepRatio)
    {
        if (fc >= lowestBellHz)
        {
            const double gainDb = meanResidual (residual, points, fc / bellHalfWidthRatio, bellHalfWidthRatio * fc);

            for (const double q : bellQs)
                consider (bell, fc, gainDb, q);
        }

        for (const double q : shelfQs)
        {
            consider (lowShelf, fc, meanResidual (residual, points, residualLowHz, 0.5 * fc), q);
            consider (highShelf, fc, meanResidual (residual, points, 2.0 * fc, residualTopHz), q);
        }

        int count = 0;

        if (fc < highPassBelowHz && meanResidual (residual, points, residualLowHz, fc, count) < passResidualDb && count > 0)
            for (const double q : passQs)
                consider (highPass, fc, 0.0, q);

        if (fc > lowPassAboveHz && meanResidual (residual, points, fc, residualTopHz, count) < passResidualDb && count > 0)
            for (const double q : passQs)
                consider (lowPass, fc, 0.0, q);
    }

    return found;
}

} // namespace

juce::String EqBand::describe() const
{
    const auto gainText = (gainDb >= 0.0f ? juce::String ("+") : minusSign())
                          + juce::String (std::abs (gainDb), 1) + " dB";

    switch (type)
    {
        case bell:
            return gainText + " bell at " + hzText (frequency) + " (Q " + juce::String (q, q < 1.0f ? 2 : 1) + ")";
        case lowShelf:
            return gainText + " low shelf below " + hzText (frequency);
        case highShelf:
            return gainText + " high shelf above " + hzText (frequency);
        case highPass:
            return "a high-pass at " + hzText (frequency);
        default:
            return "a low-pass at " + hzText (frequency);
    }
}

float EqFit::magnitudeDb (double frequency) const
{
    double sum = gainDb;

    for (const auto& band : bands)
        sum += bandDb (band, frequency, sampleRate);

    return (float) sum;
}

juce::String EqFit::describe() const
{
    if (! valid || bands.empty())
        return {};

    juce::String text;

    for (size_t i = 0; i < bands.size(); ++i)
    {
        if (i > 0)
            text << (i + 1 == bands.size() ? " and " : ", ");

        text << (hasGain (bands[i].type) ? "a " : "") << bands[i].describe();
    }

    return "Like " + text + ".";
}

EqFit fitEq (const std::array<float, gridPoints>& curveDb,
             const std::array<std::uint8_t, gridPoints>& mask,
             double sampleRate)
{
    EqFit fit;
    fit.sampleRate = sampleRate;

    FitPoints points;

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);

        if (mask[(size_t) j] != 0 && f < fitTopRatio * sampleRate)
        {
            points.frequencyHz.push_back (f);
            points.curveDb.push_back (curveDb[(size_t) j]);
        }
    }

    if (points.size() < fewestPoints)
        return fit;

    // The overall level starts at the upper median of the curve.
    auto sorted = points.curveDb;
    const auto middle = sorted.begin() + sorted.size() / 2;
    std::nth_element (sorted.begin(), middle, sorted.end());
    fit.gainDb = (float) *middle;
    double error = rmsError (fit, points);

    for (int added = 0; added < mostBands && error > goodEnoughRmsDb; ++added)
    {
        EqFit best;
        double bestError = error;

        if (! bestCandidate (fit, points, error, best, bestError) || error - bestError < worthwhileGainRmsDb)
            break;

        const double refinedError = refine (best, points);
        const auto& newBand = best.bands.back();

        if (hasGain (newBand.type) && std::abs (newBand.gainDb) < keepNewBandDb)
            break;

        fit = std::move (best);
        error = refinedError;
    }

    // Pruning: a section goes when the refined fit without it is hardly worse.
    for (size_t i = 0; fit.bands.size() >= 2 && i < fit.bands.size();)
    {
        EqFit trial = fit;
        trial.bands.erase (trial.bands.begin() + (std::ptrdiff_t) i);

        if (refine (trial, points) <= error + pruneToleranceDb)
        {
            fit = std::move (trial);
            error = rmsError (fit, points);
        }
        else
        {
            ++i;
        }
    }

    fit.bands.erase (std::remove_if (fit.bands.begin(), fit.bands.end(), [] (const EqBand& band)
                                     { return hasGain (band.type) && std::abs (band.gainDb) < cleanupGainDb; }),
                     fit.bands.end());

    std::stable_sort (fit.bands.begin(), fit.bands.end(), [] (const EqBand& a, const EqBand& b)
                      { return a.frequency < b.frequency; });

    fit.valid = true;
    fit.rmsDb = (float) rmsError (fit, points);
    return fit;
}

} // namespace kestrom::measure
