# The engine tests that run on Windows (under wine64 here). The others
# still reach for POSIX: fork, pipes, symbolic links, permission bits,
# address-space limits, or the Debian command-line tools.
list(FILTER ENGINE_TESTS INCLUDE REGEX "/(base64|whole_file|files_windows)_test\\.cpp$")
