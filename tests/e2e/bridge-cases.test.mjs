// The table of bridge cases (tests/bridge-cases/cases.json) against the real program; the
// interface tests run the same table against their fake shell.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { inPage, repoRoot, startApp } from './harness.mjs';
import { foldersUnder, runCase } from '../bridge-cases/run-case.mjs';

const { cases } = JSON.parse(readFileSync(path.join(repoRoot, 'tests/bridge-cases/cases.json'), 'utf8'));

// Bytes cross WebDriver as their text.
const callInPage = (driver, cmd, args, bodyText) =>
  inPage(driver, `const [cmd, callArgs, bodyText] = args;
    const body = bodyText === null ? undefined : new TextEncoder().encode(bodyText);
    const value = await window.__SHELL__.invoke(cmd, callArgs, body);
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
      return { $bytes: new TextDecoder().decode(value) };
    }
    return value === undefined ? null : value;`, cmd, args, bodyText ?? null);

describe('bridge cases against the real program', () => {
  let app;
  let folders;
  before(async () => {
    app = await startApp();
    folders = foldersUnder(app.home);
  });
  after(async () => { await app?.stop(); });

  for (const testCase of cases) {
    it(testCase.name, async () => {
      const { got, expected } = await runCase(testCase, folders, (cmd, args, bodyText) =>
        callInPage(app.driver, cmd, args, bodyText));
      assert.deepEqual(got, expected);
    });
  }
});
