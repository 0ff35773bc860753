// A local stand-in for the Tolva web service on a free loopback port. It answers from a scenario
// (see scenario.mjs) and records every call for the tests to read, in process through the returned
// object or from outside through /__control/.
import http from 'node:http';
import { isMultipart, parseMultipart } from './multipart.mjs';
import { answerCall } from './routes.mjs';
import { bytesOf, takeOverride } from './scenario.mjs';

/**
 * Starts the stand-in. `baseDir` resolves the scenario's file paths; `onAnswer(record)` is called
 * after each answered call. Resolves to { url, port, requests(), clearRequests(), setScenario(),
 * close() }.
 */
export async function startFakeServer({ scenario = {}, baseDir = process.cwd(), onAnswer } = {}) {
  let current = structuredClone(scenario);
  const recorded = [];

  async function serveCall(req, res, url, body) {
    const record = await recordOf(req, url, body);
    recorded.push(record);
    const answer = await answerFor(record);
    await sleep(answer.delayMs ?? current.delayMs ?? 0);
    record.status = answer.status;
    send(res, answer);
    onAnswer?.(record);
  }

  async function answerFor(record) {
    try {
      const override = takeOverride(current, record.method, record.path);
      if (override) return { ...override, body: await bytesOf(override, baseDir) };
      const segments = record.path.split('/').slice(1).map(decodeURIComponent);
      return await answerCall({ ...record, segments }, current, baseDir);
    } catch (error) {
      return { status: error instanceof URIError ? 400 : 500, body: String(error.message) };
    }
  }

  function serveControl(req, res, url, body) {
    const route = `${req.method} ${url.pathname}`;
    if (route === 'GET /__control/requests') {
      return send(res, { status: 200, headers: { 'content-type': 'application/json' },
                         body: JSON.stringify(recorded.map(recordForJson)) });
    }
    if (route === 'DELETE /__control/requests') {
      recorded.length = 0;
      return send(res, { status: 204 });
    }
    if (route === 'PUT /__control/scenario') {
      try {
        current = JSON.parse(body.toString('utf8'));
      } catch (error) {
        return send(res, { status: 400, body: String(error.message) });
      }
      return send(res, { status: 204 });
    }
    return send(res, { status: 404 });
  }

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = await readBody(req);
      if (url.pathname.startsWith('/__control/')) serveControl(req, res, url, body);
      else await serveCall(req, res, url, body);
    } catch (error) {
      if (!res.headersSent) send(res, { status: 500, body: String(error?.message ?? error) });
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    requests: () => recorded.slice(),
    clearRequests: () => { recorded.length = 0; },
    setScenario: (next) => { current = structuredClone(next); },
    close: () => new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    }),
  };
}

/** One call as the tests read it: uploads parsed, bodies by length only. */
async function recordOf(req, url, body) {
  const record = {
    method: req.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    headers: { ...req.headers },
    bodyLength: body.length,
    fields: [],
    uploads: [],
    status: null,
  };
  if (isMultipart(req.headers)) {
    try {
      Object.assign(record, await parseMultipart(req.headers, body));
    } catch (error) {
      record.multipartError = String(error.message);
    }
  }
  return record;
}

function recordForJson(record) {
  return { ...record, uploads: record.uploads.map((u) => ({ ...u, bytes: u.bytes.toString('base64') })) };
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

function send(res, { status, headers = {}, body }) {
  res.writeHead(status, utf8Headers(headers));
  res.end(body);
}

// Node writes header text as Latin-1; a scenario's file names go out as UTF-8 bytes instead.
function utf8Headers(headers) {
  const asLatin1 = (value) => Buffer.from(String(value), 'utf8').toString('latin1');
  return Object.fromEntries(Object.entries(headers).map(([name, value]) => [name, asLatin1(value)]));
}

function sleep(ms) {
  return ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve();
}
