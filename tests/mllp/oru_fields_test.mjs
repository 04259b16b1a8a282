// The ORU^R01 the command line writes, read back by an HL7 parser that is not the program's
// (@medplum/core's Hl7Message) and held field by field against `analyze --json` of the same file:
// the example, a run whose controls failed on a target, a damaged file, and an RDML file whose
// sample name holds every delimiter, the escape character and a carriage return; in UTF-8 and in
// Windows-1251.
//   node oru_fields_test.mjs CLI SOURCE_DIR
import { Hl7Message } from '@medplum/core';
import iconv from 'iconv-lite';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [cli, source] = process.argv.slice(2);
const data = path.join(source, 'tests', 'data');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oru-'));

// HL7's escapes undone, as a receiver reads a text (v2.5.1 chapter 2.7).
export function unescape(text) {
  return text.replace(/\\(F|S|T|R|E|X[0-9A-Fa-f]+)\\/g, (_, e) => {
    switch (e) {
      case 'F': return '|';
      case 'S': return '^';
      case 'T': return '&';
      case 'R': return '~';
      case 'E': return '\\';
      default: return e.slice(1).match(/../g).map((h) => String.fromCharCode(parseInt(h, 16))).join('');
    }
  });
}

const ANSWERS = { M: 'LA9633-4', P: 'LA9634-2', 'Н/О': 'LA11884-6' };
const NO_CALL = 'LA18198-4';
const OPERATOR = 'Иванова А.А.';

