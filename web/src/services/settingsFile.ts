// The interface's settings file. The shell keeps one object per file, so every handle of
// settings.json, whichever store opened it, reads and saves the keys of all stores together.
import { Store } from '../shell/store'

export const SETTINGS_FILE = 'settings.json'

/** A handle of the settings file, opened on first use and kept for the page's lifetime. */
export class SettingsFile {
  private handle: Promise<Store> | undefined

  constructor(private readonly name: string = SETTINGS_FILE) {}

  store(): Promise<Store> {
    if (!this.handle) {
      const opening = Store.load(this.name)
      this.handle = opening
      // A failed open is tried again on the next use.
      opening.catch(() => {
        if (this.handle === opening) this.handle = undefined
      })
    }
    return this.handle
  }

  /** Writes one key and saves the file at once, which also cancels the shell's delayed save. */
  async write(key: string, value: unknown): Promise<void> {
    const store = await this.store()
    await store.set(key, value)
    await store.save()
  }
}
