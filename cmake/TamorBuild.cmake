# Warnings, sanitizers and the test helper shared by every folder.

add_compile_options(-Wall -Wextra -Wpedantic)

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

# tamor_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# One Qt Test executable, registered with CTest and run headless.
function(tamor_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(env "QT_QPA_PLATFORM=offscreen"
            "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
            "ASAN_OPTIONS=detect_leaks=1 abort_on_error=1"
            "UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1")
    if(TARGET tamor-unit)
        list(APPEND env "TAMOR_UNIT=$<TARGET_FILE:tamor-unit>")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
