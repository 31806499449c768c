// What of a Wine prefix reaches the host's files outside this repository. Wine's default prefix
// links the user's folders (Desktop, Documents, Downloads, Music, Pictures, Videos, Templates) to
// the host's home, maps drive Z: to the host's root and lists that root ("/") beside the drives
// in its file dialogs; tests/harness/prepare-prefix makes the prefixes of scripts/run and of the
// tests self-contained.

import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { sourceDir } from '../e2e/harness.mjs';

const userFolders = ['Desktop', 'Documents', 'Downloads', 'Music', 'Pictures', 'Videos', 'AppData/Roaming/Microsoft/Windows/Templates'];
const shellFolders = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';
const unixRootEntry = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\Namespace\\{9D20AAE8-0625-44B0-9CA7-71889C2254D9}';

function inside(folder, target) {
  const relative = path.relative(folder, target);
  return !relative.startsWith('..') && !path.isAbsolute(relative);
}

function wine(prefix, args) {
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEARCH: 'win64', WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d' };
  try {
    return { ok: true, out: execFileSync('wine', args, { env, encoding: 'utf8', timeout: 120_000, stdio: ['ignore', 'pipe', 'ignore'] }) };
  } catch (error) {
    return { ok: false, out: String(error.stdout ?? '') };
  }
}

/** Every way out of the repository found in the prefix, one line each (none: it is self-contained). */
export function prefixLeaks(prefix) {
  const leaks = [];
  const repository = realpathSync(sourceDir);
  const dosdevices = path.join(prefix, 'dosdevices');
  for (const name of readdirSync(dosdevices).filter((entry) => /^[a-z]:$/.test(entry))) {
    const target = realpathSync(path.join(dosdevices, name));
    if (!inside(repository, target)) leaks.push(`drive ${name.toUpperCase()} leads to ${target}`);
  }
  const users = path.join(prefix, 'drive_c', 'users');
  for (const user of readdirSync(users)) {
    for (const folder of userFolders) {
      const place = path.join(users, user, folder);
      if (existsSync(place) && lstatSync(place).isSymbolicLink()) leaks.push(`${user}'s ${folder} is a link to ${readlinkSync(place)}`);
    }
  }
  // The shell's folders, as the program asks for them, stay in the user's profile on C:.
  const values = wine(prefix, ['reg', 'query', shellFolders]);
  if (!values.ok) leaks.push(`cannot read ${shellFolders}`);
  for (const line of values.out.split(/\r?\n/)) {
    const value = /^\s+(.+?)\s+REG_(?:EXPAND_)?SZ\s+(.*)$/.exec(line);
    if (value && !/^(%USERPROFILE%|%APPDATA%|%LOCALAPPDATA%|C:)\\/i.test(value[2])) leaks.push(`shell folder ${value[1]} is ${value[2]}`);
  }
  if (wine(prefix, ['reg', 'query', unixRootEntry]).ok) leaks.push('the file dialogs list the host\'s root ("/") beside the drives');
  return leaks;
}
