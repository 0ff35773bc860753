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

// C0, DEL and C1: a line break among them would start a line of its own in the log.
const CONTROL_CHARACTER = /\p{Cc}/u
const CONTROL_CHARACTERS = /\p{Cc}/gu
const NAMED_ESCAPES: Readonly<Record<string, string>> = { '\n': '\\n', '\r': '\\r', '\t': '\\t' }

/** The link as the log shows it: every control character written as an escape. */
export function shownLink(url: string): string {
  return url.replace(
    CONTROL_CHARACTERS,
    (c) => NAMED_ESCAPES[c] ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  )
}

// "." and ".." would be taken as dot segments of the request path ("/api/attachment/../edit").
const DOT_SEGMENTS = new Set(['.', '..'])

/** The first value of `key`; an empty one counts as absent. */
function queryValue(query: URLSearchParams, key: string): string | undefined {
  const value = query.get(key)
  return value === null || value === '' ? undefined : value
}

/**
 * The request an edit link names, or nothing for a text that is not one. Never fails. A link with
 * a control character in its text or in the values that reach paths, URLs and the log is none,
 * and so is one whose id is a dot segment.
 */
export function parseDeepLink(url: string): EditRequest | undefined {
  if (CONTROL_CHARACTER.test(url)) return undefined
  let query: URLSearchParams
  try {
    query = new URL(url).searchParams
  } catch {
    return undefined
  }
  const id = queryValue(query, 'id')
  const host = queryValue(query, 'host')
  if (id === undefined || host === undefined || DOT_SEGMENTS.has(id)) return undefined
  const coll = queryValue(query, 'coll') ?? DEFAULT_COLLECTION
  const ref = queryValue(query, 'ref') ?? id
  if ([id, host, coll, ref].some((value) => CONTROL_CHARACTER.test(value))) return undefined
  const address = queryValue(query, 'address')
  return {
    host,
    coll,
    ref,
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
    await logger.info(`Deep link received: ${shownLink(url)}`)
    const request = parseDeepLink(url)
    if (request) await handler(request)
    else await logger.warn(`Could not parse deep link: ${shownLink(url)}`)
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
