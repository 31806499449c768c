// The harness's own checks that need no Wine: which leftover processes count as a test's tools,
// that a test file's end takes along what Wine left waiting with its output, that a clean-up
// step that never ends fails the case instead of holding it, and which runs of a Windows tool
// are made again and what a failed one tells.
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { endWithin, runToolWithRetries, toolRetryReason, toolsOfThisTest } from './harness.mjs';

const tool = 'C:\\windows\\system32\\schtasks.exe';

// A process that looks like a Wine program to the harness: the command line Wine shows (the
// loader's while it starts the program, or the Windows one), a pipe it writes its requests to
// and a reply pipe it holds both ends of and waits on, as Wine's first thread does. `served`
// keeps a reader on the request pipe, as the Wine server does. The files are made here; the
// process is started as spawn(bash, args, options) by whichever process is to hand it its
// standard error. It gives up waiting after a minute.
async function fakeWineProcess(root, { starting, served }) {
  const dir = mkdtempSync(path.join(root, 'process-'));
  const requests = path.join(dir, 'requests');
  const replies = path.join(dir, 'replies');
  const madeFifos = spawn('mkfifo', [requests, replies]);
  assert.equal((await once(madeFifos, 'exit'))[0], 0);
  // Named as the tool, so that the program's command line is the one Wine shows.
  writeFileSync(path.join(dir, tool), `exec 3<>'${replies}' 4<>'${requests}' 5>'${requests}' 4<&-\necho ready\nread -r -t 60 _ <&3\n`);
  let server = served ? openSync(requests, 'r+') : null;
  return {
    serve: () => {
      server ??= openSync(requests, 'r+');
    },
    args: starting ? [tool, '/Query', '/TN', 'Vorlent\\Autostart'] : [tool, '/Query'],
    options: { argv0: starting ? '/usr/lib/wine/wine64' : tool, cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] },
    close: () => server !== null && closeSync(server),
  };
}

async function startFake(fake) {
  const child = spawn('bash', fake.args, fake.options);
  await once(child.stdout, 'data');
  return child;
}

