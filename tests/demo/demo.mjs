// The demo: the stand-in web service with a job, a report template and a company file; the program
// in a home of its own (the user's folders are never touched) holding a demo API key; three edit
// links to open. Runs until Ctrl+C or until the program is quit, then stops the program and the
// stand-in.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../..');
const buildDir = path.resolve(repoRoot, process.env.BUILD || 'build');
const binary = path.join(buildDir, 'tolva-helper');
const APP_ID = 'com.brenmark.tolva-helper';
const SOCKET = `/tmp/${APP_ID.replace(/[.-]/g, '_')}_si.sock`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fail = (message) => {
  console.error(`demo: ${message}`);
  process.exit(1);
};

async function waitUntil(probe, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * True when a copy listens on the single-instance socket. The copy takes the empty connection as a
 * second launch and comes to the front, which shows the user which one is running.
 */
function copyListening() {
  return new Promise((resolve) => {
    const socket = net.connect(SOCKET);
    socket.once('connect', () => { socket.end(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function checkPreconditions() {
  if (!existsSync(binary)) fail(`${binary} is missing; run "make demo", which builds it first`);
  if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) fail('needs a desktop session (DISPLAY or WAYLAND_DISPLAY)');
  // The hand-over socket has one fixed path: a copy already running would receive the demo's links
  // and open them in its own home.
  if (await copyListening()) fail('a copy of Tolva Helper is already running; quit it first (tray menu → Quit)');
}

/** A fresh home with its XDG folders inside; earlier runs' checked-out copies go with it. */
function makeDemoHome() {
  const home = path.join(buildDir, 'demo-home');
  rmSync(home, { recursive: true, force: true });
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  mkdirSync(path.join(home, 'Documents'), { recursive: true });
  return { home, env, dataDir: path.join(env.XDG_DATA_HOME, APP_ID), log: path.join(env.XDG_STATE_HOME, APP_ID, 'helper.log') };
}

const logText = (demo) => (existsSync(demo.log) ? readFileSync(demo.log, 'utf8') : '');
/** Whether the program's log holds `text` past the first `from` characters (earlier starts'). */
const logHas = (demo, text, from = 0) => logText(demo).slice(from).includes(text);

/** The records the stand-in serves, with their documents made afresh. */
function makeScenario(apiKey) {
  const dir = path.join(buildDir, 'demo-server');
  rmSync(dir, { recursive: true, force: true });
  execFileSync('python3', [path.join(here, 'make-documents.py'), dir]);
  const docx = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
  const scenario = {
    apiKey,
    attachments: {
      1001: { file: 'Valuation report.docx', filename: 'Valuation report.docx', contentType: docx },
      2001: { file: 'Valuation template.docx', filename: 'Valuation template.docx', contentType: docx },
      3001: { file: 'Terms of engagement.docx', filename: 'Terms of engagement.docx', contentType: docx },
    },
    archives: { 'jobs/J-1001': { file: 'related.zip' } },
  };
  const file = path.join(dir, 'scenario.json');
  writeFileSync(file, `${JSON.stringify(scenario, null, 2)}\n`);
  return file;
}

/** Starts the stand-in; resolves to { child, host } once it listens. Later lines are echoed. */
function startStandIn(scenarioFile) {
  const child = spawn(process.execPath, [path.join(repoRoot, 'tests', 'fake-server', 'cli.mjs'), scenarioFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    child.once('exit', (code) => reject(new Error(`the stand-in web service ended (exit ${code})`)));
    lines.once('line', (first) => {
      const match = /^listening (127\.0\.0\.1:\d+)$/.exec(first);
      if (!match) return reject(new Error(`the stand-in said: ${first}`));
      lines.on('line', (line) => console.log(`  stand-in: ${line}`));
      resolve({ child, host: match[1] });
    });
  });
}

/** The server setting names the stand-in from the first start on. */
function writeSettings(demo, host) {
  mkdirSync(demo.dataDir, { recursive: true });
  const settings = { serverMode: 'custom', customApiHost: host };
  writeFileSync(path.join(demo.dataDir, 'settings.json'), `${JSON.stringify(settings, null, 2)}\n`);
}

/**
 * Lets the program write the key into its own vault: one start under WebDriver, the vault calls the
 * interface makes when the user saves a key, then a stop.
 */
async function storeKeyInVault(demo, apiKey, running) {
  process.env.TOLVA_BINARY = binary;
  const { startApp } = await import('../e2e/harness.mjs');
  const { storeApiKey } = await import('../e2e/vault-support.mjs');
  const app = await startApp({ home: { home: demo.home, env: demo.env }, keepHome: true });
  running.underDriver = app;
  try {
    // The interface has opened the vault itself by the time it loads the file store.
    await waitUntil(() => logHas(demo, 'File store loaded'), 30000, 'the first start');
    const stored = await storeApiKey(app.driver, path.join(demo.dataDir, 'vault.hold'), apiKey);
    if (!stored.ok) throw new Error(`the vault refused the key: ${stored.error}`);
  } finally {
    await app.stop();
    delete running.underDriver;
  }
}

/** Starts the program for the user; its own output goes to a file beside the home's folders. */
async function startProgram(demo) {
  const from = logText(demo).length;
  const output = openSync(path.join(demo.home, 'output.log'), 'w');
  const child = spawn(binary, [], { env: { ...process.env, ...demo.env }, stdio: ['ignore', output, output], detached: true });
  let exited = false;
  child.once('exit', () => { exited = true; });
  // Links opened from then on are handled at once.
  await waitUntil(() => exited || logHas(demo, 'Deep link listener started', from), 30000, 'the program to start');
  if (exited) throw new Error(`the program ended at start; see ${path.join(demo.home, 'output.log')}`);
  return child;
}

function editLink(host, fields) {
  return `tolvahelper://edit?${new URLSearchParams({ host, ...fields })}`;
}

const shellQuote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

function printLinks(demo, host) {
  const links = [
    ['The job J-1001\'s report (its related attachments come along)',
      editLink(host, { id: '1001', coll: 'jobs', ref: 'J-1001', mode: 'report', address: '12 Harbour Street, Port Ellen' })],
    ['A report template', editLink(host, { id: '2001', coll: 'templates', ref: 'job' })],
    ['A company file', editLink(host, { id: '3001', coll: 'company', ref: 'terms' })],
  ];
  // A file of exports for a subshell, so a link opened from another terminal stays in the demo's home.
  const envFile = path.join(demo.home, 'env');
  writeFileSync(envFile, Object.entries(demo.env).map(([k, v]) => `export ${k}=${shellQuote(v)}\n`).join(''));
  const env = shellQuote(path.relative(process.cwd(), envFile));
  const program = path.relative(process.cwd(), binary);
  const direct = program.startsWith('.') || path.isAbsolute(program) ? program : `./${program}`;

  console.log(`\nTolva Helper is running in ${demo.home} against the stand-in at ${host}.`);
  console.log(`Open an edit link from another terminal in ${process.cwd()}: the first line of each goes`);
  console.log('through the desktop\'s link handler, the second hands the link straight to the running copy.');
  console.log(`Both run in a subshell with the demo's home (${env}), so your own folders stay untouched.\n`);
  for (const [what, link] of links) {
    console.log(`${what}:`);
    console.log(`  (. ${env} && gio open ${shellQuote(link)})`);
    console.log(`  (. ${env} && ${shellQuote(direct)} ${shellQuote(link)})\n`);
  }
  console.log('Press Ctrl+C, or quit Tolva Helper (tray menu → Quit, or Ctrl+Q in its window), to stop the program and the stand-in.\n');
}

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill('SIGTERM');
  });
}

async function main() {
  await checkPreconditions();
  const apiKey = `demo-${randomBytes(12).toString('hex')}`;
  const demo = makeDemoHome();
  const running = {};
  let stopping = false;
  const stopAll = async (code) => {
    if (stopping) return;
    stopping = true;
    await running.underDriver?.stop();
    await stopChild(running.program);
    await stopChild(running.standIn);
    process.exit(code);
  };
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => stopAll(0));

  try {
    console.log('demo: starting the stand-in web service');
    const standIn = await startStandIn(makeScenario(apiKey));
    running.standIn = standIn.child;
    standIn.child.once('exit', () => { if (!stopping) { console.error('demo: the stand-in ended'); stopAll(1); } });
    writeSettings(demo, standIn.host);

    console.log('demo: putting the demo API key into the program\'s vault');
    await storeKeyInVault(demo, apiKey, running);

    console.log('demo: starting Tolva Helper');
    running.program = await startProgram(demo);
    running.program.once('exit', () => { if (!stopping) { console.log('demo: Tolva Helper ended'); stopAll(0); } });
    printLinks(demo, standIn.host);
  } catch (error) {
    console.error(`demo: ${error.message}`);
    await stopAll(1);
  }
}

await main();
