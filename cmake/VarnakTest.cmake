# varnak_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [WRAPPER <script>])
# One QtTest executable per tested class or behaviour group. Tests run on the
# offscreen platform in a scratch home (see tests/support/testmain.h) and talk
# to the simulated board, which is linked in place of hidapi.
# Environment of every test: offscreen platform, sanitizer options.
set(VARNAK_TEST_ENV
    "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1")

function(varnak_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;WRAPPER" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} varnak_testsupport Qt5::Test)
    # A wrapper script runs the test binary given as its arguments.
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${VARNAK_TEST_ENV};${T_ENV}"
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}")
endfunction()
