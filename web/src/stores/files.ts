// Store `files`: the checked-out attachments and their records' related attachments, their local
// folders, opening, and the office lock detection that tells which documents are open.
import { defineStore } from 'pinia'
import { computed } from 'vue'
import type { EditRequest } from '../services/deepLinks'
import { cleanupOldFiles } from '../services/files/cleanup'
import { handleEditRequest, type EditRoad } from '../services/files/editRequest'
import * as folders from '../services/files/folders'
import * as grouping from '../services/files/grouping'
import { hasLockFile, isOfficeType } from '../services/files/lockFiles'
import * as opening from '../services/files/opening'
import * as pending from '../services/files/pendingCleanup'
import { reconcileWithDisk } from '../services/files/reconcile'
import * as ending from '../services/files/sendBack'
import * as supplementary from '../services/files/supplementary'
import type { CheckedOutFile, EditingGroup, EntryChanges, FileGroup, RecordRequest } from '../services/files/types'
import * as watching from '../services/files/watchEvents'
import { FileWorkspace } from '../services/files/workspace'
import { useAppStore } from './app'
import { useNotificationsStore } from './notifications'

export type { CheckedOutFile, EditingGroup, FileGroup, FileStatus } from '../services/files/types'
export { confirmDiscard, confirmDiscardAll, confirmReturn } from '../services/files/confirmations'

export const useFilesStore = defineStore('files', () => {
  const app = useAppStore()
  const notifications = useNotificationsStore()
  const workspace = new FileWorkspace({
    localFileDir: () => app.localFileDir,
    notifySuccess: (text) => notifications.success(text),
    notifyWarning: (text) => notifications.warning(text),
  })
  const { list, locks } = workspace
  const road: EditRoad = { workspace, session: app, notices: notifications }

  const files = computed(() => list.entries.value)
  const fileGroups = computed(() => grouping.fileGroups(list.entries.value))
  const editingGroups = computed(() => grouping.editingGroups(fileGroups.value))
  const fileCount = computed(() => grouping.fileCount(list.entries.value))
  const lockedFileIds = computed(() => locks.lockedFileIds.value)

  function isLocked(id: string): boolean {
    return lockedFileIds.value.has(id)
  }

  /** Loads the list saved by the last run; looks at no copy, and saves only to mend its ids. */
  async function init(): Promise<void> {
    await list.load()
  }

  /** Repairs the list against the disk; answers the number of entries removed. */
  async function reconcileStoreWithDisk(): Promise<number> {
    const dropped = await reconcileWithDisk(list, app.localFileDir)
    // A dropped entry has no document left to watch.
    await Promise.all(dropped.map((id) => locks.unregister(id)))
    return dropped.length
  }

  // --- shared by the file workspace's operations ---

  function recordFolderPath(collection: string, ref: string): string {
    return workspace.recordFolderPath(collection, ref)
  }

  return {
    files,
    fileGroups,
    editingGroups,
    fileCount,
    lockedFileIds,
    isLocked,
    init,
    reconcileStoreWithDisk,
    startLockWatchers: () => watching.startLockWatchers(workspace),
    openFile: (id: string) => opening.openFile(workspace, id),
    openFileLocation: (id: string) => opening.openFileLocation(workspace, id),
    openAttachmentsFolder: (group: FileGroup | EditingGroup) => opening.openAttachmentsFolder(workspace, group),
    openRecordFolder: (group: FileGroup | EditingGroup) => opening.openRecordFolder(workspace, group),
    handleEditRequest: (request: EditRequest) => handleEditRequest(road, request),
    sendBack: (id: string) => ending.sendBack(road, id),
    discard: (id: string) => ending.discard(road, id),
    discardGroup: (key: string) => ending.discardGroup(road, key),
    cleanupOldFiles: (days: number) => cleanupOldFiles(road, days),

    updateEntry: (id: string, changes: EntryChanges) => list.updateEntry(id, changes),
    appendEntries: (...entries: CheckedOutFile[]) => list.append(...entries),
    removeEntries: (ids: Iterable<string>) => list.remove(ids),
    saveFileList: () => list.save(),
    recordFolderPath,
    uniqueFileName: folders.uniqueFileName,
    deleteFile: folders.deleteFile,
    removeEmptyDirs: (path: string) => folders.removeEmptyDirs(path, app.localFileDir),
    downloadSupplementary: (host: string, apiKey: string, request: RecordRequest, folder: string) =>
      supplementary.downloadSupplementary(workspace, host, apiKey, request, folder),
    cleanupRecordSupplementary: (collection: string, ref: string) =>
      supplementary.cleanupRecordSupplementary(workspace, collection, ref),
    isOfficeType,
    hasLockFile,
    startWatcher: (entry: CheckedOutFile) => watching.startWatcher(workspace, entry),
    stopWatcher: (id: string) => watching.stopWatcher(workspace, id),
    deleteUnlessLocked: pending.deleteUnlessLocked,
    tryAutoClean: (entry: CheckedOutFile, quiet = false) => pending.tryAutoClean(workspace, entry, quiet),
    startCleanupPoll: () => pending.startCleanupPoll(workspace),
    stopCleanupPoll: () => pending.stopCleanupPoll(workspace),
  }
})
