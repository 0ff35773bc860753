// Settings that write themselves through to the settings file on every change.
import { ref, watch, type Ref } from 'vue'
import type { SettingsFile } from '../services/settingsFile'

/**
 * A value that starts as `defaultValue` and is written under `key` whenever it changes. Changes
 * within one turn of the event loop give one write of the last value; there is no debounce.
 * A failed write is not reported: the value in memory stays changed.
 */
export function persistedSetting<T>(key: string, defaultValue: T, file: SettingsFile): Ref<T> {
  const setting = ref(defaultValue) as Ref<T>
  watch(setting, (value) => {
    file.write(key, value).catch(() => undefined)
  })
  return setting
}

/**
 * Puts each stored value that is present and not null into its setting, unchecked. That is a
 * change like any other, so a value that differs from the setting's current one is written back.
 */
export async function loadPersistedSettings(
  settings: Readonly<Record<string, Ref<unknown>>>,
  file: SettingsFile,
): Promise<void> {
  const store = await file.store()
  const entries = Object.entries(settings)
  const stored = await Promise.all(entries.map(([key]) => store.get<unknown>(key)))
  entries.forEach(([, setting], index) => {
    const value = stored[index]
    if (value !== undefined && value !== null) setting.value = value
  })
}
