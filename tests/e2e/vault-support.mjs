// What the interface does when the user saves a key, driven in the real page: open the vault, load
// or create the client, write the record, save.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { inPage, repoRoot } from './harness.mjs';

const config = JSON.parse(readFileSync(path.join(repoRoot, 'app-config', 'config.json'), 'utf8'));

export const storeApiKey = (driver, snapshotPath, key) =>
  inPage(driver, `
    const [snapshotPath, password, key] = args;
    const shell = window.__SHELL__;
    await shell.invoke('vault:initialize', { snapshotPath, password });
    try {
      await shell.invoke('vault:load-client', { snapshotPath, client: 'tolva-helper' });
    } catch {
      await shell.invoke('vault:create-client', { snapshotPath, client: 'tolva-helper' });
    }
    await shell.invoke('vault:save-store-record',
      { snapshotPath, client: 'tolva-helper', key: 'tolva-api-key' }, new TextEncoder().encode(key));
    await shell.invoke('vault:save', { snapshotPath });
    return true;`, snapshotPath, config.installation.vaultPassword, key);

/** The API key as the vault holds it, read through the page; null when there is none. */
export const readApiKey = (driver, snapshotPath) =>
  inPage(driver, `
    const [snapshotPath, password] = args;
    const shell = window.__SHELL__;
    await shell.invoke('vault:initialize', { snapshotPath, password });
    await shell.invoke('vault:load-client', { snapshotPath, client: 'tolva-helper' });
    const value = await shell.invoke('vault:get-store-record',
      { snapshotPath, client: 'tolva-helper', key: 'tolva-api-key' });
    return value === null ? null : new TextDecoder().decode(value);`, snapshotPath, config.installation.vaultPassword);
