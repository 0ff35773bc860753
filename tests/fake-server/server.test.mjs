// Drives the stand-in the way the program and the end-to-end tests do.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { STATUS_CODES } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startFakeServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const KEY = 'k3y-for-tests';
const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

const dir = mkdtempSync(path.join(tmpdir(), 'fake-server-test-'));
const planBytes = randomBytes(3000);

function scenario() {
  return {
    apiKey: KEY,
    attachments: {
      42: { bytes: Buffer.from([0, 1, 2, 255]), filename: 'Büro plan.docx', contentType: DOCX },
      'a b': { content: 'spaced', contentDisposition: 'inline', contentType: null },
      'from-file': { file: 'plan.pdf', contentDisposition: null, contentType: 'application/pdf' },
    },
    archives: {
      'jobs/J-100': {
        files: [
          { name: 'report.pdf', content: 'report' },
          { name: 'photos/' },
          { name: 'photos/1.jpg', base64: Buffer.from('jpeg bytes').toString('base64') },
          { name: '_missing.txt', content: 'plan.pdf\t123\tempty-content\n' },
        ],
      },
      'jobs/ready made': { file: 'ready.zip' },
      'jobs/none': { files: [] },
    },
  };
}

/** A call as the program makes it: the three headers, `key` null for none. */
function call(server, method, urlPath, { key = KEY, headers = {}, body } = {}) {
  const auth = key === null ? {} : { authorization: `Bearer ${key}` };
  return fetch(server.url + urlPath, {
    method,
    body,
    headers: { ...auth, 'x-tolva-app-id': 'tolva-helper', 'x-tolva-app-version': '2.0.0', ...headers },
  });
}

/** The body and content type the web platform's own form encoder makes of one upload. */
async function encodeUpload(field, bytes, filename, type) {
  const form = new FormData();
  form.append(field, new Blob([bytes], { type }), filename);
  const encoded = new Response(form);
  return { body: await encoded.arrayBuffer(), contentType: encoded.headers.get('content-type') };
}

function utf8Header(response, name) {
  const value = response.headers.get(name);
  return value === null ? null : Buffer.from(value, 'latin1').toString('utf8');
}

