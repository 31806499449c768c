#!/usr/bin/env bash
# The README and docs/: every relative link names a file of the checkout, and a heading of it
# when it names one, so a reader who follows the README never lands nowhere; and the README's
# two commands are the scripts a newcomer types and .ci/run runs. The checker is first shown a
# scratch tree with broken links, so that it cannot pass by finding no links at all.
source "$(dirname "$0")/checks.sh"

# The link targets of a Markdown file, one a line, outside fenced and indented code and code
# spans (a path in backticks is text, not a link).
links_of() {
  LC_ALL=C awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced || /^(    |\t)/ { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        sub(/[ \t]+".*$/, "", target)
        print target
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

# The anchors of a Markdown file's headings, as the forge makes them: lower case, ASCII
# punctuation dropped (letters beyond ASCII are kept), each blank a hyphen, and -1, -2… after a
# repeated one.
anchors_of() {
  LC_ALL=C awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      text = $0
      sub(/^#+ +/, "", text); sub(/ +#* *$/, "", text)
      text = tolower(text)
      slug = ""
      for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c ~ /[a-z0-9 _-]/) slug = slug (c == " " ? "-" : c)
        else if (c > "~") slug = slug c
      }
      if (slug in seen) { seen[slug]++; print slug "-" seen[slug] } else { seen[slug] = 0; print slug }
    }' "$1"
}

# One line per link of ROOT's README.md and docs/*.md that names no file, or no heading of it.
broken_links() {
  local root=$1 file dir target path anchor
  for file in "$root/README.md" "$root"/docs/*.md; do
    [ -f "$file" ] || continue
    dir=$(dirname "$file")
    while IFS= read -r target; do
      case $target in http://* | https://* | mailto:*) continue ;; esac
      path=${target%%#*}
      anchor=""
      [[ $target == *"#"* ]] && anchor=${target#*#}
      if [ -z "$path" ]; then path=$file; else path="$dir/$path"; fi
      if [ ! -e "$path" ]; then
        echo "${file#"$root"/}: ($target): no such file"
      elif [ -n "$anchor" ] && ! { [ -f "$path" ] && anchors_of "$path" | grep -qxF -- "$anchor"; }; then
        echo "${file#"$root"/}: ($target): no such heading"
      fi
    done < <(links_of "$file")
  done
}

# A tree with one link of each kind: the checker names the broken ones and only those.
mkdir -p "$scratch/tree/docs" "$scratch/tree/scripts"
touch "$scratch/tree/scripts/run"
cat >"$scratch/tree/README.md" <<'MARKDOWN'
# Tool

## The two commands

See [the set-up](docs/setup.md), [its lock](docs/setup.md#the-package-managers-lock),
[a script](scripts/run) and [the web](https://example.org/missing.md).
A [missing file](docs/gone.md) and a [missing heading](docs/setup.md#no-such-heading).
Not links: `[code](docs/gone.md)` and

    [indented](docs/gone.md)

```sh
[fenced](docs/gone.md)
```
MARKDOWN
cat >"$scratch/tree/docs/setup.md" <<'MARKDOWN'
# Set-up

## The package manager's lock

## Again
## Again

[Back](../README.md#the-two-commands), [up here](#again-1), [not here](#again-2),
[nor there](../scripts/run#top).
MARKDOWN
expect_equal "$(broken_links "$scratch/tree")" "README.md: (docs/gone.md): no such file
README.md: (docs/setup.md#no-such-heading): no such heading
docs/setup.md: (#again-2): no such heading
docs/setup.md: (../scripts/run#top): no such heading" \
  "a scratch tree: each broken link named, the good ones and those in code passed over"

expect_equal "$(broken_links "$source_dir")" "" "every link of README.md and docs/ names a file and heading that are there"

# The README's commands: the lines of the first code block under "## The two commands".
readme_commands=$(awk '
  /^## / { section = ($0 == "## The two commands") }
  section && /^```/ { if (open) exit; open = 1; next }
  open { print }' "$source_dir/README.md")
expect_equal "$readme_commands" "scripts/run
scripts/test" "the README's two commands, word for word"
for command in $readme_commands; do
  checks=$((checks + 1))
  [ -x "$source_dir/$command" ] || fail "the README's command $command is no executable script of the checkout"
done
ci_command=$(sed -n 's/^exec //p' "$source_dir/.ci/run")
expect_equal "$ci_command" "scripts/test" "what .ci/run runs"
expect_match "$readme_commands" "^${ci_command}\$" "the command .ci/run runs is one of the README's two"

report
