// Edit links: URLs the system opens for the program, turned into edit requests and handed one at
// a time to the handler the start-up supplies. Links come two ways: the batch the deep-link
// facility holds (a cold start's among them) and the new-link event of every later batch.
import { getCurrent, onOpenUrl } from '../shell/deepLink'
import { getCurrentWindow } from '../shell/window'
import * as logger from './logger'

export interface EditRequest {
  readonly host: string
  readonly coll: string
  readonly ref: string
  readonly id: string
  readonly mode: string
  readonly address?: string
}

export type EditRequestHandler = (request: EditRequest) => Promise<void>

export const DEFAULT_COLLECTION = 'company'
export const DEFAULT_MODE = 'attachment'

/** The first value of `key`; an empty one counts as absent. */
function queryValue(query: URLSearchParams, key: string): string | undefined {
  const value = query.get(key)
  return value === null || value === '' ? undefined : value
}

/** The request an edit link names, or nothing for a text that is not one. Never fails. */
export function parseDeepLink(url: string): EditRequest | undefined {
  let query: URLSearchParams
  try {
    query = new URL(url).searchParams
  } catch {
    return undefined
  }
  const id = queryValue(query, 'id')
  const host = queryValue(query, 'host')
  if (id === undefined || host === undefined) return undefined
  const address = queryValue(query, 'address')
  return {
    host,
    coll: queryValue(query, 'coll') ?? DEFAULT_COLLECTION,
    ref: queryValue(query, 'ref') ?? id,
    id,
    mode: queryValue(query, 'mode') ?? DEFAULT_MODE,
    ...(address === undefined ? {} : { address }),
  }
}

/** Whether links were waiting when the interface came up. */
export async function hasColdStartDeepLink(): Promise<boolean> {
  const held = await getCurrent()
  return held !== null && held.length > 0
}

/** Brings the window forward once, then hands the links over one after another, each awaited. */
export async function handleDeepLinkBatch(urls: readonly string[], handler: EditRequestHandler): Promise<void> {
  const window = getCurrentWindow()
  await window.show()
  await window.setFocus()
  for (const url of urls) {
    await logger.info(`Deep link received: ${url}`)
    const request = parseDeepLink(url)
    if (request) await handler(request)
    else await logger.warn(`Could not parse deep link: ${url}`)
  }
}

function sameBatch(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((url, index) => url === b[index])
}

/**
 * Handles the held batch, then every later batch as it arrives, for the rest of the run.
 *
 * The subscription comes first, so a batch that arrives while the held one is read or handled is
 * not lost: such batches wait until the held one is done. The facility holds a batch before it
 * announces it, so the held batch may also come as one of these events; that event is dropped
 * once, so the batch is handled only once.
 */
export async function listenForDeepLinks(handler: EditRequestHandler): Promise<void> {
  const waiting: string[][] = []
  let state: 'starting' | 'running' | 'stopped' = 'starting'
  const unlisten = await onOpenUrl((urls) => {
    if (state === 'starting') waiting.push(urls)
    else if (state === 'running') void handleDeepLinkBatch(urls, handler)
  })
  try {
    const held = (await getCurrent()) ?? []
    if (held.length > 0) await handleDeepLinkBatch(held, handler)
    const announced = held.length > 0 ? waiting.findIndex((urls) => sameBatch(urls, held)) : -1
    if (announced >= 0) waiting.splice(announced, 1)
  } catch (error) {
    // The start-up stops here; no later batch is handled in this run.
    state = 'stopped'
    await unlisten()
    throw error
  }
  state = 'running'
  // Event batches do not wait for each other.
  for (const urls of waiting.splice(0)) void handleDeepLinkBatch(urls, handler)
}
