// The questions asked before Send back, Discard and Discard all; each answers true only for Yes.
import { message, type MessageKind } from '../../shell/dialog'
import { bringWindowToFront } from '../window'

const YES = 'Yes'
const NO = 'No'

async function ask(title: string, kind: MessageKind, text: string): Promise<boolean> {
  await bringWindowToFront()
  return (await message(text, { title, kind, buttons: [YES, NO] })) === YES
}

export function confirmReturn(filename: string): Promise<boolean> {
  return ask(
    'Confirm return',
    'info',
    `Send "${filename}" back to Tolva? This will upload your changes and unlock the file.`,
  )
}

export function confirmDiscard(filename: string): Promise<boolean> {
  return ask(
    'Confirm discard',
    'warning',
    `Discard "${filename}"? The local copy will be deleted and the file unlocked in Tolva.`,
  )
}

/** `label` is the record's collection, a blank and its reference, e.g. "Valuations 4711". */
export function confirmDiscardAll(label: string): Promise<boolean> {
  return ask(
    'Confirm discard all',
    'warning',
    `Discard all files for ${label}? Local copies will be deleted and locked files unlocked.`,
  )
}
