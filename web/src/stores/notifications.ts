// How the interface tells the user something: transient notifications for successes,
// information and warnings; a native "Error" dialog for errors.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { message } from '../shell/dialog'
import * as logger from '../services/logger'
import { bringWindowToFront } from '../services/window'

export type NotificationKind = 'success' | 'info' | 'warning'

export interface NotificationItem {
  readonly text: string
  /** The kind, which is also the theme colour role it is drawn in. */
  readonly color: NotificationKind
  readonly icon: string
  /** Milliseconds on screen. */
  readonly timeout: number
}

export const NOTIFICATION_KINDS: Readonly<Record<NotificationKind, { icon: string; timeout: number }>> = {
  success: { icon: 'mdi-check-circle-outline', timeout: 4000 },
  info: { icon: 'mdi-information-outline', timeout: 4000 },
  warning: { icon: 'mdi-alert-outline', timeout: 6000 },
}

export const useNotificationsStore = defineStore('notifications', () => {
  /** Items not shown yet, oldest first; the notification area takes them from the front. */
  const queue = ref<NotificationItem[]>([])

  function push(kind: NotificationKind, text: string): void {
    queue.value.push({ text, color: kind, ...NOTIFICATION_KINDS[kind] })
  }

  function success(text: string): void {
    push('success', text)
  }

  function info(text: string): void {
    push('info', text)
  }

  function warning(text: string): void {
    push('warning', text)
  }

  /** Completes when the user has closed the dialog. */
  async function error(text: string): Promise<void> {
    await logger.error(text)
    await bringWindowToFront()
    await message(text, { title: 'Error', kind: 'error' })
  }

  return { queue, success, info, warning, error }
})
