#!/usr/bin/env bash
# Builds the API reference into build-docs/html. Fails when a public class, struct or header
# of the library has no documentation comment (undocumented members are listed, not fatal).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-docs}
mkdir -p "$out"
VORALIN_DOCS_OUT="$out" doxygen docs/Doxyfile
undocumented=$(grep -E "warning: (Compound|File) .* is not documented" "$out/warnings.log" || true)
if [ -n "$undocumented" ]; then
  echo "docs: undocumented public classes or headers:" >&2
  echo "$undocumented" >&2
  exit 1
fi
# Pages that read badly: tags printed as text, headers not named as a user includes them.
if grep -l '&lt;tt&gt;' "$out"/html/*.html >/dev/null 2>&1; then
  echo "docs: literal <tt> tags in $(grep -l '&lt;tt&gt;' "$out"/html/*.html | head -3)" >&2
  exit 1
fi
if grep -h -o '#include &lt;<a [^>]*>[^<]*</a>' "$out"/html/class*.html | grep -v '>voralin/' | head -3 | grep .; then
  echo "docs: class pages that name their header without its folder (above)" >&2
  exit 1
fi
echo "docs: $out/html/index.html ($(grep -c 'warning:' "$out/warnings.log" || true) notes on members)"
