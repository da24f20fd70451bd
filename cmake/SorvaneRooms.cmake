# The project is built room by room, each folder one library, and every room may use only the
# rooms below it:
#
#     engine  <-  core  <-  osc  <-  editor  <-  plugin  <-  tools, tests, bench
#
# Two rules enforce this at build time:
#  - A room's headers are reached only as "room/header.h" through an include root that the room's
#    library hands to the targets that link it. A file that includes a header of a room its
#    target does not link (a room above it) does not compile.
#  - sorvane_check_layering(), called once every room is defined, fails the configuration when a
#    room's library links a room at its own level or above (and so any cycle).

set(SORVANE_ROOMS engine core osc editor plugin)

# Warnings every target of the project compiles with; CI turns them into errors.
option(SORVANE_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's code as errors" OFF)
add_library(sorvane_warnings INTERFACE)
target_compile_options(sorvane_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    $<$<BOOL:${SORVANE_WARNINGS_AS_ERRORS}>:-Werror>)

# Gives `target` the include root of `room`: a folder holding one link named after the room,
# so that its headers are included as "room/header.h" and nothing else is reachable through it.
function(sorvane_room_include_root target room)
    set(root "${CMAKE_BINARY_DIR}/include-roots/${room}")
    if(NOT EXISTS "${root}/${room}")
        file(MAKE_DIRECTORY "${root}")
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${room}" "${root}/${room}" SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()

# Declares `target` a library of `room`: its include root, the project's warnings, and its
# place in the layering check.
function(sorvane_room_library target room)
    sorvane_room_include_root(${target} ${room})
    target_link_libraries(${target} PRIVATE sorvane_warnings)
    set_property(GLOBAL APPEND PROPERTY SORVANE_ROOM_TARGETS ${target})
    set_property(TARGET ${target} PROPERTY SORVANE_ROOM ${room})
endfunction()

function(sorvane_check_layering)
    get_property(targets GLOBAL PROPERTY SORVANE_ROOM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(room ${target} SORVANE_ROOM)
        list(FIND SORVANE_ROOMS ${room} rank)
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT links)
            continue()
        endif()
        foreach(link IN LISTS links)
            if(NOT TARGET ${link})
                continue()
            endif()
            get_target_property(linked_room ${link} SORVANE_ROOM)
            if(NOT linked_room)
                continue()
            endif()
            list(FIND SORVANE_ROOMS ${linked_room} linked_rank)
            if(linked_rank GREATER rank)
                message(FATAL_ERROR "${target} (${room}/) links ${link} (${linked_room}/): a room may use only the rooms below it")
            endif()
        endforeach()
    endforeach()
endfunction()
