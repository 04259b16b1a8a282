// A scripted MLLP peer for the window's tests (@medplum/hl7's Hl7Server on 127.0.0.1): answers the
// n-th message it receives as the script says (the last entry for any after): AA, AE, AR (with a
// text), none (no answer) or drop (the connection closed). Prints "listening PORT", then
// "received CONTROL-ID" for every message; ends when its standard input closes.
//   node peer.mjs AA,AR [PORT]
import { Hl7Server } from '@medplum/hl7';

const script = (process.argv[2] || 'AA').split(',');
const port = Number(process.argv[3] || 0);
let received = 0;
const server = new Hl7Server((connection) => {
  connection.addEventListener('message', ({ message }) => {
    const answer = script[Math.min(received, script.length - 1)];
    received += 1;
    process.stdout.write(`received ${message.getSegment('MSH').getField(10).toString()}\n`);
    if (answer === 'drop') {
      connection.socket.destroy();
    } else if (answer !== 'none') {
      const ack = message.buildAck({ ackCode: answer });
      if (answer !== 'AA') ack.getSegment('MSA').setField(3, `ответ ${answer} ЛИС`);
      connection.send(ack);
    }
  });
  connection.addEventListener('error', () => {});
});
await server.start({ port, host: '127.0.0.1' });
process.stdout.write(`listening ${server.server.address().port}\n`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
