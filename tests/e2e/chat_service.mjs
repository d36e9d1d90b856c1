// A chat-completions service of the test's own on loopback: each POST to /v1/chat/completions gets the next
// scripted reply (server-sent chunks, one JSON body, or a raw body), and every request is recorded with its
// parsed body.
// A streamed reply calls its `sent` (when given) once its last byte is written.
import { createServer } from 'node:http';

const chunk = (delta, finish = null) =>
  `data: ${JSON.stringify({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

// A streamed answer: its text pieces, or a tool call, as the service sends them.
export const textPieces = (...pieces) => ({ pieces: pieces.map((content) => chunk({ content })) });
export const toolCall = (id, name, args = '{}') => ({
  pieces: [chunk({ tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: args } }] }, 'tool_calls')],
});
// A long streamed answer made on the fly: `count` pieces, the i-th being `piece(i)`; the service holds one
// piece at a time and waits for the connection to drain, so an answer of any size costs it no memory.
export const generatedPieces = (count, piece) => ({
  pieces: {
    *[Symbol.iterator]() {
      for (let i = 0; i < count; i++) yield chunk({ content: piece(i) });
    },
  },
});
// The bytes a text piece takes on the wire, for keeping a generated answer under the core's ceiling.
export const pieceBytes = (content) => Buffer.byteLength(chunk({ content }));

// A refusal of the service with its status and message.
export const refusal = (status, message) => ({ status, body: { error: { message, code: status } } });
// A body written as it is, under its own content type: a web page or plain text in the service's place.
export const rawReply = (raw, contentType) => ({ raw, contentType });
// A whole answer for a request without streaming.
export const plainAnswer = (content) => ({
  body: { id: 'chatcmpl-e2e', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 3, completion_tokens: 2, total_tokens: 5 } },
});

// Once the connection has taken what was written, or is gone.
const drained = (response) => new Promise((resolve) => {
  const go = () => {
    response.off('drain', go).off('close', go);
    resolve();
  };
  response.on('drain', go).on('close', go);
});

export async function startChatService() {
  const service = { requests: [], replies: [] };
  const server = createServer((request, response) => {
    let text = '';
    request.setEncoding('utf8');
    request.on('data', (part) => (text += part));
    request.on('end', async () => {
      let body = {};
      try {
        body = JSON.parse(text);
      } catch {
        // recorded as it came
      }
      service.requests.push({ path: request.url, authorization: request.headers.authorization, body });
      const reply = service.replies.shift();
      if (request.method !== 'POST' || request.url !== '/v1/chat/completions' || !reply) {
        response.writeHead(500, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ error: { message: 'no scripted reply' } }));
        return;
      }
      if (reply.raw !== undefined) {
        if (reply.hold) await reply.hold;
        response.writeHead(reply.status ?? 200, { 'Content-Type': reply.contentType });
        response.end(reply.raw);
        return;
      }
      if (reply.body) {
        // A whole answer the test holds back until it releases `hold`.
        if (reply.hold) await reply.hold;
        response.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(reply.body));
        return;
      }
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      let i = 0;
      for (const piece of reply.pieces) {
        // `holdAfter` pieces in, the reply waits until the test releases it.
        if (i === reply.holdAfter) await reply.hold;
        else if (i > 0 && reply.gap) await new Promise((resolve) => setTimeout(resolve, reply.gap));
        i++;
        if (!response.write(piece)) await drained(response);
        if (response.destroyed) break;
      }
      response.end('data: [DONE]\n\n', () => reply.sent?.());
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.host = `127.0.0.1:${server.address().port}`;
  service.script = (...replies) => service.replies.push(...replies);
  service.close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return service;
}
