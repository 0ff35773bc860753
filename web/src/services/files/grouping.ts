// The record groups of the pages, derived from the list: one group per category and record folder,
// in the order in which each group's first entry stands in the list.
import { categoryFolder, isSharedCollection, recordFolder, recordKey, recordWebUrl } from './layout'
import type { CheckedOutFile, EditingGroup, FileGroup } from './types'

export const REPORT_MODE = 'report'

export function fileGroups(entries: readonly CheckedOutFile[]): FileGroup[] {
  const groups = new Map<string, { collection: string; ref: string; files: CheckedOutFile[] }>()
  for (const entry of entries) {
    const key = recordKey(entry.srcCollection, entry.srcRef)
    let group = groups.get(key)
    if (!group) {
      group = {
        collection: categoryFolder(entry.srcCollection),
        ref: recordFolder(entry.srcCollection, entry.srcRef),
        files: [],
      }
      groups.set(key, group)
    }
    group.files.push(entry)
  }
  return [...groups].map(([key, group]) => ({ key, ...group }))
}

function editingGroup(group: FileGroup): EditingGroup | undefined {
  const primary = group.files.filter((entry) => entry.isPrimary)
  const first = primary[0]
  if (!first) return undefined
  const shared = isSharedCollection(group.files[0]?.srcCollection ?? '')
  const report = shared ? null : (primary.find((entry) => entry.mode === REPORT_MODE) ?? null)
  const webUrl = first.srcHost ? recordWebUrl(first.srcHost, first.srcCollection, first.srcRef) : undefined
  return {
    key: group.key,
    collection: group.collection,
    ref: group.ref,
    ...(first.address === undefined ? {} : { address: first.address }),
    ...(webUrl === undefined ? {} : { webUrl }),
    report,
    otherEditing: primary.filter((entry) => entry !== report),
    supplementary: group.files.filter((entry) => !entry.isPrimary),
    totalEditing: primary.length,
  }
}

/** The groups with at least one checked-out file. */
export function editingGroups(groups: readonly FileGroup[]): EditingGroup[] {
  return groups.map(editingGroup).filter((group) => group !== undefined)
}

/** Checked-out files in the whole list, whatever their status. */
export function fileCount(entries: readonly CheckedOutFile[]): number {
  return entries.filter((entry) => entry.isPrimary).length
}
