// Edit links made to mislead, as any web page may open them: a line break in a value writes no
// line of its own into helper.log, an id of ".." reaches no other path of the web service, and a
// server on the local network gets the API key only over TLS. The local-network server is an
// address of the private range put on the loopback of this run's own network namespace.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { startFakeServer } from '../fake-server/server.mjs';
import { pressKeys, startApp, waitForWindow } from './harness.mjs';
import { API_KEY, callsOf, editLink, keyedHome, readLog, waitForListener, waitUntil } from './edit-road-support.mjs';

const PRIVATE_ADDRESS = '192.168.77.1';
// The run script has made a network namespace of its own for this run (as root): only there may
// an address be added to the loopback.
const OWN_NAMESPACE = Boolean(process.env.TOLVA_E2E_PRIVATE_TMP) && process.getuid?.() === 0;
const FORGED = '[2025-01-01][00:00:00][ERROR][helper] FORGED LINE';

/** A TCP listener on `host` that keeps the first bytes of every connection and then hangs up. */
async function recordingListener(host) {
  const received = [];
  const server = net.createServer((socket) => {
    socket.once('data', (chunk) => {
      received.push(chunk);
      socket.destroy();
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  return {
    port: server.address().port,
    received: () => Buffer.concat(received),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

describe('hostile edit links', () => {
  let service;
  let lan;
  let app;
  let links;

  before(async () => {
    service = await startFakeServer({ scenario: { apiKey: API_KEY, attachments: {} } });
    const { prepared } = await keyedHome();
    service.clearRequests();
    links = {
      forged: editLink(service, { id: `7\n${FORGED}`, ref: 'J-9' }),
      dotDot: editLink(service, { id: '..' }),
    };
    if (OWN_NAMESPACE) {
      execFileSync('ip', ['addr', 'add', `${PRIVATE_ADDRESS}/32`, 'dev', 'lo']);
      lan = await recordingListener(PRIVATE_ADDRESS);
      links.lan = `tolvahelper://edit?${new URLSearchParams({ id: '701', host: `${PRIVATE_ADDRESS}:${lan.port}` })}`;
    }
    // One batch, handled in order; only the last link gets as far as a request, and its failure
    // ends in the error dialog.
    app = await startApp({ home: prepared, args: Object.values(links) });
    if (OWN_NAMESPACE) await pressKeys(await waitForWindow('Error', 30000), 'Return');
    await waitForListener(app, 0);
  });
  after(async () => {
    await app?.stop();
    await lan?.close();
    if (lan) execFileSync('ip', ['addr', 'del', `${PRIVATE_ADDRESS}/32`, 'dev', 'lo']);
    await service?.close();
  });

  it('takes a link with a line break in a value for no edit link, and the log keeps one line per record', () => {
    const log = readLog(app.env);
    assert.ok(log.includes(`Could not parse deep link: ${links.forged}\n`), log.slice(-3000));
    assert.ok(!log.split('\n').some((line) => line.startsWith(FORGED)), 'a forged line stands in helper.log');
    assert.ok(!log.includes('Edit request received: jobs/J-9'));
  });

  it('takes an id of ".." for no edit link and sends nothing', () => {
    assert.ok(readLog(app.env).includes(`Could not parse deep link: ${links.dotDot}\n`));
    assert.deepEqual(callsOf(service), []);
  });

  it('reaches a server on the local network over TLS only, so the API key never crosses it in the clear',
    { skip: !OWN_NAMESPACE && 'needs root in the run\'s own network namespace' }, async () => {
      const received = await waitUntil(() => (lan.received().length > 0 ? lan.received() : null));
      assert.ok(received, 'the program never reached the server');
      assert.equal(received[0], 0x16, `not a TLS handshake: ${JSON.stringify(received.toString('latin1').slice(0, 80))}`);
      assert.ok(!received.includes(API_KEY) && !received.includes('Bearer'), 'the API key went out in the clear');
      assert.match(readLog(app.env), /Download failed for 701: /);
    });
});