let server;
before(async () => {
  writeFileSync(path.join(dir, 'plan.pdf'), planBytes);
  mkdirSync(path.join(dir, 'src', 'sub'), { recursive: true });
  writeFileSync(path.join(dir, 'src', 'a.txt'), 'a');
  writeFileSync(path.join(dir, 'src', 'sub', 'b.txt'), 'b');
  execFileSync('zip', ['-qr', path.join(dir, 'ready.zip'), 'a.txt', 'sub'], { cwd: path.join(dir, 'src') });
  server = await startFakeServer({ scenario: scenario(), baseDir: dir });
});
after(async () => {
  await server.close();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => {
  server.setScenario(scenario());
  server.clearRequests();
});

describe('the bearer key', () => {
  const endpoints = [
    ['GET', '/api/helper/ping'],
    ['GET', '/api/attachment/42/edit'],
    ['PUT', '/api/attachment/42/replace'],
    ['PUT', '/api/attachment/42/helperunlock'],
    ['GET', '/api/attachment/helper-zip/jobs/J-100'],
  ];
  const refused = [
    ['no header', { key: null }],
    ['a wrong key', { key: 'wrong' }],
    ['another scheme', { key: null, headers: { authorization: `Basic ${KEY}` } }],
    ['the key and more', { key: `${KEY}x` }],
    ['the key in capitals', { key: KEY.toUpperCase() }],
  ];

  for (const [method, urlPath] of endpoints) {
    it(`refuses ${method} ${urlPath} without the right key`, async () => {
      for (const [what, options] of refused) {
        const response = await call(server, method, urlPath, options);
        assert.equal(response.status, 401, what);
      }
    });
  }

  it('refuses every key when the scenario names none', async () => {
    server.setScenario({ ...scenario(), apiKey: undefined });
    for (const key of ['', 'undefined', KEY]) {
      assert.equal((await call(server, 'GET', '/api/helper/ping', { key })).status, 401, key);
    }
  });

  it('answers 404 off the API and 405 for a wrong method, after the key', async () => {
    assert.equal((await call(server, 'GET', '/elsewhere', { key: null })).status, 404);
    assert.equal((await call(server, 'GET', '/api/attachment/42/nothing')).status, 404);
    assert.equal((await call(server, 'POST', '/api/helper/ping')).status, 405);
    assert.equal((await call(server, 'POST', '/api/helper/ping', { key: 'wrong' })).status, 401);
  });
});

describe('ping', () => {
  it('answers 200 and records the call', async () => {
    const response = await call(server, 'GET', '/api/helper/ping?probe=1');
    assert.equal(response.status, 200);
    const [record] = server.requests();
    assert.equal(record.method, 'GET');
    assert.equal(record.path, '/api/helper/ping');
    assert.deepEqual(record.query, { probe: '1' });
    assert.equal(record.headers.authorization, `Bearer ${KEY}`);
    assert.equal(record.headers['x-tolva-app-id'], 'tolva-helper');
    assert.equal(record.headers['x-tolva-app-version'], '2.0.0');
    assert.equal(record.bodyLength, 0);
    assert.equal(record.status, 200);
  });
});

describe('download for edit', () => {
  const cases = [
    {
      path: '/api/attachment/42/edit',
      body: Buffer.from([0, 1, 2, 255]),
      disposition: 'attachment; filename="Büro plan.docx"',
      type: DOCX,
    },
    { path: '/api/attachment/a%20b/edit', body: Buffer.from('spaced'), disposition: 'inline', type: null },
    { path: '/api/attachment/from-file/edit', body: planBytes, disposition: null, type: 'application/pdf' },
  ];
  for (const expected of cases) {
    it(`answers ${expected.path} with its bytes and headers`, async () => {
      const response = await call(server, 'GET', expected.path);
      assert.equal(response.status, 200);
      assert.deepEqual(Buffer.from(await response.arrayBuffer()), expected.body);
      assert.equal(utf8Header(response, 'content-disposition'), expected.disposition);
      assert.equal(response.headers.get('content-type'), expected.type);
    });
  }

  it('answers 404 for an unknown attachment', async () => {
    assert.equal((await call(server, 'GET', '/api/attachment/7/edit')).status, 404);
  });
});

describe('replace', () => {
  const uploads = [
    { what: 'a large file with a non-ASCII name', bytes: randomBytes(200_000), name: 'Büro plan (v2).docx',
      type: DOCX, mimeType: DOCX },
    { what: 'an empty file without a type', bytes: new Uint8Array(0), name: 'empty.txt', type: '',
      mimeType: 'application/octet-stream' },
  ];
  for (const upload of uploads) {
    it(`parses ${upload.what} from the web form encoder and serves it afterwards`, async () => {
      const { body, contentType } = await encodeUpload('file', upload.bytes, upload.name, upload.type);
      const response = await call(server, 'PUT', '/api/attachment/42/replace',
                                  { body, headers: { 'content-type': contentType } });
      assert.equal(response.status, 204);

      const [record] = server.requests();
      assert.equal(record.headers['content-type'], contentType);
      assert.equal(record.bodyLength, body.byteLength);
      assert.deepEqual(record.fields, []);
      assert.equal(record.uploads.length, 1);
      const [part] = record.uploads;
      assert.equal(part.field, 'file');
      assert.equal(part.filename, upload.name);
      assert.equal(part.mimeType, upload.mimeType);
      assert.deepEqual(part.bytes, Buffer.from(upload.bytes));

      const again = await call(server, 'GET', '/api/attachment/42/edit');
      assert.deepEqual(Buffer.from(await again.arrayBuffer()), Buffer.from(upload.bytes));
    });
  }

  it('answers 400 for a form without a part "file" and for a body that is not a form', async () => {
    const other = await encodeUpload('document', Buffer.from('x'), 'x.txt', 'text/plain');
    const noFile = await call(server, 'PUT', '/api/attachment/42/replace',
                              { body: other.body, headers: { 'content-type': other.contentType } });
    assert.equal(noFile.status, 400);
    const plain = await call(server, 'PUT', '/api/attachment/42/replace',
                             { body: 'x', headers: { 'content-type': 'text/plain' } });
    assert.equal(plain.status, 400);
    assert.equal(server.requests()[0].uploads[0].field, 'document');
  });

  it('answers 404 for an unknown attachment but still records the upload', async () => {
    const { body, contentType } = await encodeUpload('file', Buffer.from('x'), 'x.txt', 'text/plain');
    const response = await call(server, 'PUT', '/api/attachment/7/replace',
                                { body, headers: { 'content-type': contentType } });
    assert.equal(response.status, 404);
    assert.equal(server.requests()[0].uploads[0].filename, 'x.txt');
  });
});

describe('unlock', () => {
  it('answers 204 to a PUT without a body', async () => {
    const response = await call(server, 'PUT', '/api/attachment/42/helperunlock');
    assert.equal(response.status, 204);
    const [record] = server.requests();
    assert.equal(record.bodyLength, 0);
    assert.equal(record.headers['content-length'], '0');
  });

  it('answers 404 for an unknown attachment', async () => {
    assert.equal((await call(server, 'PUT', '/api/attachment/7/helperunlock')).status, 404);
  });
});

describe('overrides', () => {
  it('uses up a queue one call at a time, before the key check, then answers normally', async () => {
    server.setScenario({
      ...scenario(),
      overrides: {
        'PUT /api/attachment/42/helperunlock': [
          500,
          { status: 403, content: 'denied', headers: { 'x-reason': 'test' } },
        ],
      },
    });
    const first = await call(server, 'PUT', '/api/attachment/42/helperunlock', { key: 'wrong' });
    assert.equal(first.status, 500);
    assert.equal(first.statusText, 'Internal Server Error');
    assert.equal(await first.text(), '');
    const second = await call(server, 'PUT', '/api/attachment/42/helperunlock');
    assert.equal(second.status, 403);
    assert.equal(second.headers.get('x-reason'), 'test');
    assert.equal(await second.text(), 'denied');
    assert.equal((await call(server, 'PUT', '/api/attachment/42/helperunlock')).status, 204);
    assert.deepEqual(server.requests().map((r) => r.status), [500, 403, 204]);
  });

  for (const status of [204, 401, 403, 404, 500]) {
    it(`answers ${status} to every call given a single value`, async () => {
      server.setScenario({ ...scenario(), overrides: { 'GET /api/helper/ping': status } });
      for (let i = 0; i < 2; i++) {
        const response = await call(server, 'GET', '/api/helper/ping');
        assert.equal(response.status, status);
        assert.equal(response.statusText, STATUS_CODES[status]);
      }
    });
  }

  it('leaves other routes alone', async () => {
    server.setScenario({ ...scenario(), overrides: { 'GET /api/helper/ping': 500 } });
    assert.equal((await call(server, 'GET', '/api/attachment/42/edit')).status, 200);
  });
});

describe('delay', () => {
  it('waits before answering, for the scenario and for one override', async () => {
    const overrides = { 'GET /api/helper/ping': [{ status: 200, delayMs: 400 }] };
    server.setScenario({ ...scenario(), delayMs: 150, overrides });
    let start = Date.now();
    await call(server, 'GET', '/api/helper/ping');
    assert.ok(Date.now() - start >= 390);
    start = Date.now();
    await call(server, 'GET', '/api/helper/ping');
    assert.ok(Date.now() - start >= 140);
  });
});

describe('the archive of a record', () => {
  async function fetchArchive(urlPath) {
    const response = await call(server, 'GET', urlPath);
    const file = path.join(dir, `answer-${Date.now()}.zip`);
    writeFileSync(file, Buffer.from(await response.arrayBuffer()));
    return { response, file };
  }

  function listing(file) {
    const out = execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' });
    return out.split('\n').filter(Boolean);
  }

  it('builds a ZIP from a list of files, in order, with folder entries', async () => {
    const { response, file } = await fetchArchive('/api/attachment/helper-zip/jobs/J-100');
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'application/zip');
    execFileSync('unzip', ['-tq', file]);
    assert.match(execFileSync('unzip', ['-l', file], { encoding: 'utf8' }), /_missing\.txt/);
    assert.deepEqual(listing(file), ['report.pdf', 'photos/', 'photos/1.jpg', '_missing.txt']);
    assert.equal(execFileSync('unzip', ['-p', file, 'photos/1.jpg'], { encoding: 'utf8' }), 'jpeg bytes');
    assert.equal(execFileSync('unzip', ['-p', file, '_missing.txt'], { encoding: 'utf8' }),
                 'plan.pdf\t123\tempty-content\n');
  });

  it('sends a ready-made ZIP byte for byte, by percent-encoded reference', async () => {
    const { response, file } = await fetchArchive('/api/attachment/helper-zip/jobs/ready%20made');
    assert.equal(response.status, 200);
    assert.deepEqual(readFileSync(file), readFileSync(path.join(dir, 'ready.zip')));
    assert.deepEqual(listing(file), ['a.txt', 'sub/', 'sub/b.txt']);
  });

  it('builds an archive without entries from an empty list', async () => {
    const { response, file } = await fetchArchive('/api/attachment/helper-zip/jobs/none');
    assert.equal(response.status, 200);
    const result = await promisify(execFile)('unzip', ['-l', file]).catch((error) => error);
    assert.match(result.stdout + result.stderr, /zipfile is empty/);
  });

  it('answers 204 without a body for a record without attachments', async () => {
    const response = await call(server, 'GET', '/api/attachment/helper-zip/jobs/J-999');
    assert.equal(response.status, 204);
    assert.equal((await response.arrayBuffer()).byteLength, 0);
  });
});

