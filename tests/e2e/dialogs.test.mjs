// The harness's answer to a native dialog, against a plain Win32 program that shows small
// dialogs one after another: each takes what the harness typed, and none closes by itself
// with what it held because of the dialog answered before it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { answerFileDialog, buildDir } from './harness.mjs';

const dialogPairExe = path.join(buildDir, 'tests', 'e2e', 'dialog_pair.exe');

test('dialogs answered one after another each take what the harness typed, and none closes by itself', async () => {
  // Each dialog closes at once on the Return that answers it, so every change of dialog is a
  // chance for that key to be left held down for the next.
  const titles = [1, 2, 3, 4].map((n) => `Harness dialog ${n}`);
  const answers = titles.map((_, i) => `answer-${i + 1}`);
  const program = spawn(path.join(buildDir, 'wine-run'), [dialogPairExe, ...titles], { stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  program.stdout.on('data', (chunk) => {
    printed += chunk;
  });
  const ended = once(program, 'exit');
  const lines = () => printed.split(/\r?\n/).filter(Boolean);
  try {
    for (const [i, title] of titles.entries()) {
      await answerFileDialog(title, answers[i]).catch((error) => {
        throw new Error(`${error.message}\nthe dialogs' answers so far: ${JSON.stringify(lines())}`);
      });
    }
    const [code] = await ended;
    assert.equal(code, 0);
  } finally {
    if (program.exitCode === null) program.kill('SIGKILL');
  }
  assert.deepEqual(lines(), answers);
});
