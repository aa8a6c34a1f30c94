# Sourced by test.sh and fuzz.sh: how the sanitizer builds report, with $root the checkout. A
# finding ends the program at once, so that no test or fuzz run can pass over one.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
