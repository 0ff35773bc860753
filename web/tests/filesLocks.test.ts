// Opening copies, office lock detection through folder watchers, and the pending clean-up, on fake
// timers where the delays matter (the watch's 500 ms, the opening phases, the 3000 ms poll).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { CheckedOutFile } from '../src/services/files/types'
import { useNotificationsStore } from '../src/stores/notifications'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { installDebouncedWatch } from './support/fakeFiles'
import {
  DOCX,
  editing,
  entry,
  JOB_EDITING,
  JOB_FOLDER,
  LOCAL,
  placeCopies,
  records,
  savedList,
  seedList,
  startStores,
} from './support/filesFixtures'

let shell: FakeShell

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  shell = installFakeShell()
  installDebouncedWatch(shell)
})

afterEach(() => {
  vi.useRealTimers()
})

/** The stores with these entries loaded and their copies on disk. */
async function withEntries(...entries: CheckedOutFile[]) {
  placeCopies(shell, ...entries.filter((item) => item.localPath))
  seedList(shell, entries)
  return (await startStores()).files
}

/** The stores as after the start: entries loaded, copies on disk, lock watchers running. */
async function watching(...entries: CheckedOutFile[]) {
  const files = await withEntries(...entries)
  await files.startLockWatchers()
  return files
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms)
const statusOf = (files: { files: readonly CheckedOutFile[] }, id: string) => files.files.find((item) => item.id === id)?.status
const notices = () => useNotificationsStore().queue.map((item) => `${item.color}: ${item.text}`)

