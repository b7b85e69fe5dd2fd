include(GoogleTest)

# Include roots. A layer's headers are seen only through its root: a folder in the build tree
# that holds a link to the layer's source folder and nothing else. A target gets the roots of
# the layers it may use, so an include in the wrong direction (win32/, drivers/ or suite/
# including src/, src/ including the radio) is not found and fails the build.
#   win32      win32/                   the platform layer, for everyone
#   drivers    drivers/                 the virtual radio
#   interface  drivers/interface/       the driver's request interface, for the system's code
#   suite      suite/                   the suite's libraries
#   src        src/                     the system's own code (its folders are the root)
set(MORVANE_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
foreach(layer win32 drivers interface suite)
    set(folder ${layer})
    if(layer STREQUAL "interface")
        set(folder drivers/interface)
    endif()
    get_filename_component(parent ${MORVANE_INCLUDE_DIR}/${layer}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${MORVANE_INCLUDE_DIR}/${layer}/${folder}
        SYMBOLIC)
    set(MORVANE_ROOT_${layer} ${MORVANE_INCLUDE_DIR}/${layer})
endforeach()
set(MORVANE_ROOT_src ${PROJECT_SOURCE_DIR}/src)

# morvane_library(<target> DIR <folder> [EXCLUDE <subfolder>...] [SEES <layer>...]
#                 [DEPS <targets>...])
# One static library per folder; its sources are every .cpp below the folder, less the
# subfolders that are targets of their own. It and its users see the include roots of the
# layers named by SEES (above) and those of its DEPS; the build's generated/ folder holds
# build_paths.h.
function(morvane_library target)
    cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;SEES;DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
    foreach(ex ${ARG_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "^${ARG_DIR}/${ex}/")
    endforeach()
    if(srcs)
        add_library(${target} STATIC ${srcs})
        set(scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    endif()
    set(roots ${CMAKE_BINARY_DIR}/generated)
    foreach(layer ${ARG_SEES})
        if(NOT DEFINED MORVANE_ROOT_${layer})
            message(FATAL_ERROR "${target}: no include root for layer '${layer}'")
        endif()
        list(APPEND roots ${MORVANE_ROOT_${layer}})
    endforeach()
    target_include_directories(${target} ${scope} ${roots})
    if(ARG_DEPS)
        target_link_libraries(${target} ${scope} ${ARG_DEPS})
    endif()
endfunction()

# morvane_test(<name> DIR <folder> DEPS <targets>...)
# One GoogleTest executable per test folder; every test case becomes a CTest test.
function(morvane_test name)
    cmake_parse_arguments(ARG "" "DIR;TIMEOUT" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    foreach(ex ${ARG_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "^${ARG_DIR}/${ex}/")
    endforeach()
    if(NOT srcs)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(test_${name} ${srcs})
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
    # The plain build optimises the code under test, not the tests: a test file at -O2 takes
    # two to three times as long to compile (the assertion macros expand into much code), and
    # unoptimised tests are the easier ones to step through.
    if(NOT MORVANE_SANITIZE AND NOT MORVANE_TSAN)
        target_compile_options(test_${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
    endif()
    # The thread-sanitizer build registers the tests of its own few binaries only.
    if(MORVANE_TSAN AND NOT test_${name} IN_LIST MORVANE_TSAN_TESTS)
        return()
    endif()
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(MORVANE_TEST_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT_MODIFICATION "${MORVANE_TEST_ENVIRONMENT}")
    endif()
    # ENVIRONMENT stays last: its two entries are a list, and the pairs before it keep their shape.
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${MORVANE_TEST_PREFIX}"
        PROPERTIES ${properties}
        ENVIRONMENT "MORVANE_BUILD_DIR=${CMAKE_BINARY_DIR};MORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
