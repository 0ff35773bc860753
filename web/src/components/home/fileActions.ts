// Stand-in for the ending operations of the store `files` (send back, discard, discard all) and
// their confirmations, until they land in the store; delete this file then and import them from
// there. The store functions are reached by name, so the page works against the real ones as
// soon as they exist.
import { bringWindowToFront } from '../../services/window'
import { message, type MessageKind } from '../../shell/dialog'
import { useFilesStore } from '../../stores/files'

export interface EndingActions {
  sendBack(id: string): Promise<void>
  discard(id: string): Promise<void>
  discardGroup(key: string): Promise<void>
}

export function useEndingActions(): EndingActions {
  return useFilesStore() as unknown as EndingActions
}

async function confirm(title: string, kind: MessageKind, text: string): Promise<boolean> {
  await bringWindowToFront()
  const answer = await message(text, { title, kind, buttons: ['Yes', 'No'] })
  return answer === 'Yes'
}

export function confirmReturn(filename: string): Promise<boolean> {
  return confirm(
    'Confirm return',
    'info',
    `Send "${filename}" back to Tolva? This will upload your changes and unlock the file.`,
  )
}

export function confirmDiscard(filename: string): Promise<boolean> {
  return confirm(
    'Confirm discard',
    'warning',
    `Discard "${filename}"? The local copy will be deleted and the file unlocked in Tolva.`,
  )
}

export function confirmDiscardAll(label: string): Promise<boolean> {
  return confirm(
    'Confirm discard all',
    'warning',
    `Discard all files for ${label}? Local copies will be deleted and locked files unlocked.`,
  )
}