describe('openFile', () => {
  it('keeps another type opening for 1500 ms after the opener returned, in memory only', async () => {
    const pdf = editing('plan.pdf', { mimetype: 'application/pdf' })
    const files = await withEntries(pdf)
    const opened = files.openFile(pdf.id)
    await advance(0)
    expect(shell.opener.opened).toEqual([`path:${pdf.localPath}`])
    expect(statusOf(files, pdf.id)).toBe('opening')
    await advance(1499)
    expect(statusOf(files, pdf.id)).toBe('opening')
    await advance(1)
    await opened
    expect(statusOf(files, pdf.id)).toBe('ready')
    expect(savedList(shell)).toEqual([pdf])
    expect(records(shell)).toEqual(['INFO Opening: plan.pdf', 'DEBUG Open complete: plan.pdf'])
  })

  it('ends the opening of an office document at the first poll that finds its lock file', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const files = await withEntries(doc)
    const opened = files.openFile(doc.id)
    await advance(2000)
    shell.fs.writeFile(`${JOB_EDITING}/.~lock.Report.docx#`, 'lock')
    expect(statusOf(files, doc.id)).toBe('opening')
    await advance(100)
    expect(statusOf(files, doc.id)).toBe('ready')
    await opened
    expect(records(shell)).toEqual([
      'INFO Opening: Report.docx',
      `DEBUG Watching for office lock file: ${JOB_EDITING}/~$port.docx | ${JOB_EDITING}/~$Report.docx | ${JOB_EDITING}/.~lock.Report.docx#`,
      `DEBUG Office lock file detected: ${JOB_EDITING}/.~lock.Report.docx#`,
      'DEBUG Open complete: Report.docx',
    ])
  })

  it('gives up on the lock file after about 8000 ms', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const files = await withEntries(doc)
    const opened = files.openFile(doc.id)
    await advance(8000)
    expect(statusOf(files, doc.id)).toBe('opening')
    await advance(300)
    await opened
    expect(statusOf(files, doc.id)).toBe('ready')
    const log = records(shell)
    expect(log.slice(-2)).toEqual(['DEBUG Office lock file not detected within 8000ms', 'DEBUG Open complete: Report.docx'])
    // One pass of three tests per 300 ms.
    expect(shell.callsOf('fs:exists').length).toBe(27 * 3)
  })

  it('counts a failing existence test as no lock file and says so at warn', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const files = await withEntries(doc)
    shell.handle('fs:exists', (args) => {
      if (String(args.path).endsWith('~$port.docx')) throw `forbidden path: ${String(args.path)}`
      return shell.fs.exists(String(args.path))
    })
    const opened = files.openFile(doc.id)
    await advance(0)
    shell.fs.writeFile(`${JOB_EDITING}/~$Report.docx`, 'owner')
    await advance(300)
    await opened
    expect(records(shell)).toContain(`WARN exists() failed for ${JOB_EDITING}/~$port.docx: forbidden path: ${JOB_EDITING}/~$port.docx`)
    expect(records(shell)).toContain(`DEBUG Office lock file detected: ${JOB_EDITING}/~$Report.docx`)
  })

  it('logs a failed opener at warn, shows no dialog, waits for nothing and keeps the error text', async () => {
    const failed = editing('a.docx', { mimetype: DOCX, status: 'error', error: 'Upload failed' })
    const files = await withEntries(failed)
    shell.refuse('opener:open-path', `Not allowed to open path ${failed.localPath}`)
    await files.openFile(failed.id)
    expect(files.files[0]).toEqual({ ...failed, status: 'ready' })
    expect(records(shell)).toEqual([
      'INFO Opening: a.docx',
      `WARN Error while opening a.docx: Not allowed to open path ${failed.localPath}`,
      'DEBUG Open complete: a.docx',
    ])
    expect(shell.dialogs.shown).toEqual([])
  })

  it('only opens a related attachment or a pending copy, and lets their opener failures through', async () => {
    const attachment = entry({ isPrimary: false, localPath: `${JOB_FOLDER}/Attachments/r.pdf`, filename: 'r.pdf' })
    const pending = editing('p.docx', { mimetype: DOCX, status: 'pending-cleanup' })
    const files = await withEntries(attachment, pending)
    await files.openFile(attachment.id)
    await files.openFile(pending.id)
    expect(shell.opener.opened).toEqual([`path:${attachment.localPath}`, `path:${pending.localPath}`])
    expect(files.files).toEqual([attachment, pending])
    expect(records(shell)).toEqual([])

    shell.refuse('opener:open-path', 'Not allowed to open path x')
    await expect(files.openFile(attachment.id)).rejects.toBe('Not allowed to open path x')
  })

  it('does nothing for an unknown entry or one without a copy, and leaves an entry that changed meanwhile', async () => {
    const downloading = entry({ status: 'downloading' })
    const pdf = editing('plan.pdf', { mimetype: 'application/pdf' })
    const files = await withEntries(downloading, pdf)
    await files.openFile('no-such-id')
    await files.openFile(downloading.id)
    expect(shell.opener.opened).toEqual([])

    const opened = files.openFile(pdf.id)
    await advance(0)
    files.updateEntry(pdf.id, { status: 'uploading' })
    await advance(1500)
    await opened
    expect(statusOf(files, pdf.id)).toBe('uploading')
    expect(records(shell)).toEqual(['INFO Opening: plan.pdf'])
  })
})

