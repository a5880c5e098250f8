#!/usr/bin/env bash
# Fails when a C++ file that git tracks differs from the project's
# .clang-format; lists those files. Run clang-format -i on them to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed" >&2
  exit 1
fi
off=()
while IFS= read -r -d '' f; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || off+=("$f")
done < <(git ls-files -z '*.cpp' '*.h')
if [ ${#off[@]} -ne 0 ]; then
  echo "Not formatted by .clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${off[@]}" >&2
  exit 1
fi
echo "all C++ files formatted"
