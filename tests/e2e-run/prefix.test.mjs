// The tests' Wine prefix (build/wine-prefix, made by tests/harness/prepare-prefix) keeps the
// program inside this repository: its user folders are its own, and no drive leads elsewhere.
// The prefix of scripts/run is checked by run.test.mjs, after scripts/run made it.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { buildDir } from '../e2e/harness.mjs';
import { prefixLeaks } from './prefix-check.mjs';

test("the tests' prefix has its own user folders and no drive outside the repository", () => {
  assert.deepEqual(prefixLeaks(path.join(buildDir, 'wine-prefix')), []);
});
