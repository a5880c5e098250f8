#!/usr/bin/env bash
# Fails when a C++ file that git tracks differs from the project's
# .clang-format; lists those files. Run clang-format -i on them to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed" >&2
  exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>"$report"; then
  echo "Not formatted by .clang-format (run clang-format -i on them):" >&2
  grep -oE '^[^:]+:[0-9]+:[0-9]+: error' "$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  exit 1
fi
echo "all C++ files formatted"