test('the tools of a test are the stand-ins still served by Wine, in either command-line shape; those Wine let go for good are ended and named so', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorlent-harness-'));
  // `served: 'later'` is a tool that is still starting: the server takes its pipe only after the
  // first look, as Wine's server does once the descriptor in flight reaches it.
  const cases = [
    { starting: true, served: true, listed: true },
    { starting: false, served: true, listed: true },
    { starting: true, served: 'later', listed: true },
    { starting: true, served: false, listed: false },
    { starting: false, served: false, listed: false },
  ];
  const started = [];
  try {
    for (const shape of cases) {
      const fake = await fakeWineProcess(dir, { ...shape, served: shape.served === true });
      started.push({ ...shape, fake, child: await startFake(fake) });
    }
    const name = ({ starting, served }) => `a ${served ? 'served' : 'let-go'} tool ${starting ? 'still starting' : 'started'}${served === 'later' ? ', served after the first look' : ''}`;
    // At the first look every one of them runs: a tool that looks let go may be starting.
    const first = toolsOfThisTest();
    for (const shape of started) assert.ok(first.some((t) => t.pid === shape.child.pid && t.program === tool && !t.letGo), `${name(shape)} is listed at first`);
    for (const shape of started) if (shape.served === 'later') shape.fake.serve();
    // Those let go for good are ended once they have stayed so; the others stay.
    const letGo = started.filter((shape) => !shape.listed);
    const ended = Promise.all(letGo.map(({ child }) => once(child, 'exit')));
    // The look that ends one answers it once more, as let go: a caller can name it.
    const endedAsLetGo = [];
    let tools = first;
    const running = () => tools.filter((t) => !t.letGo);
    for (const deadline = Date.now() + 30_000; letGo.some(({ child }) => running().some((t) => t.pid === child.pid)) && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      tools = toolsOfThisTest();
      endedAsLetGo.push(...tools.filter((t) => t.letGo));
    }
    for (const shape of started) {
      assert.equal(running().some((t) => t.pid === shape.child.pid && t.program === tool), shape.listed, `${name(shape)} is listed as running: ${shape.listed}`);
      assert.equal(endedAsLetGo.some((t) => t.pid === shape.child.pid && t.program === tool), !shape.listed, `${name(shape)} is answered as ended: ${!shape.listed}`);
      if (shape.listed) assert.equal(shape.child.exitCode ?? shape.child.signalCode, null, `${name(shape)} is left running`);
    }
    for (const [, signal] of await ended) assert.equal(signal, 'SIGKILL', 'a tool let go for good is ended');
  } finally {
    for (const { child, fake } of started) {
      child.kill('SIGKILL');
      fake.close();
    }
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a test file that ends leaves no program that Wine let go holding its output', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorlent-harness-'));
  const fake = await fakeWineProcess(dir, { starting: true, served: false });
  // A test file that starts it, handing it its standard error, and ends.
  const testFile = spawn(
    process.execPath,
    [
      '--input-type=module',
      '-e',
      `import { spawn } from 'node:child_process';
       import { once } from 'node:events';
       import ${JSON.stringify(new URL('./harness.mjs', import.meta.url).href)};
       const [args, options] = JSON.parse(process.argv[1]);
       await once(spawn('bash', args, options).stdout, 'data');
       process.exit(0);`,
      JSON.stringify([fake.args, fake.options]),
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  try {
    let output = '';
    testFile.stderr.setEncoding('utf8').on('data', (text) => (output += text));
    // Its output ends once nothing holds it any more.
    await once(testFile.stderr, 'end');
    assert.match(output, /harness: Wine ended C:\\windows\\system32\\schtasks\.exe \(pid \d+\) as it started/);
  } finally {
    testFile.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a clean-up step ends with what it waited for, is killed when it takes too long, and fails with its name when even that does not end it', async () => {
  // A step that a kill ends (a browser that closes once killed), or that nothing ends.
  const step = ({ killable }) => {
    let ended;
    const promise = new Promise((resolve) => (ended = resolve));
    return { promise, kill: killable ? () => ended('killed') : () => {} };
  };
  const cases = [
    { name: 'a step that has ended', make: () => ({ promise: Promise.resolve('closed'), kill: () => {} }), outcome: 'closed', killed: false },
    { name: 'a step that ends once killed', make: () => step({ killable: true }), outcome: 'killed', killed: true },
    { name: 'a step that nothing ends', make: () => step({ killable: false }), outcome: /harness: the test step did not end, even once killed/, killed: true },
    { name: 'a step that nothing ends, with nothing to kill', make: () => step({ killable: false }), outcome: /harness: the test step did not end$/, killed: false, noKill: true },
  ];
  for (const { name, make, outcome, killed, noKill } of cases) {
    const { promise, kill } = make();
    let kills = 0;
    const end = noKill ? undefined : () => { kills += 1; kill(); };
    const ended = endWithin('the test step', promise, { ms: 100, end });
    if (typeof outcome === 'string') assert.equal(await ended, outcome, name);
    else await assert.rejects(ended, outcome, name);
    assert.equal(kills > 0, killed, `${name}: killed ${killed}`);
  }
});

// What a tool's run may end with, as spawnSync answers it.
const startFailed = { status: 1, stdout: 'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: Internal error.\r\n\r\n', stderr: '' };
const valueNotFound = { status: 1, stdout: '\r\nreg: Unable to find the specified registry value\r\n', stderr: '' };
const saidNothing = { status: 1, stdout: '', stderr: '' };
const answered = { status: 0, stdout: 'HKEY_CURRENT_USER\\Software\r\n    a b    REG_SZ    data\r\n', stderr: '' };
const systemError = (code) => ({ error: Object.assign(new Error(`spawnSync wine-run ${code}`), { code }), status: null, signal: null, stdout: '', stderr: '' });

test('a run of a tool is made again when Wine or the system failed its start, and a repeatable one also when the tool gave no answer', () => {
  const cases = [
    { name: 'Wine failed the start', run: startFailed, repeatable: false, again: /Wine failed its start/ },
    { name: 'Wine failed the start of a repeatable call', run: startFailed, repeatable: true, again: /Wine failed its start/ },
    { name: 'the system could not start it', run: systemError('EAGAIN'), repeatable: false, again: /EAGAIN/ },
    { name: 'wine-run is missing', run: systemError('ENOENT'), repeatable: true, again: null },
    { name: 'it did not end in time', run: { ...systemError('ETIMEDOUT'), signal: 'SIGTERM' }, repeatable: true, again: null },
    { name: 'reg answered that the value is not there', run: valueNotFound, repeatable: true, again: null },
    { name: 'another start failure start.exe names', run: { ...startFailed, stdout: startFailed.stdout.replace('Internal error.', 'File not found.') }, repeatable: true, again: null },
    { name: 'a tool that printed the words as its data and ended well', run: { ...startFailed, status: 0 }, repeatable: true, again: null },
    { name: 'a repeatable call whose tool printed nothing', run: saidNothing, repeatable: true, again: /exit status 1 and printed nothing/ },
    { name: 'a call whose tool printed nothing, not to be repeated', run: saidNothing, repeatable: false, again: null },
    { name: 'a repeatable call whose tool printed only white space', run: { ...saidNothing, stdout: '\r\n' }, repeatable: true, again: /printed nothing/ },
    { name: 'a call that ended well', run: answered, repeatable: true, again: null },
  ];
  for (const { name, run, repeatable, again } of cases) {
    const reason = toolRetryReason(run, { repeatable });
    if (again === null) assert.equal(reason, null, name);
    else assert.match(reason ?? '', again, name);
  }
});

test('a run of a tool ends with the try that stands, and a failed one names the call, its status and what it printed', () => {
  const call = ['reg', 'query', 'HKCU\\Software', '/v', 'a b'];
  const cases = [
    { name: 'a start Wine failed, then the answer', tries: [startFailed, answered], repeatable: false, ok: true, made: 2 },
    { name: 'a repeatable call without an answer, then the answer', tries: [saidNothing, answered], repeatable: true, ok: true, made: 2 },
    {
      name: 'a value that is not there, asked once',
      tries: [valueNotFound, answered],
      repeatable: true,
      ok: false,
      made: 1,
      told: 'reg query HKCU\\Software /v "a b" ended with exit status 1; it printed: stdout "reg: Unable to find the specified registry value", stderr (nothing)',
    },
    {
      name: 'starts that Wine failed every time',
      tries: [startFailed, startFailed, startFailed, startFailed, answered],
      repeatable: true,
      ok: false,
      made: 4,
      told: /^reg query HKCU\\Software \/v "a b" ended with exit status 1 at try 4 of 4; it printed: stdout "Application could not be started[^"]*ShellExecuteEx failed: Internal error\.", stderr \(nothing\)$/,
    },
    { name: 'a call not to be repeated that printed nothing', tries: [saidNothing, answered], repeatable: false, ok: false, made: 1, told: /ended with exit status 1; it printed: stdout \(nothing\), stderr \(nothing\)$/ },
    {
      name: 'a tool that did not end in time',
      tries: [{ ...systemError('ETIMEDOUT'), signal: 'SIGTERM', stdout: 'partial' }, answered],
      repeatable: true,
      ok: false,
      made: 1,
      told: /did not end within 60 s and was killed; it printed: stdout "partial"/,
    },
  ];
  for (const { name, tries, repeatable, ok, made, told } of cases) {
    let next = 0;
    const run = runToolWithRetries(call, () => tries[next++], { repeatable });
    assert.equal(run.ok, ok, `${name}: ${run.told}`);
    assert.equal(next, made, `${name}: tries made`);
    assert.equal(run.tries, made, `${name}: tries told`);
    if (typeof told === 'string') assert.equal(run.told, told, name);
    else if (told) assert.match(run.told, told, name);
  }
});