describe('lock watching', () => {
  it('watches after a start only the checked-out files that are ready or pending, one watcher per folder', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const pending = editing('Old.docx', { mimetype: DOCX, status: 'pending-cleanup' })
    const failed = editing('Failed.docx', { mimetype: DOCX, status: 'error' })
    const pdf = editing('plan.pdf', { mimetype: 'application/pdf' })
    const attachment = entry({ isPrimary: false, localPath: `${JOB_FOLDER}/Attachments/x.docx`, mimetype: DOCX })
    const sale = entry({ srcCollection: 'sales', srcRef: 'S1', localPath: `${LOCAL}/Sales/S1/Editing/s.xlsx`, mimetype: 'application/vnd.ms-excel' })
    for (const name of ['.~lock.Report.docx#', '~$iled.docx', '~$plan.pdf']) shell.fs.writeFile(`${JOB_EDITING}/${name}`, 'lock')
    shell.fs.writeFile(`${JOB_FOLDER}/Attachments/~$x.docx`, 'lock')
    // The poll would clean the pending copy; its lock file keeps it.
    shell.fs.writeFile(`${JOB_EDITING}/~$Old.docx`, 'lock')
    const files = await watching(doc, pending, failed, pdf, attachment, sale)

    expect(shell.callsOf('fs:watch').map((args) => [args.paths, args.options])).toEqual([
      [[JOB_EDITING], { delayMs: 500, recursive: false }],
      [[`${LOCAL}/Sales/S1/Editing`], { delayMs: 500, recursive: false }],
    ])
    expect([...files.lockedFileIds]).toEqual([doc.id, pending.id])
    expect(files.isLocked(failed.id)).toBe(false)
  })

  it('follows a lock file about half a second after it changes, publishing a new set each time', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const files = await watching(doc)
    const before = files.lockedFileIds
    shell.fs.writeFile(`${JOB_EDITING}/~$port.docx`, 'owner')
    await advance(499)
    expect(files.isLocked(doc.id)).toBe(false)
    await advance(1)
    expect(files.isLocked(doc.id)).toBe(true)
    const locked = files.lockedFileIds
    expect(locked).not.toBe(before)

    shell.fs.delete(`${JOB_EDITING}/~$port.docx`)
    await advance(500)
    expect(files.isLocked(doc.id)).toBe(false)
    expect(files.lockedFileIds).not.toBe(locked)
  })

  it('gives a lock name that fits two entries to the first in list order only', async () => {
    const longer = editing('xxab.docx', { mimetype: DOCX })
    const shorter = editing('ab.docx', { mimetype: DOCX })
    const files = await watching(longer, shorter)
    shell.fs.writeFile(`${JOB_EDITING}/~$ab.docx`, 'owner')
    await advance(500)
    expect([files.isLocked(longer.id), files.isLocked(shorter.id)]).toEqual([true, false])
  })

  it.each([
    ['in Attachments', `${JOB_FOLDER}/Attachments/.~lock.Report.docx#`],
    ['in a folder below Editing', `${JOB_EDITING}/old/.~lock.Report.docx#`],
    ['differing in letter case', `${JOB_EDITING}/.~LOCK.Report.docx#`],
    ['in another normalisation form', `${JOB_EDITING}/.~lock.Re\u0301port.docx#`],
  ])('ignores a lock file %s', async (_, path) => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const accented = editing('R\u00e9port.docx', { mimetype: DOCX })
    const files = await watching(doc, accented)
    shell.fs.writeFile(path, 'lock')
    await advance(600)
    expect(files.lockedFileIds.size).toBe(0)
  })

  it('shares one watcher among the files of a folder and stops it with the last of them', async () => {
    const [a, b] = [editing('a.docx', { mimetype: DOCX }), editing('b.docx', { mimetype: DOCX })]
    const files = await watching(a, b)
    expect(shell.fs.activeWatches).toBe(1)
    await files.stopWatcher(a.id)
    expect(shell.fs.activeWatches).toBe(1)
    shell.fs.writeFile(`${JOB_EDITING}/~$b.docx`, 'owner')
    await advance(500)
    expect(files.isLocked(b.id)).toBe(true)
    await files.stopWatcher(b.id)
    expect([shell.fs.activeWatches, files.isLocked(b.id)]).toEqual([0, false])
  })

  it('starts one watch when two files of a folder are registered at the same time', async () => {
    const [a, b] = [editing('a.docx', { mimetype: DOCX }), editing('b.docx', { mimetype: DOCX })]
    const files = await withEntries(a, b)
    await Promise.all([files.startWatcher(a), files.startWatcher(b)])
    expect(shell.fs.activeWatches).toBe(1)
    await files.stopWatcher(a.id)
    await files.stopWatcher(b.id)
    expect(shell.fs.activeWatches).toBe(0)
  })

  it('warns when a folder cannot be watched, and never shows its files as locked', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    shell.fs.writeFile(`${JOB_EDITING}/~$port.docx`, 'owner')
    shell.refuse('fs:watch', `forbidden path: ${JOB_EDITING}`)
    const files = await watching(doc)
    expect(records(shell)).toEqual([`WARN Failed to start watcher for ${JOB_EDITING}: forbidden path: ${JOB_EDITING}`])
    expect(files.isLocked(doc.id)).toBe(false)
  })

  it('logs a failure while handling an event and keeps watching', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX, status: 'pending-cleanup' })
    shell.fs.writeFile(`${JOB_EDITING}/~$port.docx`, 'owner')
    const files = await watching(doc)
    shell.handle('fs:exists', (args) => {
      if (args.path === doc.localPath) throw `forbidden path: ${doc.localPath}`
      return shell.fs.exists(String(args.path))
    })
    shell.fs.delete(`${JOB_EDITING}/~$port.docx`)
    await advance(500)
    expect(records(shell)).toEqual([`WARN Watch event handler error: forbidden path: ${doc.localPath}`])
    expect(statusOf(files, doc.id)).toBe('pending-cleanup')
    expect(shell.fs.activeWatches).toBe(1)
  })
})

