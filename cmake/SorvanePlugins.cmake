# The VST2 deliverables, one per row of the product table. On Linux each is a shared object
# exporting VSTPluginMain; on macOS the same description yields a .vst bundle exporting
# VSTPluginMain and main_macho.
#
# The host reads the effect name from PLUGIN_NAME and the unique ID from PLUGIN_CODE, so both
# are given here exactly as the processor reports them.
foreach(variant IN LISTS SORVANE_VARIANTS)
    set(target Sorvane_${variant})
    set(product ${SORVANE_${variant}_PRODUCT_NAME})

    juce_add_plugin(${target}
        PRODUCT_NAME "${product}"
        PLUGIN_NAME "\\\"Sorvane\\\"_${variant}_o${SORVANE_${variant}_OUTPUTS}_1"
        DESCRIPTION "Wave field synthesis renderer"
        COMPANY_NAME "${SORVANE_VENDOR}"
        BUNDLE_ID "com.nelto.${product}"
        VERSION ${PROJECT_VERSION}
        PLUGIN_MANUFACTURER_CODE Nelt
        PLUGIN_CODE "${SORVANE_${variant}_PLUGIN_CODE}"
        FORMATS VST
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST2_CATEGORY kPlugCategEffect
        COPY_PLUGIN_AFTER_BUILD FALSE)

    sorvane_use_juce(${target})
    target_link_libraries(${target} PRIVATE sorvane_plugin_${variant})
    # The preferred channel configuration the VST2 client reports to the host.
    target_compile_definitions(${target} PUBLIC
        JucePlugin_PreferredChannelConfigurations=${SORVANE_${variant}_SOURCES},${SORVANE_${variant}_OUTPUTS})
    target_compile_options(${target}_VST PRIVATE -Wno-cpp -Wno-deprecated-declarations ${SORVANE_FRAMEWORK_SANITIZE_OPTIONS})
    # Where the host tool and the tests find the built binary.
    set_target_properties(${target}_VST PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins")
endforeach()
