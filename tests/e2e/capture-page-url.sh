#!/bin/sh
# Stands in for the browser of the window `main` in end-to-end tests: vorlent.exe starts it
# (by its Z:\ path under Wine) with --app=<page address>; it appends that address to the
# file named by VORLENT_E2E_URL_FILE, one line per window the core opens, and its whole
# command line as a JSON array of texts to the same name with ".argv" appended.
for argument in "$@"; do
  case "$argument" in
    --app=*) printf '%s\n' "${argument#--app=}" >> "$VORLENT_E2E_URL_FILE" ;;
  esac
done
node -e 'console.log(JSON.stringify(process.argv.slice(1)))' -- "$@" >> "$VORLENT_E2E_URL_FILE.argv"
