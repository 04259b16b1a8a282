// The ORU^R01 of each release state, read back by @medplum/core's parser, and the LIS told of a
// new state through the outbox. Under a policy that requires a release: the message written at
// the load is preliminary and sent with `lis send` to a real MLLP peer (@medplum/hl7's Hl7Server on
// 127.0.0.1); `history release N --hl7` writes the final one and sends it to that peer by itself;
// a withdrawal without --hl7 warns that the LIS was not told, the same command with --hl7 sends
// the withdrawal; a correction sends the replacement's results for the same orders. The statuses
// are HL7 v2.5.1's: OBX-11 from table 0085 (P preliminary, F final, C correction, W post original
// as wrong), OBR-25 from table 0123 (P, F, C correction to results). `history verify` after each;
// last, a release that a silent peer never acknowledges ends as an unsettled `lis send` does.
//   node release_states_test.mjs CLI SOURCE_DIR
import { Hl7Message } from '@medplum/core';
import { Hl7Server } from '@medplum/hl7';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [cli, source] = process.argv.slice(2);
const example = path.join(source, 'examples', 'abi7500_egfr_run.txt');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'release-states-'));
const h = path.join(dir, 'history.sqlite');
const file = (name) => path.join(dir, name);

function run(...args) {
  return new Promise((resolve) => {
    execFile(cli, [...args, '--history', h], { encoding: 'utf8' }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

async function ok(...args) {
  const r = await run(...args);
  assert.equal(r.code, 0, `${args.join(' ')}: ${r.stdout}${r.stderr}`);
  return r;
}

// A peer that answers every message with `answer` ('none': never answers), keeping the control
// IDs it received.
async function peer(answer) {
  const received = [];
  const server = new Hl7Server((connection) => {
    connection.addEventListener('message', ({ message }) => {
      received.push(message.getSegment('MSH').getField(10).toString());
      if (answer !== 'none') connection.send(message.buildAck({ ackCode: answer }));
    });
    connection.addEventListener('error', () => {});
  });
  await server.start({ port: 0, host: '127.0.0.1' });
  return { received, to: `127.0.0.1:${server.server.address().port}`, stop: () => server.stop({ forceDrainTimeoutMs: 0 }) };
}

// What a message says of its results: the control ID, every OBX-11 and OBR-25 (each distinct value
// once), and the order numbers of every ORC and OBR (ORC-2, ORC-3, OBR-2, OBR-3).
function read(name) {
  const text = fs.readFileSync(file(name), 'utf8');
  const message = Hl7Message.parse(text.slice(0, -1));
  const values = (segment, field) => [...new Set(message.segments.filter((s) => s.name === segment)
    .map((s) => s.getField(field).toString()))];
  return {
    control: message.getSegment('MSH').getField(10).toString(),
    obx11: values('OBX', 11),
    obr25: values('OBR', 25),
    orders: message.segments.filter((s) => s.name === 'ORC' || s.name === 'OBR')
      .map((s) => `${s.name} ${s.getField(2).toString()} ${s.getField(3).toString()}`),
  };
}

async function outbox() {
  const listed = await ok('lis', 'list', '--json');
  return listed.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// The message with this control ID went to the peer once and was acknowledged there.
async function acknowledged(lis, control, what) {
  assert.deepEqual(lis.received.filter((c) => c === control), [control], `${what}: received once`);
  const [m] = (await outbox()).filter((m) => m.control_id === control);
  assert.ok(m, `${what}: in the outbox`);
  assert.equal(m.destination, lis.to, what);
  assert.equal(m.state, 'acknowledged', what);
  assert.deepEqual(m.outcomes.map((o) => o.outcome), ['sent', 'acknowledged'], what);
}

const analyze = (hl7) =>
  ok('analyze', example, '--operator', 'Иванова А.А.', '--date', '2024-05-14', '--hl7', file(hl7));
const verified = async () => assert.match((await ok('history', 'verify')).stdout, /расхождений всего: 0/);

await ok('history', 'policy', '--release-required', 'yes', '--self-release', 'yes');
const lis = await peer('AA');

// Analysis 1: preliminary, sent by hand; final when released; withdrawn.
await analyze('a1.hl7');
const a1 = read('a1.hl7');
assert.deepEqual([a1.obx11, a1.obr25], [['P'], ['P']], 'not released yet');
await ok('lis', 'send', '--to', lis.to, file('a1.hl7'));
await acknowledged(lis, a1.control, 'the preliminary message');

const released = await ok('history', 'release', '1', '--hl7', file('r1.hl7'));
const r1 = read('r1.hl7');
assert.deepEqual([r1.obx11, r1.obr25], [['F'], ['F']], 'released');
assert.match(released.stdout, /подтверждено ЛИС/);
await acknowledged(lis, r1.control, 'the release, sent where the preliminary message went');
await verified();

const before = lis.received.length;
const silent = await ok('history', 'withdraw', '1', '--reason', 'перепутаны пробирки');
assert.match(silent.stderr,
  new RegExp(`в ЛИС \\(${lis.to}\\) отправлялись результаты анализа № 1[^\\n]*об этом отзыве ЛИС не извещена[^\\n]*--hl7`));
assert.doesNotMatch(silent.stdout + silent.stderr, /подтверждено ЛИС/, 'never said to be told');
assert.equal(lis.received.length, before, 'nothing sent without a message');

const told = await ok('history', 'withdraw', '1', '--reason', 'перепутаны пробирки', '--hl7', file('w1.hl7'));
assert.match(told.stdout, /уже отозваны/, 'the withdrawal is not recorded twice');
const w1 = read('w1.hl7');
assert.deepEqual([w1.obx11, w1.obr25], [['W'], ['C']], 'withdrawn');
assert.deepEqual(w1.orders, a1.orders, 'the withdrawal names the orders of the results it withdraws');
await acknowledged(lis, w1.control, 'the withdrawal');
await verified();

// Analysis 2, released and sent; corrected by analysis 3 (a later run of the same samples).
await analyze('a2.hl7');
await ok('lis', 'send', '--to', lis.to, file('a2.hl7'));
await ok('history', 'release', '2', '--hl7', file('r2.hl7'));
await analyze('a3.hl7');
await ok('history', 'release', '3');
await ok('history', 'correct', '2', '--with', '3', '--reason', 'повторная постановка', '--hl7', file('c.hl7'));
const [a2, c] = [read('a2.hl7'), read('c.hl7')];
assert.deepEqual([c.obx11, c.obr25], [['C'], ['C']], 'the correction');
assert.ok(c.orders.length > 0);
assert.deepEqual(c.orders, a2.orders, 'the correction is for the orders of the results it corrects');
await acknowledged(lis, c.control, 'the correction, sent where the corrected analysis went');
const [message] = (await outbox()).filter((m) => m.control_id === c.control);
assert.equal(message.analysis_id, 3, 'the correction is the replacement\'s message');
await verified();

await lis.stop();

// A LIS that does not answer the new state's message: it stays in the outbox, unsettled, and the
// command ends as `lis send` does then, 1.
const mute = await peer('none');
await analyze('a4.hl7');
assert.equal((await run('lis', 'send', '--to', mute.to, '--timeout', '1', file('a4.hl7'))).code, 1);
const unsettled = await run('history', 'release', '4', '--hl7', file('r4.hl7'), '--timeout', '1');
assert.equal(unsettled.code, 1, unsettled.stdout + unsettled.stderr);
assert.match(unsettled.stderr, /не подтверждено после 3 попыток[^\n]*lis send --pending/);
const r4 = read('r4.hl7');
assert.deepEqual(mute.received.filter((c) => c === r4.control), [r4.control, r4.control, r4.control]);
const [pending] = (await outbox()).filter((m) => m.control_id === r4.control);
assert.equal(pending.state, 'retried');
await verified();
await mute.stop();

fs.rmSync(dir, { recursive: true, force: true });
console.log('ok release states');