describe('the control endpoint', () => {
  const control = (method, what, body) => fetch(`${server.url}/__control/${what}`, { method, body });

  it('lists the recorded calls with upload bytes in base64, and clears them', async () => {
    const { body, contentType } = await encodeUpload('file', Buffer.from('new'), 'n.txt', 'text/plain');
    await call(server, 'PUT', '/api/attachment/42/replace', { body, headers: { 'content-type': contentType } });
    await call(server, 'GET', '/nowhere');
    const listed = await (await control('GET', 'requests')).json();
    assert.deepEqual(listed.map((r) => [r.method, r.path, r.status]),
                     [['PUT', '/api/attachment/42/replace', 204], ['GET', '/nowhere', 404]]);
    assert.equal(Buffer.from(listed[0].uploads[0].bytes, 'base64').toString(), 'new');

    assert.equal((await control('DELETE', 'requests')).status, 204);
    assert.deepEqual(await (await control('GET', 'requests')).json(), []);
  });

  it('replaces the scenario, and refuses one that is not JSON', async () => {
    const next = { apiKey: 'other', overrides: { 'GET /api/attachment/1/edit': [404] } };
    assert.equal((await control('PUT', 'scenario', JSON.stringify(next))).status, 204);
    assert.equal((await call(server, 'GET', '/api/helper/ping')).status, 401);
    assert.equal((await call(server, 'GET', '/api/helper/ping', { key: 'other' })).status, 200);
    assert.equal((await control('PUT', 'scenario', '{nope')).status, 400);
    assert.deepEqual(server.requests().map((r) => r.path), ['/api/helper/ping', '/api/helper/ping']);
  });
});

describe('the command line', () => {
  it('says its port first, answers from the scenario file and stops on SIGTERM', async () => {
    const child = spawn(process.execPath, [path.join(here, 'cli.mjs'), path.join(here, 'example-scenario.json')]);
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const first = (await lines.next()).value;
    const [, port] = first.match(/^listening 127\.0\.0\.1:(\d+)$/);
    const cli = { url: `http://127.0.0.1:${port}` };

    const download = await call(cli, 'GET', '/api/attachment/1001/edit', { key: 'example-key' });
    assert.equal(await download.text(), 'Quarterly figures\n');
    assert.equal(download.headers.get('content-disposition'), 'attachment; filename="Quarterly report.txt"');
    assert.equal((await lines.next()).value, 'GET /api/attachment/1001/edit -> 200');

    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    assert.equal(await exited, 0);
  });
});
