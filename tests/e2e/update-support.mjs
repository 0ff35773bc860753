// Shared by the update-road suite: a release server on the loopback over HTTPS, keys and
// signatures made by the minisign tool, the test executable installed into temporary prefixes,
// its packaged successor, and the copies of the program running from a prefix.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { binary, endProcessGroup, makeHome as makeHarnessHome, removeHome, repoRoot, sleep, waitUntil } from './harness.mjs';
import { promisify } from 'node:util';

export const execFileAsync = promisify(execFile);
export const APP_ID = 'com.brenmark.tolva-helper';
export { sleep, waitUntil };

const scratchFolders = [];

/** A fresh folder of the suite's own; `removeScratch` removes them all. */
export function scratch(name) {
  const folder = mkdtempSync(path.join(tmpdir(), `tolva-update-${name}-`));
  scratchFolders.push(folder);
  return folder;
}

export function removeScratch() {
  for (const folder of scratchFolders.splice(0)) removeHome(folder);
}

// ---------------------------------------------------------------------------------------------
// Release server

/**
 * Serves the endpoint's manifest with whatever `server.manifest` says ({ status, json } or a function of
 * the request answering one) and the files put with `server.publish(name, file)`.
 */
export async function startReleaseServer({ port, key, cert }) {
  const files = new Map();
  const server = {
    manifest: { status: 204 },
    requests: [],
    url: (name) => `https://127.0.0.1:${port}/${name}`,
    publish(name, file) {
      files.set(`/${name}`, readFileSync(file));
      return server.url(name);
    },
  };
  const http = https.createServer({ key, cert }, (request, response) => {
    server.requests.push({ path: request.url, accept: request.headers.accept ?? '' });
    if (request.url === ENDPOINT_PATH) {
      const answer = typeof server.manifest === 'function' ? server.manifest(request) : server.manifest;
      const body = answer.json === undefined ? '' : JSON.stringify(answer.json);
      response.writeHead(answer.status, { 'content-type': 'application/json' });
      response.end(answer.status === 204 ? undefined : body);
      return;
    }
    const file = files.get(request.url);
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': file.length });
    response.end(file);
  });
  await new Promise((resolve, reject) => {
    http.once('error', reject);
    http.listen(port, '127.0.0.1', resolve);
  });
  server.close = () => new Promise((resolve) => {
    http.closeAllConnections();
    http.close(() => resolve());
  });
  return server;
}

// ---------------------------------------------------------------------------------------------
// Keys and signatures, by the minisign tool

/** A key pair without a password, in `folder`. */
export async function makeKeyPair(folder, name = 'release') {
  const pub = path.join(folder, `${name}.pub`);
  const sec = path.join(folder, `${name}.key`);
  await execFileAsync('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
  return { pub, sec };
}

/** The manifest's `signature` value for `file`: the base64 text of its minisign signature file. */
export async function signature(file, secretKey, { legacy = false } = {}) {
  const sig = `${file}.minisig`;
  await execFileAsync('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', secretKey, '-m', file, '-x', sig,
    '-t', `${path.basename(file)} for the update road`]);
  return readFileSync(sig).toString('base64');
}

/** A manifest with `package` for the given platform key. */
export function manifestFor(version, pkg, platform = 'linux-x86_64') {
  return {
    version,
    notes: `Release ${version}`,
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { [platform]: pkg },
  };
}

// ---------------------------------------------------------------------------------------------
// Prefixes and packages

const installLayout = path.join(repoRoot, 'scripts', 'install-layout');
const programFiles = (prefix) => path.join(prefix, 'share', APP_ID, 'installed-files');

/** A fresh prefix at a path of its own, laid out as `make install` lays out the program. */
export async function installPrefix(executable, name) {
  const prefix = path.join(scratch(name), 'prefix');
  await execFileAsync(installLayout, [prefix, executable]);
  return prefix;
}

/**
 * The successor package, for installation into `prefix`: the same layout with the version file
 * that `make package` writes and one more program file, a release note that only the new copy
 * has, as a `.tar.gz` whose top folder becomes the prefix.
 */
