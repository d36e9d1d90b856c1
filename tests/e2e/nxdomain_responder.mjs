// A name server for one network namespace: answers every query on 127.0.0.1:53 with NXDOMAIN at once, so
// that a name that cannot be resolved fails fast instead of waiting on an unreachable resolver. Prints
// "ready" once bound and each asked name on a line of its own.
import { createSocket } from 'node:dgram';

const socket = createSocket('udp4');
socket.on('message', (query, peer) => {
  if (query.length < 17) return;
  // The question: labels up to the empty one, then type and class.
  let end = 12;
  const labels = [];
  while (end < query.length && query[end] !== 0) {
    labels.push(query.subarray(end + 1, end + 1 + query[end]).toString('latin1'));
    end += query[end] + 1;
  }
  end += 5;
  if (end > query.length) return;
  const header = Buffer.alloc(12);
  query.copy(header, 0, 0, 2);
  header[2] = 0x80 | (query[2] & 0x79); // answer, same opcode, recursion desired as asked
  header[3] = 0x80 | 3; // recursion available, NXDOMAIN
  header.writeUInt16BE(1, 4);
  socket.send(Buffer.concat([header, query.subarray(12, end)]), peer.port, peer.address);
  console.log(labels.join('.'));
});
socket.bind(53, '127.0.0.1', () => console.log('ready'));
