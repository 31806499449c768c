// The harness's answer to a native dialog, against a plain Win32 program that shows a small
// dialog: what one answer does with the keyboard must leave the next program's dialog waiting
// for its own answer, as a core's file dialog waits in a later suite.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { answerFileDialog, buildDir, waitFor, windowTitledIsShown } from './harness.mjs';

const titledDialogsExe = path.join(buildDir, 'tests', 'e2e', 'titled_dialogs.exe');

/**
 * Starts the program with one dialog per title, answers each and returns what it printed.
 * `answerOptions` go to each answer; a function of the program's process gives them.
 */
async function answerDialogsOfOneProgram(titles, answers, answerOptions) {
  const program = spawn(path.join(buildDir, 'wine-run'), [titledDialogsExe, ...titles], { stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  program.stdout.on('data', (chunk) => {
    printed += chunk;
  });
  const ended = once(program, 'exit');
  // Whole lines only: an answer is what a dialog took, an empty one what it held when it closed.
  const lines = () => printed.split(/\r?\n/).slice(0, -1);
  try {
    for (const [i, title] of titles.entries()) {
      const options = typeof answerOptions === 'function' ? answerOptions(program) : answerOptions;
      const typedInFull = await answerFileDialog(title, answers[i], options).catch((error) => {
        throw new Error(`${error.message}\nthe program's answers so far: ${JSON.stringify(lines())}`);
      });
      assert.ok(typedInFull, `the dialog "${title}" closed before the whole name was typed; the program's answers so far: ${JSON.stringify(lines())}`);
    }
    const [code] = await ended;
    assert.equal(code, 0);
  } finally {
    if (program.exitCode === null) program.kill('SIGKILL');
  }
  return lines();
}

test("a Return released only after its dialog closed leaves the next program's dialog waiting for its answer", async () => {
  // The release comes after the dialog has gone, as on a loaded machine; a key left held down
  // in the X server is pressed in the next Wine window that takes the focus, and that dialog
  // closes by itself before the harness finds it.
  for (const n of [1, 2, 3]) {
    const answer = `answer-${n}`;
    assert.deepEqual(await answerDialogsOfOneProgram([`Harness dialog ${n}`], [answer], { returnDelayMs: 600 }), [answer]);
  }
});

test('dialogs of one program answered one after another each take what was typed', async () => {
  const titles = [1, 2, 3].map((n) => `Harness dialog ${n}`);
  const answers = titles.map((_, i) => `answer-${i + 1}`);
  assert.deepEqual(await answerDialogsOfOneProgram(titles, answers), answers);
});

test('a dialog that takes its Return only once the name is being typed again took the whole name', async () => {
  // A busy Wine takes the Return after the harness's wait for the dialog to close has given up:
  // the program stands stopped from the Return until the next try is about to type the name,
  // and the dialog closes with the whole name as that try's keys come.
  const title = 'Harness dialog taken late';
  const answer = 'answer-taken-late';
  const takenLate = (program) => ({
    beforeKeys: async ({ attempt, step }) => {
      if (attempt === 1 && step === 'confirm') program.kill('SIGSTOP');
      if (attempt === 2 && step === 'type') {
        program.kill('SIGCONT');
        await waitFor(`the dialog "${title}" to take its first Return`, async () => !(await windowTitledIsShown(title)), 60_000);
      }
    },
  });
  assert.deepEqual(await answerDialogsOfOneProgram([title], [answer], takenLate), [answer]);
});
