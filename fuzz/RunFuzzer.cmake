# cmake -DFUZZER=<exe> -DCORPUS=<dir> -DWORK=<dir> -DSECONDS=<n> -P RunFuzzer.cmake
# Fuzzes a copy of the seed corpus, so the repository is never written; new
# inputs and any crash stay in WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/crashes")
file(GLOB seeds "${CORPUS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10
                        -print_final_stats=1 "-artifact_prefix=${WORK}/crashes/"
                        "${WORK}/corpus"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    file(GLOB found "${WORK}/crashes/*")
    message(FATAL_ERROR "${FUZZER} failed (${rc}); failing input: ${found}\n"
                        "Run the target on that file to see the failure again; add it to "
                        "${CORPUS}/ so that every later run tries it.")
endif()
