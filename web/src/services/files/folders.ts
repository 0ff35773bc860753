// Disk helpers shared by the file workspace: free names, deletions that report instead of
// failing, and the removal of a record's emptied folders.
import { exists, existsEach, readDir, remove } from '../../shell/fs'
import { joinPath } from '../../shell/path'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import { ATTACHMENTS_FOLDER, EDITING_FOLDER, parentDir } from './layout'

function splitExtension(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? { base: name.slice(0, dot), extension: name.slice(dot) } : { base: name, extension: '' }
}

/**
 * The first of `name`, "base (1).ext", "base (2).ext", … that does not exist in `folder`. Only the
 * folder is consulted; a failed existence check goes to the caller.
 */
export async function uniqueFileName(folder: string, name: string): Promise<string> {
  const { base, extension } = splitExtension(name)
  let candidate = name
  for (let number = 1; await exists(joinPath(folder, candidate)); number++) {
    candidate = `${base} (${number})${extension}`
  }
  return candidate
}

/**
 * Deletes the file at `path`; true when nothing is left there. A failed removal is logged (at
 * debug when quiet) and gives false; a failed existence test goes to the caller.
 */
export async function deleteFile(path: string, quiet = false): Promise<boolean> {
  if (path === '') return true
  if (!(await exists(path))) return true
  try {
    await remove(path)
    return true
  } catch (error) {
    if (quiet) await logger.debug(`Polling: file still locked ${path}`)
    else await logger.warn(`Could not delete ${path}: ${getErrorMessage(error)}`)
    return false
  }
}

/** Trailing separators do not make another folder. */
function sameFolder(a: string, b: string): boolean {
  const trim = (path: string) => path.replace(/[/\\]+$/, '')
  return trim(a) === trim(b)
}

async function removeIfEmpty(folder: string): Promise<void> {
  try {
    if ((await readDir(folder)).length === 0) await remove(folder)
  } catch {
    // Missing, unreadable or not removable: it stays, and the next folder is tried.
  }
}

/**
 * Removes, each on its own, the record's `Editing`, its `Attachments`, the record folder and its
 * category folder when they hold no entry at all: a hidden file or an emptied subfolder (one an
 * archive brought into `Attachments`, say) keeps its folder.
 * The local folder is never removed, even when odd names make one of these paths name it.
 */
export async function removeEmptyDirs(recordFolderPath: string, localFolder: string): Promise<void> {
  const folders = [
    joinPath(recordFolderPath, EDITING_FOLDER),
    joinPath(recordFolderPath, ATTACHMENTS_FOLDER),
    recordFolderPath,
    parentDir(recordFolderPath),
  ]
  for (const folder of folders) {
    if (!sameFolder(folder, localFolder)) await removeIfEmpty(folder)
  }
}

/** Whether something is at `path`; a failed test counts as nothing. */
export async function existsOrAbsent(path: string): Promise<boolean> {
  try {
    return await exists(path)
  } catch {
    return false
  }
}

/** Paths per call of the many-path existence test: answers stay a few hundred kilobytes. */
const EXISTENCE_BATCH = 2000

async function existsOrAbsentBatch(paths: readonly string[]): Promise<boolean[]> {
  try {
    return (await existsEach(paths)).map((answer) => answer === true)
  } catch {
    return paths.map(() => false)
  }
}

/**
 * `existsOrAbsent` of every path, in order, in a few calls instead of one awaited call each: a
 * list of many entries is looked at in about the time of one call per 2,000 paths.
 */
export async function existsOrAbsentEach(paths: readonly string[]): Promise<boolean[]> {
  const batches: Promise<boolean[]>[] = []
  for (let start = 0; start < paths.length; start += EXISTENCE_BATCH) {
    batches.push(existsOrAbsentBatch(paths.slice(start, start + EXISTENCE_BATCH)))
  }
  return (await Promise.all(batches)).flat()
}
