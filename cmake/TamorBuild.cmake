# Warnings, sanitizers, and the test and fuzz helpers shared by every folder.

add_compile_options(-Wall -Wextra -Wpedantic)
if(TAMOR_WERROR)
    add_compile_options(-Werror)
endif()

if(TAMOR_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
elseif(TAMOR_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT TAMOR_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAMOR_SANITIZE must be empty, thread or address")
endif()

# The fuzz build instruments every library for libFuzzer's coverage and runs
# it under AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz
# targets themselves link libFuzzer's main().
if(TAMOR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TAMOR_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
    endif()
    if(NOT TAMOR_SANITIZE STREQUAL "")
        message(FATAL_ERROR "TAMOR_FUZZ brings its own sanitizers; leave TAMOR_SANITIZE empty")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1)
    add_link_options(-fsanitize=address,undefined)
endif()
set(TAMOR_FUZZ_SECONDS 5 CACHE STRING "How long the test run gives each fuzz target")

# Debian's hardening (dpkg-buildflags with hardening=+all) for the program
# and everything else the normal build makes, the package's binaries among
# them. Not with the sanitizers, which bring their own checks; fortification
# needs an optimising build type.
option(TAMOR_HARDENING "Build with Debian's hardening flags (fortified functions, stack protector, full RELRO)" ON)
set(TAMOR_HARDENED OFF)
if(TAMOR_HARDENING AND TAMOR_SANITIZE STREQUAL "" AND NOT TAMOR_FUZZ)
    set(TAMOR_HARDENED ON)
    add_compile_options(-Wdate-time -Wformat -Werror=format-security -fstack-protector-strong
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Layers. Each library of the program is one layer; its public include folder
# holds links to its own headers only, under their paths from the source
# root (layers/<library>/control/Commands.h). A source reaches a header only
# through the libraries its target links, so an include of a layer above, or
# of one beside that is not linked, fails to build.
set(TAMOR_LAYERS ${CMAKE_BINARY_DIR}/layers)
file(REMOVE_RECURSE ${TAMOR_LAYERS})

# tamor_library(<name> SOURCES <files...> [LINKS <targets...>] [QT])
# A static library with its headers among SOURCES; QT runs moc on them.
function(tamor_library name)
    cmake_parse_arguments(L "QT" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${L_SOURCES})
    set(face ${TAMOR_LAYERS}/${name})
    foreach(source IN LISTS L_SOURCES)
        if(source MATCHES "\\.h$")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE header)
            cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE path)
            cmake_path(GET path PARENT_PATH folder)
            file(MAKE_DIRECTORY ${face}/${folder})
            file(CREATE_LINK ${header} ${face}/${path} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${name} PUBLIC ${face})
    target_link_libraries(${name} PUBLIC ${L_LINKS})
    target_compile_features(${name} PUBLIC cxx_std_20)
    set_target_properties(${name} PROPERTIES AUTOMOC ${L_QT})
endfunction()

# tamor_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# One Qt Test executable, registered with CTest and run headless.
function(tamor_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test tamor_testsupport ${T_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(env "QT_QPA_PLATFORM=offscreen"
            "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
            "ASAN_OPTIONS=detect_leaks=1 abort_on_error=1"
            "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp print_suppressions=0"
            "UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1")
    if(TARGET tamor-unit)
        list(APPEND env "TAMOR_UNIT=$<TARGET_FILE:tamor-unit>")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# tamor_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# The libFuzzer target fuzz-<name> and its CTest run: a copy of the seed
# corpus fuzz/corpus/<name>/ fuzzed for TAMOR_FUZZ_SECONDS; a crash fails it.
function(tamor_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
        message(FATAL_ERROR "fuzz target ${name} has no seed corpus ${corpus}")
    endif()
    add_executable(fuzz-${name} ${F_SOURCES})
    target_link_libraries(fuzz-${name} PRIVATE ${F_LIBS})
    target_include_directories(fuzz-${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz-${name}
             COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:fuzz-${name}> -DCORPUS=${corpus}
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/run-${name} -DSECONDS=${TAMOR_FUZZ_SECONDS}
                     -P ${CMAKE_SOURCE_DIR}/fuzz/RunFuzzer.cmake)
    math(EXPR limit "${TAMOR_FUZZ_SECONDS} + 120")
    set_tests_properties(fuzz-${name} PROPERTIES TIMEOUT ${limit}
        ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1")
endfunction()
