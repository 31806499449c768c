// The harness's own check that a suite fails when a program of the product ends without a test
// asking it to: a test file of its own starts the real vorlent.exe, or registers and starts the
// real VorlentService, of the tests' build, which aborts once a file appears
// (tests/e2e/abort_on_request.cpp), during a case or after the last.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { scratchFolder } from './harness.mjs';

const harness = new URL('./harness.mjs', import.meta.url).href;

// The start of a test file whose program aborts once `abortFile` exists: `started()` starts it
// (the core, or the registered service), `abortAndWait()` has it abort and waits for its end,
// `ended()` ends what is left of it, as a suite's last hook does.
const preamble = (abortFile) => `
import { writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { installService, removeService, serviceProcess, startCore, startService, waitFor, winePath } from ${JSON.stringify(harness)};
const abortFile = ${JSON.stringify(abortFile)};
const abortAndWaitFor = async (what, ended) => {
  writeFileSync(abortFile, '');
  await waitFor(what, ended);
};
`;

// The program a row makes abort: how its suite starts it, has it abort and ends it, and what the
// harness says of its end.
const programs = [
  {
    name: 'a core',
    helpers: `
let core;
const started = async () => { core = await startCore({ args: ['--tray'], env: { VORLENT_TEST_ABORT_WHEN_FILE: winePath(abortFile) } }); };
const abortAndWait = () => abortAndWaitFor('the core to abort', () => !core.running());
const ended = () => core?.stop();
`,
    endedBy: 'its stop',
    ended: /harness: vorlent\.exe \(pid \d+, port \d+\) ended with exit status \d+ while no test had asked it to end/,
  },
  {
    name: 'a service',
    helpers: `
const started = async () => {
  installService({ args: ['--test-abort-when-file', winePath(abortFile)] });
  startService('VorlentService');
  await waitFor('the service to run', () => serviceProcess() !== null);
};
const abortAndWait = () => abortAndWaitFor('the service to abort', () => serviceProcess() === null);
const ended = () => removeService();
`,
    endedBy: 'its removal',
    ended: /harness: VorlentService \(process \d+\) ended with exit status [1-9]\d* \(0x[0-9a-f]+\), not through its own stop/,
  },
];

// When the program aborts, and what of its suite fails and passes then.
const moments = [
  {
    name: (program) => `${program.name} that aborts during a case fails that case`,
    body: `
describe('a suite', () => {
  before(() => started());
  after(() => ended());
  test('the case it aborts in', () => abortAndWait());
  test('a later case', () => {});
});`,
    failed: /^ {4}not ok 1 - the case it aborts in$/m,
    passed: /^ {4}ok 2 - a later case$/m,
  },
  {
    name: (program) => `${program.name} that aborts after the last case fails the suite at ${program.endedBy}`,
    body: `
describe('a suite', () => {
  before(() => started());
  after(async () => {
    await abortAndWait();
    await ended();
  });
  test('the last case', () => {});
});`,
    failed: /^not ok 1 - a suite$/m,
    passed: /^ {4}ok 1 - the last case$/m,
  },
];

const cases = programs.flatMap((program) =>
  moments.map((moment) => ({ ...moment, name: moment.name(program), body: program.helpers + moment.body, ended: program.ended })),
);

for (const { name, body, failed, passed, ended } of cases) {
  test(name, async () => {
    const dir = scratchFolder('vorlent-e2e-unasked-');
    try {
      const file = path.join(dir, 'suite.test.mjs');
      writeFileSync(file, preamble(path.join(dir, 'abort-now')) + body);
      // Its output is this test's only through the checks below: the abort's own lines stay out.
      const run = spawn(process.execPath, ['--test', '--test-reporter=tap', file], {
        stdio: ['ignore', 'pipe', 'pipe'],
        // A test file of this runner's own, not one of its children's.
        env: Object.fromEntries(Object.entries(process.env).filter(([key]) => key !== 'NODE_TEST_CONTEXT')),
      });
      let output = '';
      run.stdout.setEncoding('utf8').on('data', (text) => (output += text));
      run.stderr.setEncoding('utf8').on('data', (text) => (output += text));
      const [code] = await once(run, 'close');
      const shown = output.replace(/^/gm, '| ');
      assert.notEqual(code, 0, `the suite passed:\n${shown}`);
      assert.match(output, failed, shown);
      assert.match(output, passed, shown);
      assert.match(output, ended, shown);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
