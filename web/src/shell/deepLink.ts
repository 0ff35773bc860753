// Deep links: URLs of the program's own scheme that the system opened for it. The shell holds
// the latest batch (a cold start's links among them) and announces every later batch.

import { invoke, listen, type UnlistenFn } from './bridge';

/** The event that carries each new batch of links. */
export const DEEP_LINK_EVENT = 'deep-link://new-url';

/** The latest batch of links received since the program started, or null; reading keeps it. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('deep-link:get-current');
}

/** Calls `handler` with every batch that arrives from now on. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, (event) => handler(event.payload));
}
