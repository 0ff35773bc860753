// The activity log: the records that come back from the native logging facility as log events,
// the level filter and the log panel's remembered size.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { listen } from '../shell/bridge'
import { LOG_LEVEL_RANK, isLogLevel, mapLogLevel, type LogLevel } from '../services/logLevels'
import { parseLogLine } from '../services/logLine'
import { SettingsFile } from '../services/settingsFile'

export const MAX_LOG_ENTRIES = 500
export const DEFAULT_PANEL_SIZE = 25
export const LOG_EVENT = 'log://log'

export interface LogEntry {
  readonly level: LogLevel
  readonly message: string
  /** `app`, `runtime`, `system`, another log target, or empty. */
  readonly source: string
  /** When the interface received the record (ISO-8601, UTC). */
  readonly timestamp: string
}

export interface LogEventPayload {
  readonly message: string
  readonly level: number
}

export const useLogStore = defineStore('log', () => {
  const entries = shallowRef<readonly LogEntry[]>([])
  const minLevel = ref<LogLevel>('info')
  const isExpanded = ref(false)
  const unreadErrorCount = ref(0)
  const panelSize = ref(DEFAULT_PANEL_SIZE)

  const filteredEntries = computed(() => {
    const limit = LOG_LEVEL_RANK[minLevel.value]
    return entries.value.filter((entry) => LOG_LEVEL_RANK[entry.level] <= limit)
  })

  // The store's own handle on the settings file; store `app` keeps its keys in the same object.
  const settings = new SettingsFile()

  function addEntry(level: LogLevel, message: string, source: string): void {
    const entry: LogEntry = { level, message, source, timestamp: new Date().toISOString() }
    const next = [...entries.value, entry]
    entries.value = next.length > MAX_LOG_ENTRIES ? next.slice(-MAX_LOG_ENTRIES) : next
    if (!isExpanded.value && (level === 'error' || level === 'warn')) unreadErrorCount.value++
  }

  function receive(payload: LogEventPayload): void {
    const { source, message } = parseLogLine(String(payload.message))
    addEntry(mapLogLevel(payload.level), message, source)
  }

  async function init(): Promise<void> {
    const file = await settings.store()
    const level = await file.get<unknown>('logLevel')
    if (isLogLevel(level)) minLevel.value = level
    const size = await file.get<unknown>('logPanelSize')
    if (size !== undefined && size !== null) panelSize.value = size as number
    await listen<LogEventPayload>(LOG_EVENT, (event) => receive(event.payload))
  }

  function clear(): void {
    entries.value = []
    unreadErrorCount.value = 0
  }

  function markRead(): void {
    unreadErrorCount.value = 0
  }

  // The new value is in effect before the save; a failed save goes to the caller.
  async function setMinLevel(level: LogLevel): Promise<void> {
    minLevel.value = level
    await settings.write('logLevel', level)
  }

  async function setPanelSize(size: number): Promise<void> {
    panelSize.value = size
    await settings.write('logPanelSize', size)
  }

  watch(
    isExpanded,
    (expanded) => {
      if (expanded) markRead()
    },
    { flush: 'sync' },
  )

  return {
    entries,
    filteredEntries,
    minLevel,
    isExpanded,
    unreadErrorCount,
    panelSize,
    init,
    clear,
    markRead,
    setMinLevel,
    setPanelSize,
  }
})
