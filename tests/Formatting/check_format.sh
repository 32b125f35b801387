#!/usr/bin/env bash
# Fails naming every C++ source of ours that clang-format with the project's .clang-format would change.
# Usage: check_format.sh SOURCE_DIR [CLANG_FORMAT]
set -uo pipefail
root=${1:?source directory}
clang_format=${2:-clang-format}
cd "$root" || exit 2
command -v "$clang_format" >/dev/null || { echo "format: $clang_format not found" >&2; exit 2; }

# The fuzz corpus holds inputs, not sources.
mapfile -d '' files < <(find src engines tests bench \
    -path tests/engines/safetensors/corpus -prune \
    -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)
[[ ${#files[@]} -gt 0 ]] || { echo "format: no sources found under $root" >&2; exit 2; }

# One process per batch, one batch at a time so that their diagnostics do not interleave.
report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 100 "$clang_format" --dry-run -Werror 2>&1)
status=$?
if [[ $status -ne 0 ]]; then
    unformatted=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' <<<"$report" \
        | cut -d: -f1 | sort -u)
    if [[ -n "$unformatted" ]]; then
        echo "format: these files differ from clang-format's output (run clang-format -i on them):"
        sed 's/^/  /' <<<"$unformatted"
    else
        echo "$report"
    fi
    exit 1
fi
echo "format: ${#files[@]} files formatted"
