// Store `files`: the checked-out file list. Stand-in until the list itself lands: it holds no
// entries, so reconciling it with the disk removes nothing.
import { defineStore } from 'pinia'

export const useFilesStore = defineStore('files', () => {
  /** Repairs the list against the disk; gives the number of entries removed. */
  async function reconcileStoreWithDisk(): Promise<number> {
    return 0
  }

  return { reconcileStoreWithDisk }
})
