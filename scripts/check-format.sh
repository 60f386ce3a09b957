#!/usr/bin/env bash
# clang-format (.clang-format at the root) over the project's C++ sources.
#   scripts/check-format.sh         list the files that differ; exit 1 if any
#   scripts/check-format.sh --fix   rewrite them in place (the "format" target)
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "clang-format not found" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
    "$clang_format" -i "${files[@]}"
    exit 0
fi
bad=0
for f in "${files[@]}"; do
    if ! "$clang_format" "$f" | cmp -s - "$f"; then
        echo "$f"
        bad=1
    fi
done
if ((bad)); then
    echo "These files are not formatted: run 'cmake --build build --target format'." >&2
fi
exit $bad
