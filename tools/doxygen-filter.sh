#!/usr/bin/env bash
# Doxygen input filter: the headers document themselves in plain // comments. This turns them
# into /// comments for Doxygen and makes a header's opening comment its file (module) overview.
# One comment above a run of member declarations (overloads, a getter with its setter) speaks
# for all of them: such a run becomes a member group, whose first comment Doxygen gives to every
# member (DISTRIBUTE_GROUP_DOC). Markdown pages pass unchanged but for their headings, whose code
# spans Doxygen would print as literal <tt> tags.
case "$1" in
  *.md) exec sed -E '/^#+ /s/`//g' "$1" ;;
esac
exec awk '
  function flush(   i, balance, low, opens, closes, line, wrap) {
    if (n == 0) return
    # Wrap a comment with the declarations after it, when they are members (indented) and
    # their braces close within the run, so that a group never straddles a scope.
    wrap = ncomment > 0 && n > ncomment && indented
    balance = 0; low = 0
    for (i = 1; i <= n; i++) {
      line = buf[i]
      gsub(/\/\/.*/, "", line)
      opens = gsub(/\{/, "{", line); closes = gsub(/\}/, "}", line)
      balance += opens - closes
      if (balance < low) low = balance
    }
    if (balance != 0 || low < 0) wrap = 0
    if (wrap) print indent "///@{"
    for (i = 1; i <= n; i++) print buf[i]
    if (wrap) print indent "///@}"
    n = 0; ncomment = 0; incode = 0
  }
  NR == 1 && /^\/\/ / { print "/// \\file"; opening = 1 }
  opening && !/^\/\// { opening = 0 }
  {
    line = $0
    iscomment = (line ~ /^[[:space:]]*\/\/[^\/!]/ || line ~ /^[[:space:]]*\/\/$/)
    if (iscomment) sub(/\/\//, "///", line)
    if (opening) { print line; next }
    blank = (line ~ /^[[:space:]]*$/)
    access = (line ~ /^[[:space:]]*(public|protected|private):/)
    if (blank || access) { flush(); print line; next }
    if (iscomment) {
      if (incode) flush()
      if (n == 0) {
        indented = (line ~ /^[[:space:]]+\/\/\//)
        match(line, /^[[:space:]]*/); indent = substr(line, 1, RLENGTH)
      }
      buf[++n] = line; ncomment++
      next
    }
    incode = 1
    buf[++n] = line
  }
  END { flush() }
' "$1"
