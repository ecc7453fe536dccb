#!/usr/bin/env bash
# Doxygen input filter: the headers document themselves in plain // comments. This turns them
# into /// comments for Doxygen and makes a header's opening comment its file (module) overview.
exec awk '
  NR == 1 && /^\/\/ / { print "/// \\file"; opening = 1 }
  opening && !/^\/\// { opening = 0 }
  { line = $0
    if (line ~ /^[[:space:]]*\/\/[^\/!]/ || line ~ /^[[:space:]]*\/\/$/) sub(/\/\//, "///", line)
    print line }
' "$1"