describe('pending clean-up', () => {
  function jobWithRelatedAndPendingDoc() {
    const doc = editing('Report.docx', { mimetype: DOCX, status: 'pending-cleanup' })
    const related = entry({ isPrimary: false, localPath: `${JOB_FOLDER}/Attachments/r.pdf`, filename: 'r.pdf' })
    shell.fs.writeFile(`${JOB_EDITING}/.~lock.Report.docx#`, 'lock')
    return { doc, related }
  }

  it('deletes a pending copy once its lock file goes, with the related files of its last record', async () => {
    const { doc, related } = jobWithRelatedAndPendingDoc()
    const files = await watching(doc, related)
    shell.fs.delete(`${JOB_EDITING}/.~lock.Report.docx#`)
    await advance(500)
    expect(files.files).toEqual([])
    expect(savedList(shell)).toEqual([])
    expect(shell.fs.list(LOCAL)).toEqual([])
    expect(records(shell)).toEqual(['INFO Auto-cleaned after lock release: Report.docx'])
    expect(notices()).toEqual(['success: Report.docx cleaned up'])
    expect([shell.fs.activeWatches, vi.getTimerCount()]).toEqual([0, 0])
  })

  it('drops a pending entry whose copy the user removed, without a notification', async () => {
    const { doc, related } = jobWithRelatedAndPendingDoc()
    const files = await watching(doc, related)
    shell.fs.delete(doc.localPath)
    await advance(500)
    expect(files.files).toEqual([])
    expect(records(shell)).toEqual(['INFO Pending cleanup resolved: Report.docx'])
    expect(notices()).toEqual([])
  })

  it('keeps the entry pending when the copy cannot be deleted, and the poll retries it', async () => {
    const { doc } = jobWithRelatedAndPendingDoc()
    const files = await watching(doc)
    shell.refuse('fs:remove', `failed to remove ${doc.localPath}: Operation not permitted (os error 1)`)
    shell.fs.delete(`${JOB_EDITING}/.~lock.Report.docx#`)
    await advance(500)
    expect(statusOf(files, doc.id)).toBe('pending-cleanup')
    await advance(2500)
    expect(records(shell)).toEqual([
      `WARN Could not delete ${doc.localPath}: failed to remove ${doc.localPath}: Operation not permitted (os error 1)`,
      `DEBUG Polling: file still locked ${doc.localPath}`,
    ])
    shell.allow('fs:remove')
    await advance(3000)
    expect(files.files).toEqual([])
    expect(records(shell).at(-1)).toBe('INFO Auto-cleaned pending file: Report.docx')
    expect(notices()).toEqual(['success: Report.docx cleaned up'])
    expect(vi.getTimerCount()).toBe(0)
  })

  it('polls every 3000 ms while anything is pending, quietly past a locked copy', async () => {
    const open = editing('Open.docx', { mimetype: DOCX, status: 'pending-cleanup' })
    const closed = editing('closed.pdf', { mimetype: 'application/pdf', status: 'pending-cleanup' })
    shell.fs.writeFile(`${JOB_EDITING}/~$Open.docx`, 'owner')
    shell.refuse('fs:watch', 'no watching here')
    const files = await watching(open, closed)
    const afterStart = records(shell).length
    await advance(2999)
    expect(files.files).toHaveLength(2)
    await advance(1)
    expect(files.files.map((item) => item.id)).toEqual([open.id])
    expect(records(shell).slice(afterStart)).toEqual(['INFO Auto-cleaned pending file: closed.pdf'])
    expect(notices()).toEqual(['success: closed.pdf cleaned up'])
    await advance(3000)
    expect(vi.getTimerCount()).toBe(1)

    shell.fs.delete(`${JOB_EDITING}/~$Open.docx`)
    await advance(3000)
    expect(files.files).toEqual([])
    expect(vi.getTimerCount()).toBe(0)
    expect(savedList(shell)).toEqual([])
  })

  it('announces a copy once when the watcher cleans it while a poll pass is under way', async () => {
    const slow = editing('slow.pdf', { mimetype: 'application/pdf', status: 'pending-cleanup' })
    const doc = editing('Report.docx', { mimetype: DOCX, status: 'pending-cleanup' })
    shell.fs.writeFile(`${JOB_EDITING}/~$port.docx`, 'owner')
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    shell.handle('fs:remove', async (args) => {
      if (args.path === slow.localPath) await gate
      shell.fs.remove(String(args.path), false)
      return null
    })
    const files = await watching(slow, doc)
    // The pass of 3000 ms waits on the first copy; the watcher cleans the second meanwhile.
    await advance(2600)
    shell.fs.delete(`${JOB_EDITING}/~$port.docx`)
    await advance(600)
    expect(files.files.map((item) => item.id)).toEqual([slow.id])
    release()
    await advance(0)
    expect(files.files).toEqual([])
    expect(notices()).toEqual(['success: Report.docx cleaned up', 'success: slow.pdf cleaned up'])
    expect(records(shell).filter((line) => line.startsWith('INFO'))).toEqual([
      'INFO Auto-cleaned after lock release: Report.docx',
      'INFO Auto-cleaned pending file: slow.pdf',
    ])
  })

  it('deleteUnlessLocked holds back only office copies with a lock file', async () => {
    const doc = editing('Report.docx', { mimetype: DOCX })
    const pdf = editing('plan.pdf', { mimetype: 'application/pdf' })
    shell.fs.writeFile(`${JOB_EDITING}/~$port.docx`, 'owner')
    shell.fs.writeFile(`${JOB_EDITING}/~$plan.pdf`, 'not a lock for a PDF')
    const files = await withEntries(doc, pdf)
    expect(await files.deleteUnlessLocked('', DOCX)).toBe(true)
    expect(await files.deleteUnlessLocked(doc.localPath, DOCX)).toBe(false)
    expect(await files.deleteUnlessLocked(doc.localPath, DOCX, true)).toBe(false)
    expect(records(shell)).toEqual([`DEBUG Skip delete: office lock present for ${doc.localPath}`])
    expect(await files.deleteUnlessLocked(doc.localPath, '')).toBe(true)
    expect(await files.deleteUnlessLocked(pdf.localPath, pdf.mimetype)).toBe(true)
    expect([shell.fs.has(doc.localPath), shell.fs.has(pdf.localPath)]).toEqual([false, false])
  })
})

describe('folders in the file manager', () => {
  it('reveals a copy and opens the record folders by the group names', async () => {
    const doc = editing('Report.docx')
    const files = await withEntries(doc)
    const [group] = files.editingGroups
    if (!group) throw new Error('no group')
    await files.openFileLocation(doc.id)
    await files.openFileLocation('no-such-id')
    await files.openAttachmentsFolder(group)
    await files.openRecordFolder(group)
    expect(shell.opener.opened).toEqual([`reveal:${doc.localPath}`, `path:${JOB_FOLDER}/Attachments`, `path:${JOB_FOLDER}`])

    shell.refuse('opener:open-path', 'Not allowed to open path x')
    await expect(files.openRecordFolder(group)).rejects.toBe('Not allowed to open path x')
  })
})
