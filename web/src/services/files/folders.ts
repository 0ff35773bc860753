// Disk helpers shared by the file workspace: free names, deletions that report instead of
// failing, and the removal of a record's emptied folders.
import { exists, readDir, remove, type DirEntry } from '../../shell/fs'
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

/** Deep enough for any archive's folders; a deeper tree is left as it is. */
const MAX_SUBFOLDER_DEPTH = 32

/**
 * Removes the folders below `folder` that hold nothing once their own emptied folders are gone
 * (an archive's `photos/` after its files were deleted). Links are never followed, and a folder
 * that holds anything at all stays.
 */
async function removeEmptySubfolders(folder: string, localFolder: string, depth = 0): Promise<void> {
  if (depth >= MAX_SUBFOLDER_DEPTH) return
  let entries: DirEntry[]
  try {
    entries = await readDir(folder)
  } catch {
    return
  }
  for (const entry of entries) {
    if (!entry.isDirectory || entry.isSymlink) continue
    const subfolder = joinPath(folder, entry.name)
    if (sameFolder(subfolder, localFolder)) continue
    await removeEmptySubfolders(subfolder, localFolder, depth + 1)
    await removeIfEmpty(subfolder)
  }
}

/**
 * Removes, each on its own, the record's `Editing`, `Attachments` (after the emptied subfolders that
 * its archive brought), the record folder and its category folder when they hold no entry at all
 * (hidden ones included). The local folder is never removed, even when odd names make one of these
 * paths name it.
 */
export async function removeEmptyDirs(recordFolderPath: string, localFolder: string): Promise<void> {
  const attachments = joinPath(recordFolderPath, ATTACHMENTS_FOLDER)
  const folders = [joinPath(recordFolderPath, EDITING_FOLDER), attachments, recordFolderPath, parentDir(recordFolderPath)]
  for (const folder of folders) {
    if (sameFolder(folder, localFolder)) continue
    if (folder === attachments) await removeEmptySubfolders(folder, localFolder)
    await removeIfEmpty(folder)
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
