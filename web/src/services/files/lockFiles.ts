// Office lock files: the names an office application creates beside a document it holds open.
// Only their existence is ever tested; they are never read.
import { exists } from '../../shell/fs'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'

export const LOCK_WAIT_LIMIT_MS = 8000
export const LOCK_POLL_INTERVAL_MS = 300

const OFFICE_FRAGMENTS = ['word', 'opendocument.text', 'excel', 'spreadsheet', 'powerpoint', 'presentation']
const OFFICE_TYPES = ['text/csv', 'text/tab-separated-values']

/** Media types whose applications write lock files; compared as given, parameters included. */
export function isOfficeType(mimetype: string): boolean {
  if (typeof mimetype !== 'string') return false
  return OFFICE_FRAGMENTS.some((fragment) => mimetype.includes(fragment)) || OFFICE_TYPES.includes(mimetype)
}

/**
 * The lock-file paths of a document, in testing order: the Microsoft Office owner file without and
 * with the name's first two characters, then LibreOffice's lock file. They are joined to the
 * document's folder with the separator that the path itself uses.
 */
export function lockFileCandidates(path: string): [string, string, string] {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  const folder = cut < 0 ? '' : path.slice(0, cut)
  const separator = cut < 0 ? '/' : (path[cut] ?? '/')
  const name = path.slice(cut + 1)
  const shortOwner = name.length > 2 ? `~$${name.slice(2)}` : `~$${name}`
  return [shortOwner, `~$${name}`, `.~lock.${name}#`].map((lock) => folder + separator + lock) as [
    string,
    string,
    string,
  ]
}

/** Whether any lock file of the document exists; a failed test counts as absent. */
export async function hasLockFile(path: string): Promise<boolean> {
  for (const candidate of lockFileCandidates(path)) {
    try {
      if (await exists(candidate)) return true
    } catch {
      // Counts as absent.
    }
  }
  return false
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * Polls for a lock file until `limitMs` has passed; true when one was seen. The deadline is tested
 * before each pass only, so the wait can end up to one interval late.
 */
export async function waitForLockFile(
  path: string,
  limitMs = LOCK_WAIT_LIMIT_MS,
  intervalMs = LOCK_POLL_INTERVAL_MS,
): Promise<boolean> {
  const candidates = lockFileCandidates(path)
  await logger.debug(`Watching for office lock file: ${candidates.join(' | ')}`)
  const deadline = Date.now() + limitMs
  while (Date.now() < deadline) {
    for (const candidate of candidates) {
      try {
        if (await exists(candidate)) {
          await logger.debug(`Office lock file detected: ${candidate}`)
          return true
        }
      } catch (error) {
        await logger.warn(`exists() failed for ${candidate}: ${getErrorMessage(error)}`)
      }
    }
    await sleep(intervalMs)
  }
  await logger.debug(`Office lock file not detected within ${limitMs}ms`)
  return false
}
