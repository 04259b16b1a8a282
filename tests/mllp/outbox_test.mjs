// `lis send` against a real MLLP peer on 127.0.0.1 (@medplum/hl7's Hl7Server), scripted per
// message it receives: AA, AE, AR, no answer, or the connection dropped. Each case starts from its
// own history with one analysis and its ORU^R01 (analyze --hl7 --history); the outbox as the
// history keeps it (lis list --json), what the peer received and `history verify` are checked
// after every step. One case kills the program between the send and the ACK and sends again with
// `lis send --pending`.
//   node outbox_test.mjs CLI SOURCE_DIR
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startPeer } from './peer.mjs';

const [cli, source] = process.argv.slice(2);
const example = path.join(source, 'examples', 'abi7500_egfr_run.txt');
const top = fs.mkdtempSync(path.join(os.tmpdir(), 'outbox-'));

function run(args) {
  return new Promise((resolve) => {
    execFile(cli, args, { encoding: 'utf8' }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

// The peer of peer.mjs, answering as script says; what it received, in order.
async function peer(script, port = 0) {
  const received = [];
  const server = await startPeer(script, port, (control) => received.push(control));
  return { received, to: `127.0.0.1:${server.server.address().port}`, stop: () => server.stop({ forceDrainTimeoutMs: 0 }) };
}

// A history with one analysis and its message; the message's control ID.
async function history(name) {
  const dir = path.join(top, name);
  fs.mkdirSync(dir);
  const h = path.join(dir, 'history.sqlite');
  const file = path.join(dir, 'run.hl7');
  const made = await run(['analyze', example, '--operator', 'Иванова А.А.', '--date', '2024-05-14', '--hl7', file,
    '--history', h]);
  assert.equal(made.code, 0, made.stderr);
  const msh = fs.readFileSync(file, 'utf8').split('\r')[0].split('|');
  return { h, file, control: msh[9] };
}

async function outbox(h) {
  const listed = await run(['lis', 'list', '--json', '--history', h]);
  assert.equal(listed.code, 0, listed.stderr);
  return listed.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function verified(h) {
  const v = await run(['history', 'verify', '--history', h]);
  assert.equal(v.code, 0, v.stdout + v.stderr);
}

// What one message's outcomes were, in order.
const outcomes = (m) => m.outcomes.map((o) => o.outcome);

// [name, the peer's script, the exit code, the state, the outcomes, what is said or recorded]
const cases = [
  ['AA', ['AA'], 0, 'acknowledged', ['sent', 'acknowledged'], null],
  ['AE then AA', ['AE', 'AA'], 0, 'acknowledged', ['sent', 'retried', 'sent', 'acknowledged'], null],
  ['AR', ['AR'], 1, 'rejected', ['sent', 'rejected'], /отклонено ЛИС и больше не отправляется \(AR: ответ AR ЛИС\)/],
  ['no answer', ['none'], 1, 'retried', ['sent', 'retried', 'sent', 'retried', 'sent', 'retried'],
    /lis send --pending[^]*нет подтверждения от 127\.0\.0\.1:\d+ за 1 с/],
  ['dropped', ['drop'], 1, 'retried', ['sent', 'retried', 'sent', 'retried', 'sent', 'retried'], /закрыл соединение/],
];

for (const [name, script, code, state, expected, said] of cases) {
  const { h, file, control } = await history(name.replaceAll(' ', '_'));
  const lis = await peer(script);
  const sent = await run(['lis', 'send', '--to', lis.to, '--timeout', '1', '--history', h, file]);
  assert.equal(sent.code, code, `${name}: ${sent.stdout}${sent.stderr}`);
  let [m, ...others] = await outbox(h);
  // What was said: shown on stderr, or recorded with the outcomes.
  if (said) assert.match(sent.stderr + m.outcomes.map((o) => o.detail).join('\n'), said, name);
  assert.equal(others.length, 0, `${name}: one message in the outbox`);
  assert.equal(m.control_id, control, name);
  assert.equal(m.destination, lis.to, name);
  assert.equal(m.state, state, name);
  assert.deepEqual(outcomes(m), expected, name);
  assert.deepEqual(lis.received, expected.filter((o) => o === 'sent').map(() => control),
    `${name}: every attempt carries the message's own control ID`);
  await verified(h);

  // Sent again: a settled message is not sent again; one that is not goes with --pending.
  const before = lis.received.length;
  script.splice(0, script.length, 'AA');
  const again = await run(['lis', 'send', '--pending', '--timeout', '1', '--history', h]);
  assert.equal(again.code, 0, `${name}: ${again.stdout}${again.stderr}`);
  const asFile = await run(['lis', 'send', '--to', lis.to, '--timeout', '1', '--history', h, file]);
  assert.equal(asFile.code, 0, `${name}: ${asFile.stdout}${asFile.stderr}`);
  [m, ...others] = await outbox(h);
  assert.equal(others.length, 0, `${name}: still one message: nothing queued as new`);
  if (state === 'retried') {
    assert.equal(m.state, 'acknowledged', name);
    assert.deepEqual(outcomes(m), [...expected, 'sent', 'acknowledged'], name);
    assert.deepEqual(lis.received.slice(before), [control], `${name}: sent once more, with its control ID`);
  } else {
    assert.match(again.stdout, /неотправленных сообщений нет/, name);
    assert.match(asFile.stdout, /не отправляется снова/, name);
    assert.deepEqual(outcomes(m), expected, name);
    assert.equal(lis.received.length, before, `${name}: nothing sent again`);
  }
  await verified(h);
  await lis.stop();
  console.log(`ok ${name}`);
}

// Killed between the send and the ACK: the message stays "sent", and the next `--pending` sends it
// again, with the same control ID.
{
  const { h, file, control } = await history('killed');
  const silent = await peer(['none']);
  const child = spawn(cli, ['lis', 'send', '--to', silent.to, '--timeout', '60', '--history', h, file],
    { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  while (silent.received.length === 0) await new Promise((r) => setTimeout(r, 20));
  child.kill('SIGKILL');
  await exited;
  let [m] = await outbox(h);
  assert.equal(m.state, 'sent');
  await verified(h);
  await silent.stop();

  // Sent again where it was sent first: the same port, now answered.
  assert.equal(m.destination, silent.to);
  const again = await peer(['AA'], Number(silent.to.split(':')[1]));
  const sent = await run(['lis', 'send', '--pending', '--history', h]);
  assert.equal(sent.code, 0, sent.stdout + sent.stderr);
  [m] = await outbox(h);
  assert.equal(m.state, 'acknowledged');
  assert.deepEqual(outcomes(m), ['sent', 'sent', 'acknowledged']);
  assert.deepEqual([...silent.received, ...again.received], [control, control]);
  await verified(h);
  await again.stop();
  console.log('ok killed between the send and the ACK');
}

fs.rmSync(top, { recursive: true, force: true });
