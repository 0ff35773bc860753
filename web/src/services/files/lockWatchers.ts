// The locked-document set and the folder watchers that keep it: one watcher per folder, shared by
// the checked-out files registered in it.
import { shallowRef, type ShallowRef } from 'vue'
import { watch, type UnwatchFn } from '../../shell/fs'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import { parentDir } from './layout'
import type { CheckedOutFile } from './types'

export const WATCH_DELAY_MS = 500

export type WatchHandler = (folder: string, paths: string[]) => void

interface FolderWatcher {
  readonly unwatch: UnwatchFn
  readonly fileIds: Set<string>
}

export class LockWatchers {
  /** Ids of entries whose document has a lock file; a new set after every change. */
  readonly lockedFileIds: ShallowRef<ReadonlySet<string>> = shallowRef(new Set<string>())
  private readonly watchers = new Map<string, FolderWatcher>()

  isLocked(id: string): boolean {
    return this.lockedFileIds.value.has(id)
  }

  markLocked(id: string): void {
    this.publish((ids) => ids.add(id))
  }

  markUnlocked(id: string): void {
    this.publish((ids) => ids.delete(id))
  }

  /** The ids registered with the watcher of `folder`. */
  registeredIds(folder: string): ReadonlySet<string> {
    return this.watchers.get(folder)?.fileIds ?? new Set()
  }

  /** The folders watched now. */
  get folders(): string[] {
    return [...this.watchers.keys()]
  }

  /**
   * Registers the entry with the watcher of its folder, starting one when there is none. Answers
   * false when the watch could not be started (logged), true once the entry is registered.
   */
  async register(entry: CheckedOutFile, onEvent: WatchHandler): Promise<boolean> {
    const folder = parentDir(entry.localPath)
    if (this.join(folder, entry.id)) return true
    let unwatch: UnwatchFn
    try {
      unwatch = await watch(folder, (event) => onEvent(folder, event.paths), {
        delayMs: WATCH_DELAY_MS,
        recursive: false,
      })
    } catch (error) {
      await logger.warn(`Failed to start watcher for ${folder}: ${getErrorMessage(error)}`)
      return false
    }
    // Another registration for the same folder may have started its watch meanwhile: keep one.
    if (this.join(folder, entry.id)) {
      await unwatch().catch(() => undefined)
      return true
    }
    this.watchers.set(folder, { unwatch, fileIds: new Set([entry.id]) })
    return true
  }

  /** Forgets the id: unlocked, out of its watcher, and the watcher ends with its last id. */
  async unregister(id: string): Promise<void> {
    this.markUnlocked(id)
    for (const [folder, watcher] of this.watchers) {
      if (!watcher.fileIds.delete(id)) continue
      if (watcher.fileIds.size === 0) {
        this.watchers.delete(folder)
        // The watcher is out of the registry either way; its events then find no entries.
        await watcher.unwatch().catch(() => undefined)
      }
      return
    }
  }

  private join(folder: string, id: string): boolean {
    const watcher = this.watchers.get(folder)
    watcher?.fileIds.add(id)
    return watcher !== undefined
  }

  private publish(change: (ids: Set<string>) => void): void {
    const next = new Set(this.lockedFileIds.value)
    change(next)
    this.lockedFileIds.value = next
  }
}
