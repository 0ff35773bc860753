// Opening copies in their default applications, and a record's folders in the file manager.
import { openPath, revealItemInDir } from '../../shell/opener'
import { joinPath } from '../../shell/path'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import { ATTACHMENTS_FOLDER } from './layout'
import { isOfficeType, sleep, waitForLockFile } from './lockFiles'
import type { FileGroup, EditingGroup } from './types'
import type { FileWorkspace } from './workspace'

/** How long a file of another type counts as opening once the opener has returned. */
export const OPEN_SETTLE_MS = 1500

type RecordGroup = Pick<FileGroup | EditingGroup, 'collection' | 'ref'>

/**
 * Opens the entry's copy. A checked-out file is `opening` until its office application has
 * written a lock file (or 8000 ms have passed), or for 1500 ms for other types; the call ends
 * with that phase. An opener failure is logged and shown as a warning, not thrown, for a
 * checked-out file, which stays ready to be opened from its card.
 */
export async function openFile(workspace: FileWorkspace, id: string): Promise<void> {
  const { list } = workspace
  const entry = list.find(id)
  if (!entry?.localPath) return
  if (!entry.isPrimary || entry.status === 'pending-cleanup') {
    await openPath(entry.localPath)
    return
  }
  const { filename, localPath: path, mimetype } = entry
  await logger.info(`Opening: ${filename}`)
  list.updateEntry(id, { status: 'opening' })
  try {
    await openPath(path)
    if (isOfficeType(mimetype)) await waitForLockFile(path)
    else await sleep(OPEN_SETTLE_MS)
  } catch (error) {
    const text = `Error while opening ${filename}: ${getErrorMessage(error)}`
    await logger.warn(text)
    workspace.settings.notifyWarning(text)
  }
  if (list.find(id)?.status !== 'opening') return
  list.updateEntry(id, { status: 'ready' })
  await logger.debug(`Open complete: ${filename}`)
}

/** Shows the entry's copy in the file manager. */
export async function openFileLocation(workspace: FileWorkspace, id: string): Promise<void> {
  const entry = workspace.list.find(id)
  if (entry) await revealItemInDir(entry.localPath)
}

export async function openAttachmentsFolder(workspace: FileWorkspace, group: RecordGroup): Promise<void> {
  await openPath(joinPath(workspace.localFileDir, group.collection, group.ref, ATTACHMENTS_FOLDER))
}

export async function openRecordFolder(workspace: FileWorkspace, group: RecordGroup): Promise<void> {
  await openPath(joinPath(workspace.localFileDir, group.collection, group.ref))
}