function check(file, charset) {
  const json = JSON.parse(execFileSync(cli, ['analyze', '--json', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  const out = path.join(dir, `${path.basename(file)}.${charset}.hl7`);
  const args = ['analyze', file, '--operator', OPERATOR, '--date', '2024-05-14', '--hl7', out, '--lot', 'Л-2405',
    '--receiving-application', 'ЛИС^1', '--sending-facility', 'Лаб|1'];
  if (charset !== 'utf-8') args.push('--hl7-charset', charset);
  execFileSync(cli, args, { stdio: ['ignore', 'ignore', 'ignore'] });
  const bytes = fs.readFileSync(out);
  assert.ok(!bytes.includes(0x0a), 'segments are separated by CR only, no line is folded');
  const text = iconv.decode(bytes, charset);
  assert.ok(text.endsWith('\r'), 'the last segment ends in CR as well');
  const message = Hl7Message.parse(text.slice(0, -1));

  const msh = message.getSegment('MSH');
  assert.equal(msh.getField(9).toString(), 'ORU^R01^ORU_R01');
  assert.equal(msh.getField(12).toString(), '2.5.1');
  assert.equal(msh.getField(18).toString(), charset === 'utf-8' ? 'UNICODE UTF-8' : 'WINDOWS-1251');
  assert.match(msh.getField(10).toString(), /^[0-9A-F]{20}$/);
  assert.equal(unescape(msh.getField(4).toString()), 'Лаб|1');
  assert.equal(unescape(msh.getField(5).toString()), 'ЛИС^1');
  for (const s of message.segments) {
    assert.ok(['MSH', 'PID', 'ORC', 'OBR', 'NTE', 'OBX', 'SPM'].includes(s.name), `segment ${s.name}`);
  }

  const failed = new Map();
  for (const f of json.qc_failures) failed.set(f.target, [...(failed.get(f.target) ?? []), f]);
  const results = json.results;
  const tested = results.samples.filter((s) => s.marks.some((m) => m !== '—'));
  const pids = message.getAll('PID');
  assert.deepEqual(pids.map((p) => unescape(p.getField(3).getComponent(1))), tested.map((s) => s.name));

  // The segments of each sample's group, from its PID to the next.
  const groups = [];
  for (const s of message.segments.slice(1)) {
    if (s.name === 'PID') groups.push([]);
    groups[groups.length - 1].push(s);
  }
  tested.forEach((sample, g) => {
    const segs = groups[g];
    const by = (name) => segs.filter((s) => s.name === name);
    const [orc] = by('ORC');
    const [obr] = by('OBR');
    const [spm] = by('SPM');
    assert.equal(unescape(orc.getField(2).getComponent(1)), sample.name);
    assert.equal(unescape(obr.getField(3).getComponent(1)), sample.name);
    assert.equal(obr.getField(4).getComponent(1), '51969-4');
    assert.equal(obr.getField(25).toString(), 'F');
    assert.equal(unescape(spm.getField(2).getComponent(1, 0)), sample.name);

    const orderNotes = [];
    for (let i = segs.indexOf(obr) + 1; segs[i].name === 'NTE'; ++i) orderNotes.push(unescape(segs[i].getField(3).toString()));
    assert.ok(orderNotes.includes('Серия набора: Л-2405'));
    assert.ok(orderNotes.some((n) => n.includes(json.source.sha256)));
    for (const n of json.notices) assert.ok(orderNotes.some((t) => t.endsWith(n.text)), n.text);
    for (const f of json.qc_failures) assert.ok(orderNotes.some((t) => t.includes(f.rule)), f.rule);

    const assessments = segs.filter((s) => s.name === 'OBX' && s.getField(3).getComponent(1) === '69548-6');
    const analysed = sample.marks.map((m, i) => [m, i]).filter(([m]) => m !== '—');
    assert.equal(assessments.length, analysed.length);
    analysed.forEach(([mark, i], k) => {
      const obx = assessments[k];
      const target = results.targets[i];
      const value = obx.getField(5);
      assert.equal(unescape(value.getComponent(9)), mark);
      assert.equal(value.getComponent(1), mark === 'Н/О' && failed.has(target) ? NO_CALL : ANSWERS[mark]);
      assert.equal(value.getComponent(3), 'LN');
      assert.equal(obx.getField(2).toString(), 'CWE');
      assert.equal(obx.getField(11).toString(), 'F');
      assert.equal(obx.getField(14).toString(), '20240514');
      assert.equal(unescape(obx.getField(16).getComponent(2)), OPERATOR);
      const group = segs.filter((s) => s.name === 'OBX' && s.getField(4).toString() === obx.getField(4).toString());
      const field = (code) => group.find((s) => s.getField(3).getComponent(1) === code)?.getField(5);
      assert.equal(field('48018-6').getComponent(1), 'HGNC:3236');
      assert.equal(unescape(field('81252-9').getComponent(9)), results.target_names[i]);
      const notes = [];
      for (let j = segs.indexOf(obx) + 1; segs[j].name === 'NTE'; ++j) notes.push(unescape(segs[j].getField(3).toString()));
      if (mark === 'Н/О' && failed.has(target)) {
        for (const f of failed.get(target)) assert.ok(notes[0].includes(f.rule), notes[0]);
      } else if (mark === 'Н/О') {
        assert.ok(notes[0]?.length > 0, 'the rule behind the sample\'s own Н/О');
      } else {
        assert.ok(notes.every((n) => !n.includes('Мишень не прошла')));
      }
    });
  });
  return { json, message };
}

// A sample name with every delimiter, the escape character and a carriage return.
const hostile = path.join(dir, 'hostile.rdml');
fs.writeFileSync(hostile, fs.readFileSync(path.join(data, 'rdml', 'kit_v10.xml'), 'utf8')
  .replaceAll('"Образец 1"', '"Об|р^а~з\\&amp;е&#13;ц 1"'));

const cases = [
  [path.join(source, 'examples', 'abi7500_egfr_run.txt'), 'utf-8'],
  [path.join(source, 'examples', 'abi7500_egfr_run.txt'), 'windows-1251'],
  [path.join(data, 'notices', 'ntc_on_l858r.txt'), 'utf-8'],
  [path.join(data, 'notices', 'broken_row.txt'), 'windows-1251'],
  [hostile, 'utf-8'],
  [hostile, 'windows-1251'],
];
for (const [file, charset] of cases) {
  check(file, charset);
  console.log(`ok ${path.basename(file)} ${charset}`);
}
const { json } = check(hostile, 'utf-8');
assert.ok(json.results.samples.some((s) => s.name === 'Об|р^а~з\\&е\rц 1'));
fs.rmSync(dir, { recursive: true });
