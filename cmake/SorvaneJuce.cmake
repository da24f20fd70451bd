# The framework modules are compiled exactly once per build tree, into the static library
# `sorvane_juce`, and shared by both plug-in variants, the tests, the benchmarks and the
# command-line tool. Each plug-in target adds only its own VST2 client glue on top.

set(SORVANE_JUCE_MODULES
    juce_core
    juce_events
    juce_data_structures
    juce_graphics
    juce_gui_basics
    juce_audio_basics
    juce_audio_formats
    juce_audio_processors)

# Settings every user of the modules must see identically (they change class layouts).
set(SORVANE_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST=1
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0)
foreach(module IN LISTS SORVANE_JUCE_MODULES)
    list(APPEND SORVANE_JUCE_DEFINITIONS JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(sorvane_juce STATIC)
set_target_properties(sorvane_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
foreach(module IN LISTS SORVANE_JUCE_MODULES)
    target_link_libraries(sorvane_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(sorvane_juce PUBLIC juce::juce_recommended_config_flags)
# The distribution's framework build decodes images with the system's libpng and libjpeg.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(sorvane_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_compile_definitions(sorvane_juce PUBLIC ${SORVANE_JUCE_DEFINITIONS})
# The VST2 ABI headers mark much of the ABI deprecated and remind readers of their provenance
# with #warning lines; neither says anything about this project's code.
target_compile_options(sorvane_juce PRIVATE -Wno-cpp -Wno-deprecated-declarations ${SORVANE_FRAMEWORK_SANITIZE_OPTIONS})
target_include_directories(sorvane_juce SYSTEM PUBLIC
    "${JUCE_MODULES_DIR}"
    "${CMAKE_SOURCE_DIR}/cmake/vst2sdk")

# Gives `target` the module headers and settings, and links the shared module library.
# The plug-in wrappers copy the include folders and module definitions of their shared-code
# target, so they are set on the target itself rather than only inherited.
function(sorvane_use_juce target)
    target_include_directories(${target} SYSTEM PRIVATE
        "${JUCE_MODULES_DIR}"
        "${CMAKE_SOURCE_DIR}/cmake/vst2sdk")
    target_compile_definitions(${target} PRIVATE ${SORVANE_JUCE_DEFINITIONS})
    target_link_libraries(${target} PRIVATE sorvane_juce)
endfunction()
