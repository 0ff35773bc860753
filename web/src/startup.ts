// The interface's start-up: one fixed chain of awaited steps. Each step starts only after the
// previous one, and the record that follows it, have completed; the first failure ends the chain
// (the caller reports it).
import { hasColdStartDeepLink, listenForDeepLinks } from './services/deepLinks'
import * as logger from './services/logger'
import { checkForUpdates } from './services/updater'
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

  // 7. The update check, with the user's answer to its offer; links waiting at start are not kept
  //    waiting behind it. An installed update restarts the program, so nothing after it runs.
  if (await hasColdStartDeepLink()) {
    await logger.info('Skipping update check — handling cold-start deep link')
  } else {
    await checkForUpdates()
  }

  // 8. Edit links: the waiting ones first, one after another, then every later one.
  await listenForDeepLinks((request) => files.handleEditRequest(request))
  await logger.info('Deep link listener started')

  // 9. Check-outs older than the threshold, after the waiting links have re-opened theirs.
  const days = app.cleanupThresholdDays
  if (typeof days === 'number' && days > 0) {
    await files.cleanupOldFiles(days)
    await logger.info('Startup cleanup complete')
  }
}
