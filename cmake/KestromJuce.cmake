# The JUCE modules are compiled exactly once, into kestrom_juce. Every other
# target links it and sees the module headers and macros through its
# INTERFACE properties, so no consumer recompiles a module source.

find_package(PkgConfig REQUIRED)
# Debian strips JUCE's bundled codecs; juce_audio_formats needs the system ones.
pkg_check_modules(KESTROM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

set(KESTROM_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_USE_XRANDR=0
    JUCE_USE_XINERAMA=0
    JUCE_USE_XSHM=0
    JUCE_USE_XCURSOR=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

add_library(kestrom_juce STATIC)
target_link_libraries(kestrom_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::KESTROM_CODECS
        Threads::Threads
        ${CMAKE_DL_LIBS})
target_compile_definitions(kestrom_juce PUBLIC ${KESTROM_JUCE_DEFINITIONS})
set_target_properties(kestrom_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kestrom_juce INTERFACE
    $<TARGET_PROPERTY:kestrom_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrom_juce INTERFACE
    $<TARGET_PROPERTY:kestrom_juce,COMPILE_DEFINITIONS>)
