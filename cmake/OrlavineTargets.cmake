option(ORLAVINE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(ORLAVINE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test-sanitizers)" OFF)

# Warnings, hardening and Qt settings shared by every target of our own.
function(orlavine_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ORLAVINE_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    # Debian's hardening flags (PIE is the compiler's default).
    target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
    if(ORLAVINE_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    else()
        # Fortified functions need the optimiser, and would hide faults from AddressSanitizer.
        target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# A static library of our own code in one folder of src/ or engines/. Its headers are included as
# "Folder/Header.h" from the root of its own tree only, so engine code cannot reach a header under src/.
function(orlavine_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    orlavine_target_defaults(${name})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" tree "${folder}")
    if(NOT tree MATCHES "^(src|engines)$")
        message(FATAL_ERROR "orlavine_library(${name}) belongs in a folder under src/ or engines/")
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/${tree})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# One GoogleTest executable registered as one ctest entry.
# LABEL is unit, integration or e2e; unit tests run on Qt's offscreen platform.
# PLAIN: no Qt application and no test support (engine tests).
function(orlavine_test name)
    cmake_parse_arguments(ARG "PLAIN" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    orlavine_target_defaults(${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(ARG_PLAIN)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    else()
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock orlavine_test_support)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(env ${ARG_ENVIRONMENT} ORLAVINE_SOURCE_DIR=${PROJECT_SOURCE_DIR})
    if(ARG_LABEL STREQUAL "unit")
        list(APPEND env QT_QPA_PLATFORM=offscreen)
        set_property(GLOBAL APPEND PROPERTY ORLAVINE_UNIT_TEST_TARGETS ${name})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# A Google Benchmark program under bench/ (built, not run by ctest).
function(orlavine_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    orlavine_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
