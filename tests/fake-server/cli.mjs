// Runs the stand-in from a scenario file: `node cli.mjs scenario.json`. The first line on standard
// output is "listening 127.0.0.1:PORT"; then one line per answered call.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startFakeServer } from './server.mjs';

const [file] = process.argv.slice(2);
if (!file) {
  console.error('usage: node cli.mjs scenario.json');
  process.exit(2);
}
const scenario = JSON.parse(await readFile(file, 'utf8'));
const server = await startFakeServer({
  scenario,
  baseDir: path.dirname(path.resolve(file)),
  onAnswer: (call) => console.log(`${call.method} ${call.path} -> ${call.status}`),
});
console.log(`listening 127.0.0.1:${server.port}`);

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => server.close().then(() => process.exit(0)));
}
