# Writes the library's include directories and definitions, as the build
# sees them, for scripts/mingw-check.sh: the check then follows the real
# flags and finds the generated headers without repeating either.
# One item a line: "I <directory>" or "D <definition>".
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/mingw-check/flags.txt CONTENT
"I $<JOIN:$<TARGET_PROPERTY:vantle,INCLUDE_DIRECTORIES>,\nI >
D $<JOIN:$<TARGET_PROPERTY:vantle,COMPILE_DEFINITIONS>,\nD >
")
