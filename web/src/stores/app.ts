// Store `app`: the interface's settings, written through to settings.json, and the user's API key
// for the web service, kept only in the encrypted vault.
import { defineStore } from 'pinia'
import { computed, nextTick, ref, watch } from 'vue'
import { appConfig } from '../config'
import * as logger from '../services/logger'
import { secureStoreOpener } from '../services/secureStore'
import { SettingsFile } from '../services/settingsFile'
import { documentDir, joinPath } from '../shell/path'
import { loadPersistedSettings, persistedSetting } from './persistedSetting'

export type ServerMode = 'live' | 'staging' | 'custom'
export type ThemePreference = 'light' | 'system' | 'dark'

/** The servers of the installation, by mode; `custom` has none and uses `customApiHost`. */
export const SERVER_HOSTS: Readonly<Record<string, string>> = Object.freeze({
  live: appConfig.installation.liveHost,
  staging: appConfig.installation.stagingHost,
})

export const DEFAULT_FOLDER_NAME = 'Tolva Helper'
export const API_KEY_RECORD = 'tolva-api-key'
export const DEFAULT_CLEANUP_THRESHOLD_DAYS = 5

/** "****" for a key of up to 8 characters, else its first 4, "..." and its last 4. */
export function maskApiKey(key: string): string {
  const characters = [...key]
  if (characters.length <= 8) return '****'
  return `${characters.slice(0, 4).join('')}...${characters.slice(-4).join('')}`
}

// The stored mode comes unchecked: only a text names a server (`hasOwn` would take ["live"] as "live").
function hostOfMode(mode: unknown, customHost: string): string {
  return typeof mode === 'string' && Object.hasOwn(SERVER_HOSTS, mode) ? (SERVER_HOSTS[mode] ?? customHost) : customHost
}

export const useAppStore = defineStore('app', () => {
  const settings = new SettingsFile()
  const openSecureStore = secureStoreOpener(appConfig.installation.vaultPassword)

  // Stored values are taken unchecked, so the types are those of the file, not of the choices.
  const serverMode = persistedSetting<string>('serverMode', 'live', settings)
  const customApiHost = persistedSetting<string>('customApiHost', '', settings)
  const localFileDir = persistedSetting<string>('localFileDir', '', settings)
  const cleanupThresholdDays = persistedSetting<number | null>(
    'cleanupThresholdDays',
    DEFAULT_CLEANUP_THRESHOLD_DAYS,
    settings,
  )
  const themePreference = persistedSetting<string>('themePreference', 'system', settings)

  const tokenFull = ref('')
  const tokenMasked = ref('')
  let loaded = false

  const apiHost = computed(() => hostOfMode(serverMode.value, customApiHost.value))
  const hasAuthToken = computed(() => tokenMasked.value !== '')

  // A missing or unreadable key leaves the interface without one, silently.
  async function loadAuthToken(): Promise<void> {
    try {
      const vault = await openSecureStore()
      const key = await vault.getRecord(API_KEY_RECORD)
      tokenFull.value = key
      tokenMasked.value = key === '' ? '' : maskApiKey(key)
    } catch {
      // The key stays empty.
    }
  }

  async function init(): Promise<void> {
    await Promise.all([
      loadPersistedSettings(
        { serverMode, customApiHost, localFileDir, cleanupThresholdDays, themePreference },
        settings,
      ),
      loadAuthToken(),
    ])
    if (localFileDir.value === '') {
      localFileDir.value = joinPath(await documentDir(), DEFAULT_FOLDER_NAME)
    }
    // The watchers of the values just loaded run first, so their changes count as loading.
    await nextTick()
    loaded = true
  }

  watch(serverMode, (mode) => {
    if (loaded) void logger.info(`Server mode changed to ${mode} (${apiHost.value})`)
  })

  /** Stores a new key (trimmed); a failure of the vault goes to the caller, the old key stays. */
  async function setAuthToken(text: string): Promise<void> {
    const key = text.trim()
    if (key === '') return
    const vault = await openSecureStore()
    await vault.setRecord(API_KEY_RECORD, key)
    await vault.save()
    tokenFull.value = key
    tokenMasked.value = maskApiKey(key)
    await logger.info('API key updated')
  }

  /** Empties the key's record (the permission set grants no removal); never fails. */
  async function clearAuthToken(): Promise<void> {
    try {
      const vault = await openSecureStore()
      await vault.setRecord(API_KEY_RECORD, '')
      await vault.save()
    } catch {
      await logger.error(`Error deleting ${API_KEY_RECORD}`).catch(() => undefined)
      return
    }
    tokenFull.value = ''
    tokenMasked.value = ''
    await logger.info('API key cleared')
  }

  /** The Settings page's address field lost focus; the value was written while it was typed. */
  async function commitCustomApiHost(): Promise<void> {
    await logger.info(`Custom API host set to ${customApiHost.value}`)
  }

  /** Adopts an edit link's server host as the server setting. */
  async function updateHostFromDeepLink(host: string | null | undefined): Promise<void> {
    if (!host || host === apiHost.value) return
    if (host === SERVER_HOSTS.live) {
      serverMode.value = 'live'
    } else if (host === SERVER_HOSTS.staging) {
      serverMode.value = 'staging'
    } else {
      customApiHost.value = host
      serverMode.value = 'custom'
    }
    // Issued before the mode change's own line, which its watcher writes after this turn.
    await logger.info(`API host updated from deep link: ${host}`)
  }

  return {
    serverMode,
    customApiHost,
    localFileDir,
    cleanupThresholdDays,
    themePreference,
    apiHost,
    hasAuthToken,
    authTokenFull: computed(() => tokenFull.value),
    authTokenMasked: computed(() => tokenMasked.value),
    init,
    setAuthToken,
    clearAuthToken,
    commitCustomApiHost,
    updateHostFromDeepLink,
  }
})
