// Default applications: files and folders, URLs in the browser or mail client, and showing items
// in the file manager. Paths and URLs outside the permission set are refused with
// "Not allowed to open path {path}" or "Not allowed to open url {url}".

import { invoke } from './bridge';

export async function openPath(path: string): Promise<void> {
  await invoke('opener:open-path', { path });
}

export async function openUrl(url: string): Promise<void> {
  await invoke('opener:open-url', { url });
}

export async function revealItemInDir(path: string | string[]): Promise<void> {
  await invoke('opener:reveal-item', Array.isArray(path) ? { paths: path } : { path });
}
