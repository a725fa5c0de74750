#!/bin/sh
# Writes the names libvantle.so exports (the public API) one per line, for
# objcopy to keep global in the static archive. The linker's own markers
# (_edata, _end, __bss_start) are no part of the API.
set -eu
nm -D --defined-only "$1" | awk '{print $NF}' | grep -vx '_edata\|_end\|__bss_start' > "$2"
