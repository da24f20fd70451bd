# The one table of what the product is: its version, its maker, and the build variants, which
# differ only in their number of sources. Everything else reads it: the plug-in targets (name,
# VST2 code, channel configuration), the generated header core/Product.h (the processor, the
# editor's version label, the tool and the tests), and the tests' expectations.
#
#   variant  sources  outputs  VST2 plug-in code (four bytes; the unique ID is its big-endian value)
set(SORVANE_VENDOR "Nelto")
string(ASCII 8 code_byte_8)
set(SORVANE_VARIANT_TABLE
    "i32|32|192|QwL "
    "i8|8|192|QwL${code_byte_8}")

set(SORVANE_VARIANTS)
set(variant_rows "")
foreach(row IN LISTS SORVANE_VARIANT_TABLE)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 variant)
    list(GET fields 1 sources)
    list(GET fields 2 outputs)
    list(GET fields 3 code)
    string(HEX "${code}" code_hex)
    list(APPEND SORVANE_VARIANTS ${variant})
    set(SORVANE_${variant}_SOURCES ${sources})
    set(SORVANE_${variant}_OUTPUTS ${outputs})
    set(SORVANE_${variant}_PLUGIN_CODE "${code}")
    set(SORVANE_${variant}_UNIQUE_ID "0x${code_hex}")
    # The quote characters are part of the name the host shows.
    set(SORVANE_${variant}_PLUGIN_NAME "\"Sorvane\"_${variant}_o${outputs}_1")
    set(SORVANE_${variant}_PRODUCT_NAME "Sorvane_${variant}_o${outputs}_1")
    string(APPEND variant_rows
        "    { \"${variant}\", ${sources}, ${outputs}, \"\\\"Sorvane\\\"_${variant}_o${outputs}_1\", \"Sorvane_${variant}_o${outputs}_1\", 0x${code_hex}u },\n")
endforeach()

set(SORVANE_PRODUCT_HEADER_DIR "${CMAKE_BINARY_DIR}/generated")
set(SORVANE_VARIANT_ROWS "${variant_rows}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/Product.h.in" "${SORVANE_PRODUCT_HEADER_DIR}/core/Product.h" @ONLY)
