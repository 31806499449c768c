#!/bin/sh
# Stands in for the browser of the window `main` in end-to-end tests: vorlent.exe starts it
# (by its Z:\ path under Wine) with --app=<page address>; it appends that address to the
# file named by VORLENT_E2E_URL_FILE, one line per window the core opens.
for argument in "$@"; do
  case "$argument" in
    --app=*) printf '%s\n' "${argument#--app=}" >> "$VORLENT_E2E_URL_FILE" ;;
  esac
done
