// A real headless office suite as the default application of Word documents in a test home, and
// the means to close its documents and end it again.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { bound, sleep, waitUntil } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const execFileAsync = promisify(execFile);
const SYSTEM_PYTHON = '/usr/bin/python3';
export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';


/** Live (not zombie) processes of a process group, read from /proc. */
function groupMembers(groupId) {
  const members = [];
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    // The command name may hold blanks; the fields after its closing parenthesis do not.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === groupId && state !== 'Z') members.push(Number(name));
  }
  return members;
}

/** The office lock file that LibreOffice writes beside a document it holds. */
export function officeLockOf(document) {
  return path.join(path.dirname(document), `.~lock.${path.basename(document)}#`);
}

/**
 * Makes the office suite the default application of .docx in the prepared home. Every launch goes
 * through a wrapper that starts it in a process group of its own, with its profile inside the
 * home and a UNO pipe to reach it; the group ids are noted so that the suite can be ended.
 */
export function installOffice(prepared) {
  const { home, env } = prepared;
  const pipe = `tolva-e2e-${path.basename(home)}`;
  const profile = path.join(home, 'office-profile');
  const groups = path.join(home, 'office-groups');
  const launcher = path.join(home, 'office-launch');
  writeFileSync(launcher, [
    '#!/bin/sh',
    // setsid gives the suite its own group; the inner shell's pid is the group's id.
    `exec setsid sh -c 'echo $$ >> "$0"; shift; exec soffice "$@"' '${groups}' -- \\`,
    `  -env:UserInstallation=file://${profile} --headless --norestore \\`,
    `  '--accept=pipe,name=${pipe};urp;StarOffice.ComponentContext' "$@"`,
    '',
  ].join('\n'));
  chmodSync(launcher, 0o755);
  const applications = path.join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'e2e-office.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Office', `Exec=${launcher} %f`,
    `MimeType=${DOCX_TYPE};`, 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'), [
    '[Default Applications]', `${DOCX_TYPE}=e2e-office.desktop`, '',
  ].join('\n'));

  const groupIds = () => (existsSync(groups) ? readFileSync(groups, 'utf8').split('\n').filter(Boolean).map(Number) : []);
  const runningGroups = () => groupIds().filter((id) => groupMembers(id).length > 0);
  const uno = async (action) => {
    const { stdout } = await execFileAsync(SYSTEM_PYTHON, [path.join(here, 'office-uno.py'), action, pipe],
      { timeout: bound(20000), env: { ...process.env, ...env } });
    return stdout.trim();
  };

  return {
    pipe,
    profile,
    /** Starts the suite on a document from here, as a user would; resolves once it is launched. */
    open(document) {
      const child = spawn(launcher, [document], { env: { ...process.env, ...env }, stdio: 'ignore', detached: true });
      return new Promise((resolve, reject) => {
        child.once('error', reject);
        child.once('exit', resolve);
      });
    },
    /**
     * Opens and closes a document once, so that the profile and the caches exist: the first load
     * in a fresh home takes several seconds, a later one well under one.
     */
    async warmUp(document) {
      await this.open(document);
      if (!(await waitUntil(() => existsSync(officeLockOf(document)), 60000))) {
        throw new Error('the office suite wrote no lock file within 60 s');
      }
      await this.closeDocuments();
      await this.stopAll();
    },
    /** Closes every open document through UNO; resolves to how many were closed. */
    async closeDocuments() {
      return Number(await uno('close'));
    },
    launches: () => groupIds().length,
    /** Ends every suite started in this home: politely first, then by signal, each wait bounded. */
    async stopAll() {
      if (runningGroups().length === 0) return;
      try { await uno('terminate'); } catch { /* not listening; the signals follow */ }
      for (const signal of ['SIGTERM', 'SIGKILL']) {
        if (await waitUntil(() => runningGroups().length === 0, 5000)) return;
        for (const id of runningGroups()) {
          try { process.kill(-id, signal); } catch { /* gone meanwhile */ }
        }
      }
      if (!(await waitUntil(() => runningGroups().length === 0, 5000))) {
        throw new Error(`office processes left in groups ${runningGroups().join(', ')}`);
      }
    },
  };
}

