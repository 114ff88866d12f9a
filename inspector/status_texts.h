#pragma once

namespace kestrom::statusText
{

/*  The texts the Inspector reports at the start of each stage, which the
    coordinator shows as they come. The tests compare against these same
    names; a new stage adds its text here. */

/** Stages of the main pass, in the order they run. */
inline constexpr const char* pinkNoise = "pink noise";
inline constexpr const char* testSine = "the test sine";
inline constexpr const char* levelSweep = "the level sweep";
inline constexpr const char* stepResponse = "the step response";
inline constexpr const char* sidechainKey = "the sidechain key";
inline constexpr const char* silence = "silence";
inline constexpr const char* intermodulation = "two-tone intermodulation";

/** The views, in the order they run when requested. */
inline constexpr const char* hammersteinSweep = "the Hammerstein sweep";
inline constexpr const char* impulseResponse = "the impulse response";
inline constexpr const char* processingTime = "processing time";

/** Later stages, in the order they run after a full pass. Each text goes on
    with what the stage is at: the file's name, the parameter and its value
    text ("Gain at -6.00"), or the frequency ("1.1 kHz"). */
inline constexpr const char* audioFile = "the audio file, ";
inline constexpr const char* settingSweep = "the setting sweep, ";
inline constexpr const char* distortionSweep = "the distortion sweep, ";
inline constexpr const char* levelMap = "the level map, ";

} // namespace kestrom::statusText
