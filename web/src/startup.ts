// The interface's start-up: one fixed chain of awaited steps. Each step starts only after the
// previous one, and the record that follows it, have completed; the first failure ends the chain
// (the caller reports it).
import * as logger from './services/logger'
import { useAppStore } from './stores/app'
import { useFilesStore } from './stores/files'
import { useLogStore } from './stores/log'

export interface StartupHooks {
  /** Lets the pages replace the skeleton. */
  markReady(): void
}

export async function runStartup(hooks: StartupHooks): Promise<void> {
  // Stores are taken before the first wait, while the root's context is current.
  const log = useLogStore()
  const app = useAppStore()
  const files = useFilesStore()

  // 1. The activity log: saved level and panel size, then the log event subscription.
  await log.init()

  // 2. The settings and the API key.
  await app.init()
  await logger.info('Settings loaded')

  // 3. The checked-out file list; related attachments are not counted.
  await files.init()
  await logger.info(`File store loaded (${files.fileCount} checked-out files)`)

  // 4. The list against the disk (it writes its own record).
  await files.reconcileStoreWithDisk()

  // 5. Watchers of the checked-out files, and the pending clean-up poll.
  await files.startLockWatchers()

  // 6. The pages replace the skeleton.
  hooks.markReady()

  // 7. Unless links are already waiting (`hasColdStartDeepLink`, then info "Skipping update
  //    check — handling cold-start deep link"), `checkForUpdates`, awaited with its question.

  // 8. `listenForDeepLinks` handing each edit request to `handleEditRequest` of the `files`
  //    store, then info "Deep link listener started".

  // 9. When `cleanupThresholdDays` > 0: `cleanupOldFiles` of the `files` store with it, then
  //    info "Startup cleanup complete".
}
