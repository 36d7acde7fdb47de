#!/usr/bin/env bash
# Doxygen's INPUT_FILTER for the public headers (docs/Doxyfile): turns the
# headers' plain comments into Doxygen comments, line for line, so that the
# line numbers of Doxygen's warnings are those of the header.
#   - the comment block at the top of the file becomes the file's description;
#   - a comment block directly above a declaration (no blank line between)
#     becomes that declaration's documentation;
#   - a trailing "// ..." after a member, field or enumerator becomes "///<".
# Comment blocks followed by a blank line (section notes) stay plain comments.
# Usage: doxygen-filter.sh HEADER (writes the filtered header to stdout).
set -euo pipefail

if (($# != 1)) || [[ ! -f $1 ]]; then
  echo "usage: doxygen-filter.sh HEADER" >&2
  exit 2
fi

awk '
function flush(next_line,    i, text, doc) {
  if (count == 0) return
  # A block becomes documentation when a declaration follows it directly;
  # the block that opens the file documents the file.
  doc = next_line !~ /^[ \t]*$/ && next_line !~ /^[ \t]*}/
  for (i = 1; i <= count; i++) {
    text = block[i]
    if (top_block || doc) sub(/\/\//, "///", text)
    if (top_block && i == count) text = text " @file"
    print text
  }
  count = 0
  top_block = 0
}
BEGIN { count = 0; top_block = 0; seen_code = 0 }
/^[ \t]*\/\// {
  if (count == 0 && !seen_code) top_block = 1
  block[++count] = $0
  next
}
{
  flush($0)
  seen_code = 1
  line = $0
  # A trailing comment after a member (not after a preprocessor line or a
  # closing brace, such as "}  // namespace rigid2d").
  if (line !~ /^[ \t]*#/ && line !~ /^[ \t]*}/ && line ~ /[^ \t].*[ \t]\/\/ /) {
    sub(/[ \t]\/\/ /, " ///< ", line)
  }
  print line
}
END { flush("") }
' "$1"
