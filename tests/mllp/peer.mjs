// A scripted MLLP peer (@medplum/hl7's Hl7Server on 127.0.0.1): answers the n-th message it
// receives as the script says (the last entry for any after): 'AA', 'AE', 'AR' (with a text),
// 'none' (no answer) or 'drop' (the connection closed). The script is read at every message, so a
// test may change it meanwhile.
//
// Run by itself, for the window's tests: prints "listening PORT", then "received CONTROL-ID" for
// every message, and ends when its standard input closes.
//   node peer.mjs AA,AR [PORT]
import { Hl7Server } from '@medplum/hl7';
import { fileURLToPath } from 'node:url';

// Starts the peer on the port given, else on any free one; onReceived(controlId) for every message.
export async function startPeer(script, port, onReceived) {
  let received = 0;
  const server = new Hl7Server((connection) => {
    connection.addEventListener('message', ({ message }) => {
      const answer = script[Math.min(received, script.length - 1)];
      received += 1;
      onReceived(message.getSegment('MSH').getField(10).toString());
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
  return server;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await startPeer((process.argv[2] || 'AA').split(','), Number(process.argv[3] || 0),
    (control) => process.stdout.write(`received ${control}\n`));
  process.stdout.write(`listening ${server.server.address().port}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
}
