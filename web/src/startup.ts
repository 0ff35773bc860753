// The interface's start-up: one fixed chain of awaited steps. Each step starts only after the
// previous one, and the record that follows it, have completed; the first failure ends the chain
// (the caller reports it).
import * as logger from './services/logger'
import { useAppStore } from './stores/app'
import { useLogStore } from './stores/log'

export interface StartupHooks {
  /** Lets the pages replace the skeleton. */
  markReady(): void
}

export async function runStartup(hooks: StartupHooks): Promise<void> {
  // Stores are taken before the first wait, while the root's context is current.
  const log = useLogStore()
  const app = useAppStore()

  // 1. The activity log: saved level and panel size, then the log event subscription.
  await log.init()

  // 2. The settings and the API key.
  await app.init()
  await logger.info('Settings loaded')

  // 3. The checked-out file list (`init` of the `files` store), then info
  //    "File store loaded ({n} checked-out files)" with `fileCount`.

  // 4. `reconcileStoreWithDisk` of the `files` store (it writes its own record).

  // 5. `startLockWatchers` of the `files` store.

  // 6. The pages replace the skeleton.
  hooks.markReady()

  // 7. Unless links are already waiting (`hasColdStartDeepLink`, then info "Skipping update
  //    check — handling cold-start deep link"), `checkForUpdates`, awaited with its question.

  // 8. `listenForDeepLinks` handing each edit request to `handleEditRequest` of the `files`
  //    store, then info "Deep link listener started".

  // 9. When `cleanupThresholdDays` > 0: `cleanupOldFiles` of the `files` store with it, then
  //    info "Startup cleanup complete".
}