export async function makePackage(executable, folder, version, prefix) {
  const top = `tolva-helper-${version}`;
  const staged = path.join(folder, 'staging', top);
  await execFileAsync(installLayout, [staged, executable, prefix]);
  const versionFile = path.join('share', APP_ID, 'version');
  writeFileSync(path.join(staged, versionFile), `${version}\n`);
  const note = path.join('share', APP_ID, 'release');
  writeFileSync(path.join(staged, note), `${version}\n`);
  writeFileSync(programFiles(staged), `${readFileSync(programFiles(staged), 'utf8')}${versionFile}\n${note}\n`);
  const archive = path.join(folder, `${top}-linux-x86_64.tar.gz`);
  await execFileAsync('tar', ['-czf', archive, '-C', path.dirname(staged), top]);
  return archive;
}

export const releaseNote = (prefix) => {
  const file = path.join(prefix, 'share', APP_ID, 'release');
  return existsSync(file) ? readFileSync(file, 'utf8').trim() : null;
};

// ---------------------------------------------------------------------------------------------
// Running copies

/** A fresh home in a scratch folder, removed with the others. */
export const makeHome = () => makeHarnessHome(scratch('home'));

export const helperLog = (env) => path.join(env.XDG_STATE_HOME, APP_ID, 'helper.log');
export const readLog = (env) => (existsSync(helperLog(env)) ? readFileSync(helperLog(env), 'utf8') : '');
/** The interface's messages, in order, without the bracketed fields. */
export const appMessages = (env) =>
  readLog(env).split('\n')
    .map((line) => /^\[[^\]]*\]\[[^\]]*\]\[[A-Z]+\]\[webview[^\]]*\] (.*)$/.exec(line)?.[1])
    .filter((message) => message !== undefined);
export const starts = (env) => readLog(env).match(/Tolva Helper started/g)?.length ?? 0;

/** Copies of the program whose executable lies in `prefix` and whose HOME is `home`. */
export function copiesIn(prefix, home) {
  const found = [];
  const bin = path.join(prefix, 'bin') + path.sep;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const exe = readlinkSync(`/proc/${pid}/exe`);
      if (!exe.startsWith(bin)) continue;
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!environ.includes(`HOME=${home}`)) continue;
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1);
      found.push({ pid: Number(pid), exe, inode: statSync(`/proc/${pid}/exe`).ino, args });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** Starts the program installed in `prefix`, not under WebDriver: it is driven by its dialog. */
export function launch(prefix, home, env, args = []) {
  const child = spawn(path.join(prefix, 'bin', 'tolva-helper'), args, {
    env: { ...process.env, ...env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    stdio: 'ignore',
    detached: true,
  });
  child.unref();
  return {
    child,
    /** Ends every copy started from this prefix for this home, the restarted one included. */
    async stop() {
      for (const copy of copiesIn(prefix, home)) {
        try { process.kill(copy.pid, 'SIGTERM'); } catch { /* ended meanwhile */ }
      }
      const ended = await waitUntil(() => copiesIn(prefix, home).length === 0, 5000);
      if (!ended) for (const copy of copiesIn(prefix, home)) {
        try { process.kill(copy.pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
      }
      // Their web processes too (a restarted copy stays in the first one's group).
      await endProcessGroup(child.pid, 0);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The test build

const buildDir = path.dirname(binary);
const testMaterial = path.join(buildDir, 'update-test');
// Fixed in the test executable's configuration, like its key and trust anchor.
export const ENDPOINT_PORT = 47443;
export const ENDPOINT_PATH = '/latest.json';

/**
 * What the suite needs from the build: the test executable (its endpoint on the loopback, its
 * public key and trust anchor the test ones), the secret key that signs its packages and the
 * endpoint's TLS identity, certified by that anchor.
 */
export function updateFixture() {
  const executable = process.env.TOLVA_UPDATE_TEST_BINARY ?? path.join(buildDir, 'tolva-helper-update-test');
  if (!existsSync(executable)) throw new Error(`no test executable at ${executable}: build tolva-helper-update-test`);
  return {
    executable,
    secretKey: path.join(testMaterial, 'minisign.key'),
    key: readFileSync(path.join(testMaterial, 'server.key')),
    cert: readFileSync(path.join(testMaterial, 'server.pem')),
    port: ENDPOINT_PORT,
  };
}
