# Helpers shared by the folder libraries, tests and benchmarks.

# decimora_library(<folder> DEPS <targets...> [SUBDIRS <dirs...>])
# Builds every .cpp of <folder> (and of the named sub-folders, which belong to
# the same layer) into the static library decimora_<folder>.
# A folder without sources yet gives no target, so the layers above can be
# added as their code arrives.
function(decimora_library folder)
    cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    foreach(sub IN LISTS ARG_SUBDIRS)
        file(GLOB _more CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/${sub}/*.cpp)
        list(APPEND _sources ${_more})
    endforeach()
    if(NOT _sources)
        return()
    endif()
    set(_deps)
    foreach(dep IN LISTS ARG_DEPS)
        if(TARGET ${dep} OR dep MATCHES "::")
            list(APPEND _deps ${dep})
        endif()
    endforeach()
    add_library(decimora_${folder} STATIC ${_sources})
    target_include_directories(decimora_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(decimora_${folder} PUBLIC ${_deps})
endfunction()

# decimora_test_folder(<folder> LIBS <targets...> [LABELS <labels...>] [OWN_MAIN])
# One GoogleTest executable per test folder: tests/<folder>/*.cpp.
function(decimora_test_folder folder)
    cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS;LABELS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    if(NOT _sources)
        return()
    endif()
    set(_libs)
    foreach(lib IN LISTS ARG_LIBS)
        if(TARGET ${lib} OR lib MATCHES "::")
            list(APPEND _libs ${lib})
        endif()
    endforeach()
    set(_name test_${folder})
    add_executable(${_name} ${_sources})
    target_link_libraries(${_name} PRIVATE ${_libs} decimora_test_support GTest::gtest GTest::gmock)
    # GUI folders bring their own main (a QApplication around the tests).
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${_name} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${_name} PRIVATE DECIMORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
        DECIMORA_BUILD_DIR="${CMAKE_BINARY_DIR}")
    if(NOT ARG_LABELS)
        set(ARG_LABELS core)
    endif()
    gtest_discover_tests(${_name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
